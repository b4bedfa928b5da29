/*
 * The VOB data model on the wire: replicas, replica types and their filters, epoch rows,
 * operation-log entries with their configuration-record parts, and the enumerations of
 * storage items, cache actions, mastership and replica preservation.
 *
 * Defaults as in tbs/vob_xdr_event.h.  The configuration-record part of an oplog entry nests
 * through its sub-records; a chain of more than VOB_OPLOG_CR_DEPTH_MAX parts fails the
 * filters, so that a peer cannot exhaust the stack.
 */
#ifndef TBS_VOB_XDR_REPL_H
#define TBS_VOB_XDR_REPL_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <rpc/rpc.h>

#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"

QL_BEGIN_DECLS

/* --- Words and enumerations --- */

typedef int32_t vob_option_t;
typedef int32_t vob_stg_items_t;  /* an item of a VOB storage directory */
typedef int32_t vob_stg_path_status_t;
typedef int32_t vob_cache_actn_t;
typedef uint32_t vob_oplog_id_t;  /* number of an entry in its replica's log */
typedef uint32_t vob_oplog_order_t;
typedef int32_t vob_oplog_op_t;
typedef int32_t vob_master_kind_t;  /* shared or unshared mastership */
typedef int32_t vob_td_preserve_t;  /* replica preservation mode */
typedef int32_t vob_filter_entry_kind_t;
typedef int32_t vob_oplog_subcr_kind_t;
typedef char *vob_replica_info_v2_t;  /* the older replica record: its name or host */

QL_API bool_t xdr_vob_option_t(XDR *xdrs, vob_option_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_stg_items_t(XDR *xdrs, vob_stg_items_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_stg_path_status_t(XDR *xdrs, vob_stg_path_status_t *value,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_cache_actn_t(XDR *xdrs, vob_cache_actn_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_id_t(XDR *xdrs, vob_oplog_id_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_order_t(XDR *xdrs, vob_oplog_order_t *value,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_op_t(XDR *xdrs, vob_oplog_op_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_master_kind_t(XDR *xdrs, vob_master_kind_t *value,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_td_preserve_t(XDR *xdrs, vob_td_preserve_t *value,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_filter_entry_kind_t(XDR *xdrs, vob_filter_entry_kind_t *value,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_subcr_kind_t(XDR *xdrs, vob_oplog_subcr_kind_t *value,
                                         ez_xdr_context_t context);
QL_API bool_t xdr_vob_replica_info_v2_t(XDR *xdrs, vob_replica_info_v2_t *value,
                                        ez_xdr_context_t context);

/* --- Replica types, replicas and epochs --- */

typedef struct vob_filter_entry_s {
  vob_filter_entry_kind_t kind;
  tbs_dbid_t obj_dbid;
} vob_filter_entry_t;

typedef struct vob_rptype_info_s {
  tbs_dbid_t rptype_dbid;
  int32_t entry_count;
  vob_filter_entry_t *entries;
} vob_rptype_info_t;

typedef struct vob_replica_info_s {
  char *name;  /* name or host */
  time_t time;
} vob_replica_info_t;

/* One entry of an epoch row: a replica and the last of its operations known here. */
typedef struct vob_epoch_row_entry_s {
  tbs_dbid_t replica_dbid;
  vob_oplog_id_t oplog_id;
} vob_epoch_row_entry_t;

QL_API bool_t xdr_vob_filter_entry_t(XDR *xdrs, vob_filter_entry_t *entry,
                                     ez_xdr_context_t context);
QL_API bool_t xdr_vob_filter_entry_s(XDR *xdrs, struct vob_filter_entry_s *entry,
                                     ez_xdr_context_t context);
QL_API bool_t xdr_vob_rptype_info_t(XDR *xdrs, vob_rptype_info_t *rptype,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_rptype_info_s(XDR *xdrs, struct vob_rptype_info_s *rptype,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_replica_info_t(XDR *xdrs, vob_replica_info_t *replica,
                                     ez_xdr_context_t context);
QL_API bool_t xdr_vob_replica_info_s(XDR *xdrs, struct vob_replica_info_s *replica,
                                     ez_xdr_context_t context);
QL_API bool_t xdr_vob_epoch_row_entry_t(XDR *xdrs, vob_epoch_row_entry_t *entry,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_epoch_row_entry_s(XDR *xdrs, struct vob_epoch_row_entry_s *entry,
                                        ez_xdr_context_t context);

/* --- Oplog entries --- */

#define VOB_OPLOG_SUBCR_OID 1  /* a sub-record holding an oid */
#define VOB_OPLOG_SUBCR_CR 2   /* a sub-record holding an optional nested part */
#define VOB_OPLOG_CR_DEPTH_MAX 32

struct vob_oplog_subcr_s;

/* The configuration-record part of an oplog entry. */
typedef struct vob_oplog_cr_s {
  tbs_cr_compressed_t *cr;  /* optional */
  int32_t do_count;
  tbs_oid_t *do_oids;  /* the derived objects */
  uint32_t count1;
  uint32_t count2;
  int32_t hash_count;
  tbs_cr_dep_hash_t *hashes;
  int32_t subcr_count;
  struct vob_oplog_subcr_s *subcrs;
} vob_oplog_cr_t;

/* A sub-record: its kind, then an oid (kind 1) or an optional nested part (kind 2); another
 * kind fails in every direction. */
typedef struct vob_oplog_subcr_s {
  vob_oplog_subcr_kind_t kind;
  union {
    tbs_oid_t oid;
    vob_oplog_cr_t *cr;
  } u;
} vob_oplog_subcr_t;

/* One oplog entry.  The payload is opaque here; its length travels twice, as the field and
 * again in front of the bytes, which must agree when decoding. */
typedef struct vob_oplog_ent_s {
  vob_oplog_op_t op;
  tbs_oid_t replica_oid;
  vob_oplog_id_t oplog_id;
  time_t time;
  int32_t value;
  vob_event_legacy_info_t *event;  /* optional */
  size_t payload_length;
  char *payload;
  time_t time2;
  vob_oplog_order_t order;
  tbs_oid_t oid;
  vob_oplog_cr_t *cr;  /* optional */
} vob_oplog_ent_t;

QL_API bool_t xdr_vob_oplog_cr_t(XDR *xdrs, vob_oplog_cr_t *part, ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_cr_s(XDR *xdrs, struct vob_oplog_cr_s *part,
                                 ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_subcr_t(XDR *xdrs, vob_oplog_subcr_t *subcr,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_subcr_s(XDR *xdrs, struct vob_oplog_subcr_s *subcr,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_ent_t(XDR *xdrs, vob_oplog_ent_t *entry, ez_xdr_context_t context);
QL_API bool_t xdr_vob_oplog_ent_s(XDR *xdrs, struct vob_oplog_ent_s *entry,
                                  ez_xdr_context_t context);

QL_END_DECLS

#endif
