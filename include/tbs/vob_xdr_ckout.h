/*
 * The VOB data model on the wire: checkouts and the data for constructing cleartexts (with
 * texts held in place in the record), storage pools, derived-object containers, object locks,
 * activity types and a few enumerations of their procedures.
 *
 * Defaults as in tbs/vob_xdr_event.h.  A text held in place travels as a string of at most
 * its maximum: decoding writes it, with its terminator, into the record's own array; a longer
 * one fails in every direction (freeing included, for an array without a terminator within
 * its maximum); freeing releases nothing of it.
 */
#ifndef TBS_VOB_XDR_CKOUT_H
#define TBS_VOB_XDR_CKOUT_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

QL_BEGIN_DECLS

/* The longest texts held in place; their arrays have room for the terminator too. */
#define VOB_NAME_TEXT_MAX 256
#define VOB_PNAME_TEXT_MAX 1024
#define VOB_NAME_TEXT_SIZE (VOB_NAME_TEXT_MAX + 1)
#define VOB_PNAME_TEXT_SIZE (VOB_PNAME_TEXT_MAX + 1)

/* A version's checkout. */
typedef struct vob_ckout_info_s {
  tbs_boolean_t reserved;
  tbs_dbid_t branch_dbid;
  tbs_uuid_t view_uuid;
  char view_host[VOB_NAME_TEXT_SIZE];
  char view_host_pname[VOB_PNAME_TEXT_SIZE];
  tbs_dbid_t ckout_ver_dbid; /* the checked-out version: the checkout's id */
  tbs_dbid_t pred_ver_dbid;  /* the predecessor version */
  uint32_t count;            /* the predecessor's version number */
  tbs_dbid_t master_replica_dbid;
} vob_ckout_info_t;

/* The data for constructing a version's cleartext: four pathnames, the type manager's name,
 * two more pathnames, in this order on the wire. */
typedef struct vob_cltxt_info_s {
  tbs_oid_t ver_oid;
  tbs_boolean_t flag;
  tbs_dbid_t dbid;
  char pname[4][VOB_PNAME_TEXT_SIZE];
  char mgr_name[VOB_NAME_TEXT_SIZE];
  char pname2[2][VOB_PNAME_TEXT_SIZE];
} vob_cltxt_info_t;

QL_API bool_t xdr_vob_ckout_info_t(XDR *xdrs, vob_ckout_info_t *ckout, ez_xdr_context_t context);
QL_API bool_t xdr_vob_ckout_info_s(XDR *xdrs, struct vob_ckout_info_s *ckout,
                                   ez_xdr_context_t context);
QL_API bool_t xdr_vob_cltxt_info_t(XDR *xdrs, vob_cltxt_info_t *cltxt, ez_xdr_context_t context);
QL_API bool_t xdr_vob_cltxt_info_s(XDR *xdrs, struct vob_cltxt_info_s *cltxt,
                                   ez_xdr_context_t context);

/* --- Pools and containers --- */

typedef int32_t vob_poolkind_t;

typedef struct vob_pool_info_s {
  vob_poolkind_t kind;
  int32_t max_size;
  int32_t reclaim_size;
  int32_t age;
  char *alert_cmd;
} vob_pool_info_t;

/* A derived object's container. */
typedef struct vob_do_container_info_s {
  tbs_dbid_t dbid;
  tbs_boolean_t has_data;
  tbs_dbid_t container_dbid;
} vob_do_container_info_t;

QL_API bool_t xdr_vob_poolkind_t(XDR *xdrs, vob_poolkind_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_pool_info_t(XDR *xdrs, vob_pool_info_t *pool, ez_xdr_context_t context);
QL_API bool_t xdr_vob_pool_info_s(XDR *xdrs, struct vob_pool_info_s *pool,
                                  ez_xdr_context_t context);
QL_API bool_t xdr_vob_do_container_info_t(XDR *xdrs, vob_do_container_info_t *container,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_do_container_info_s(XDR *xdrs, struct vob_do_container_info_s *container,
                                          ez_xdr_context_t context);

/* --- Locks --- */

typedef int32_t vob_lock_kind_t;

/* A lock: the users it excepts (an int count, the names), and whether the object is obsolete. */
typedef struct vob_lock_info_s {
  int32_t excepted_count;
  char **excepted_users;
  tbs_boolean_t obsolete;
} vob_lock_info_t;

QL_API bool_t xdr_vob_lock_kind_t(XDR *xdrs, vob_lock_kind_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_lock_info_t(XDR *xdrs, vob_lock_info_t *lock, ez_xdr_context_t context);
QL_API bool_t xdr_vob_lock_info_s(XDR *xdrs, struct vob_lock_info_s *lock,
                                  ez_xdr_context_t context);

/* --- The effective ACL of a VOB --- */

#define VOB_EACL_ENTRIES 4

typedef struct vob_eacl_entry_s {
  vob_mtype_t mtype;
  tbs_sid_acl_h_t acl;
} vob_eacl_entry_t;

/* The count of entries in use (0 to 4; another count fails), then always the four entries,
 * each a meta-type and its SID-based ACL, with no count on the wire.  Decoding makes the ACLs;
 * freeing releases all four. */
typedef struct vob_eacl_info_s {
  int32_t count;
  vob_eacl_entry_t entry[VOB_EACL_ENTRIES];
} vob_eacl_info_t;

QL_API bool_t xdr_vob_eacl_info_t(XDR *xdrs, vob_eacl_info_t *eacl, ez_xdr_context_t context);

/* --- Activity types and enumerations --- */

typedef int32_t vob_actype_kind_t;

typedef struct vob_actype_info_s {
  vob_actype_kind_t kind;
  char *proc_elem_name;  /* the process element */
  uint32_t count;
  tbs_dbid_t proc_dbid;
  char *ver_selector;
} vob_actype_info_t;

typedef int32_t vob_query_kind_t;
typedef int32_t vob_globalness_t;    /* a global or local type */
typedef int32_t vob_namegen_rule_t;  /* the name-generation rule of a type */

QL_API bool_t xdr_vob_actype_info_t(XDR *xdrs, vob_actype_info_t *actype,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_query_kind_t(XDR *xdrs, vob_query_kind_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_globalness_t(XDR *xdrs, vob_globalness_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_namegen_rule_t(XDR *xdrs, vob_namegen_rule_t *value,
                                     ez_xdr_context_t context);

QL_END_DECLS

#endif
