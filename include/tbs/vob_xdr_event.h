/*
 * The VOB data model on the wire: handles and words, event records (history), operation
 * vectors, attribute values and the value information of attribute types, and trigger types.
 *
 * Defaults for this header and the other vob_xdr_*.h headers: every filter takes the stream,
 * the record and the stub run-time's context word, which it passes on to the filters of its
 * fields, and returns 1 on success and 0 at the first failing field.  Texts are strings of no
 * maximum (length -1 for a NULL text).  A decoding filter allocates (calloc) what its strings,
 * arrays and optional elements need, into a record the caller cleared, and the free direction
 * releases it.  Every counted array carries its count twice: the record's count field, then
 * the array's own count, which must equal the field when decoding.  Enumerations are the
 * object layer's numbers, carried as plain integers.  The `_s` filters are twins of the `_t`
 * ones for the same record.  Threads: any.
 */
#ifndef TBS_VOB_XDR_EVENT_H
#define TBS_VOB_XDR_EVENT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <rpc/rpc.h>

#include "ks/ks_xdr.h"
#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

QL_BEGIN_DECLS

/* --- Handles and words --- */

typedef tbs_dbid_t vob_cr_h_t;         /* a configuration record */
typedef tbs_dbid_t vob_view_info_h_t;
typedef tbs_dbid_t vob_event_h_t;
typedef int32_t vob_wkobj_t;           /* number of a well-known object */
typedef int32_t vob_op_t;              /* operation kind */
typedef int32_t vob_evkind_t;          /* event kind */
typedef int32_t vob_com_actn_t;
typedef uint32_t vob_event_order_key_t;
typedef int32_t vob_occurs_t;
typedef int32_t vob_vtype_t;           /* value type */

#define VOB_OPVEC_WORDS 8
#define VOB_OPVEC_LEGACY_WORDS 4

/* A bit vector of operations, 8 words with no count on the wire. */
typedef struct vob_opvec_s {
  uint32_t word[VOB_OPVEC_WORDS];
} vob_opvec_t;

/* The older vector of 4 words. */
typedef struct vob_opvec_legacy_s {
  uint32_t word[VOB_OPVEC_LEGACY_WORDS];
} vob_opvec_legacy_t;

QL_API bool_t xdr_vob_cr_h_t(XDR *xdrs, vob_cr_h_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_view_info_h_t(XDR *xdrs, vob_view_info_h_t *value,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_event_h_t(XDR *xdrs, vob_event_h_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_wkobj_t(XDR *xdrs, vob_wkobj_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_op_t(XDR *xdrs, vob_op_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_evkind_t(XDR *xdrs, vob_evkind_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_com_actn_t(XDR *xdrs, vob_com_actn_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_event_order_key_t(XDR *xdrs, vob_event_order_key_t *value,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_occurs_t(XDR *xdrs, vob_occurs_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_vtype_t(XDR *xdrs, vob_vtype_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_opvec_t(XDR *xdrs, vob_opvec_t *vector, ez_xdr_context_t context);
QL_API bool_t xdr_vob_opvec_s(XDR *xdrs, struct vob_opvec_s *vector, ez_xdr_context_t context);
QL_API bool_t xdr_vob_opvec_legacy_t(XDR *xdrs, vob_opvec_legacy_t *vector,
                                     ez_xdr_context_t context);

/* --- Events --- */

/* An event: the memory area (always one 0 on the wire; decodes to NULL), kind, time (seconds
 * and microseconds), user, group, full name, host, comment, the writer's dbid, operation. */
typedef struct vob_event_info_s {
  stg_area_rpc_ptr_t area;
  vob_evkind_t kind;
  tbs_timeval_t time;
  char *user;
  char *group;
  char *fullname;
  char *host;
  char *comment;
  tbs_dbid_t dbid;
  vob_op_t op;
} vob_event_info_t;

/* The older form: the time in one XDR int. */
typedef struct vob_event_legacy_info_s {
  stg_area_rpc_ptr_t area;
  vob_evkind_t kind;
  time_t time;
  char *user;
  char *group;
  char *fullname;
  char *host;
  char *comment;
  tbs_dbid_t dbid;
  vob_op_t op;
} vob_event_legacy_info_t;

/* An event with the objects it concerns. */
typedef struct vob_event_long_info_s {
  tbs_dbid_t event_dbid;
  vob_event_order_key_t order_key;
  vob_evkind_t kind;
  tbs_timeval_t time;
  tbs_dbid_t obj_dbid;
  tbs_oid_t obj_oid;
  vob_mtype_t obj_mtype;
  tbs_dbid_t obj2_dbid;
  tbs_oid_t obj2_oid;
  tbs_dbid_t dbid3;
  vob_op_t op;
} vob_event_long_info_t;

typedef struct vob_event_legacy_long_info_s {
  tbs_dbid_t event_dbid;
  vob_event_order_key_t order_key;
  vob_evkind_t kind;
  time_t time;
  tbs_dbid_t obj_dbid;
  tbs_oid_t obj_oid;
  vob_mtype_t obj_mtype;
  tbs_dbid_t obj2_dbid;
  tbs_oid_t obj2_oid;
  tbs_dbid_t dbid3;
  vob_op_t op;
} vob_event_legacy_long_info_t;

QL_API bool_t xdr_vob_event_info_t(XDR *xdrs, vob_event_info_t *event, ez_xdr_context_t context);
QL_API bool_t xdr_vob_event_info_s(XDR *xdrs, struct vob_event_info_s *event,
                                   ez_xdr_context_t context);
/* Times outside the signed 32-bit range of seconds cannot be encoded. */
QL_API bool_t xdr_vob_event_legacy_info_t(XDR *xdrs, vob_event_legacy_info_t *event,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_event_legacy_info_s(XDR *xdrs, struct vob_event_legacy_info_s *event,
                                          ez_xdr_context_t context);
QL_API bool_t xdr_vob_event_long_info_t(XDR *xdrs, vob_event_long_info_t *event,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_event_long_info_s(XDR *xdrs, struct vob_event_long_info_s *event,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_event_legacy_long_info_t(XDR *xdrs, vob_event_legacy_long_info_t *event,
                                               ez_xdr_context_t context);
QL_API bool_t xdr_vob_event_legacy_long_info_s(XDR *xdrs,
                                               struct vob_event_legacy_long_info_s *event,
                                               ez_xdr_context_t context);

/* --- Attribute values --- */

#define VOB_VTYPE_INTEGER 1
#define VOB_VTYPE_REAL 2
#define VOB_VTYPE_TIME 3
#define VOB_VTYPE_STRING 4
#define VOB_VTYPE_OPAQUE 5

/* A value: its type, then the body of that type.  Opaque bytes travel as the byte count, then
 * the count again and one 4-byte unit per byte.  Another type fails in every direction. */
typedef struct vob_value_s {
  vob_vtype_t vtype;
  union {
    int32_t integer;
    double real;
    tbs_timeval_t time;
    char *string;
    struct {
      size_t count;
      tbs_byte_t *bytes;
    } opaque;
  } u;
} vob_value_t;

/* The value information of an attribute type.  On the wire the number of enumeration values
 * comes first, then the value type, the bounds and default (optional values), the two
 * inclusion flags in their places, and the enumeration values. */
typedef struct vob_attype_vinfo_s {
  int32_t enum_count;
  vob_vtype_t vtype;
  vob_value_t *lower;
  vob_value_t *upper;
  tbs_boolean_t lower_inclusive;
  vob_value_t *dflt;
  tbs_boolean_t upper_inclusive;
  vob_value_t *enums;
} vob_attype_vinfo_t;

QL_API bool_t xdr_vob_value_t(XDR *xdrs, vob_value_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_value_s(XDR *xdrs, struct vob_value_s *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_attype_vinfo_t(XDR *xdrs, vob_attype_vinfo_t *vinfo,
                                     ez_xdr_context_t context);
QL_API bool_t xdr_vob_attype_vinfo_s(XDR *xdrs, struct vob_attype_vinfo_s *vinfo,
                                     ez_xdr_context_t context);

/* --- Trigger types --- */

typedef int32_t vob_trtype_kind_t;
typedef int32_t vob_trtype_obj_kind_t;
typedef int32_t vob_trtype_action_kind_t;

typedef struct vob_trtype_action_s {
  vob_trtype_action_kind_t kind;
  char *text;
} vob_trtype_action_t;

typedef struct vob_trtype_restriction_s {
  vob_mtype_t mtype;
  tbs_dbid_t dbid;  /* the restricting object */
} vob_trtype_restriction_t;

/* A trigger type: two flags, kinds, the operations it fires on and three counted arrays. */
typedef struct vob_trtype_info_s {
  tbs_boolean_t flag1;
  tbs_boolean_t flag2;
  vob_trtype_kind_t kind;
  vob_trtype_obj_kind_t obj_kind;
  vob_opvec_t opvec;
  int32_t action_count;
  vob_trtype_action_t *actions;
  int32_t exempt_count;
  char **exempt_users;
  int32_t restriction_count;
  vob_trtype_restriction_t *restrictions;
} vob_trtype_info_t;

/* The older form, with the 4-word operation vector. */
typedef struct vob_trtype_legacy_info_s {
  tbs_boolean_t flag1;
  tbs_boolean_t flag2;
  vob_trtype_kind_t kind;
  vob_trtype_obj_kind_t obj_kind;
  vob_opvec_legacy_t opvec;
  int32_t action_count;
  vob_trtype_action_t *actions;
  int32_t exempt_count;
  char **exempt_users;
  int32_t restriction_count;
  vob_trtype_restriction_t *restrictions;
} vob_trtype_legacy_info_t;

QL_API bool_t xdr_vob_trtype_kind_t(XDR *xdrs, vob_trtype_kind_t *value,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_obj_kind_t(XDR *xdrs, vob_trtype_obj_kind_t *value,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_obj_kind_s(XDR *xdrs, vob_trtype_obj_kind_t *value,
                                        ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_action_kind_t(XDR *xdrs, vob_trtype_action_kind_t *value,
                                           ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_action_t(XDR *xdrs, vob_trtype_action_t *action,
                                      ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_action_s(XDR *xdrs, struct vob_trtype_action_s *action,
                                      ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_restriction_t(XDR *xdrs, vob_trtype_restriction_t *restriction,
                                           ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_restriction_s(XDR *xdrs,
                                           struct vob_trtype_restriction_s *restriction,
                                           ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_info_t(XDR *xdrs, vob_trtype_info_t *info, ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_info_s(XDR *xdrs, struct vob_trtype_info_s *info,
                                    ez_xdr_context_t context);
QL_API bool_t xdr_vob_trtype_legacy_info_t(XDR *xdrs, vob_trtype_legacy_info_t *info,
                                           ez_xdr_context_t context);

QL_END_DECLS

#endif
