/*
 * The VOB data model on the wire: a VOB's feature level and ACL enforcement, element-type
 * merge types, what blocks a request for mastership of an object, task objects, the
 * enforcement against two elements of one name created apart, and the meta-type class mask.
 *
 * Defaults as in tbs/vob_xdr_event.h.
 */
#ifndef TBS_VOB_XDR_MASTERSHIP_H
#define TBS_VOB_XDR_MASTERSHIP_H

#include <stdint.h>

#include <rpc/rpc.h>

#include "ql/export.h"
#include "stubrt/ez_xdr.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"

QL_BEGIN_DECLS

typedef int32_t vob_feature_level_t;  /* an integer, not an enumeration: any value passes */
typedef int32_t vob_mergetype_t;
typedef int32_t vob_acl_enforced_t;
typedef int32_t vob_task_type_t;
typedef int32_t vob_evil_twin_enforcement_t;
typedef uint32_t vob_mtype_class_t;  /* a mask of meta-type classes */

QL_API bool_t xdr_vob_feature_level_t(XDR *xdrs, vob_feature_level_t *value,
                                      ez_xdr_context_t context);
QL_API bool_t xdr_vob_mergetype_t(XDR *xdrs, vob_mergetype_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_acl_enforced_t(XDR *xdrs, vob_acl_enforced_t *value,
                                     ez_xdr_context_t context);
QL_API bool_t xdr_vob_task_type_t(XDR *xdrs, vob_task_type_t *value, ez_xdr_context_t context);
QL_API bool_t xdr_vob_evil_twin_enforcement_t(XDR *xdrs, vob_evil_twin_enforcement_t *value,
                                              ez_xdr_context_t context);
QL_API bool_t xdr_vob_mtype_class_t(XDR *xdrs, vob_mtype_class_t *value,
                                    ez_xdr_context_t context);

#define VOB_RFM_BLOCKERS_MAX 10

/*
 * What blocks a request for mastership of an object: a flag, eight enumerated values, and the
 * blocking objects held in the record (the count, then the count again and the oids).  A count
 * above VOB_RFM_BLOCKERS_MAX fails encoding and decoding; decoding writes into the record's own
 * array and freeing releases nothing.
 */
typedef struct vob_obj_rfm_blockers_s {
  tbs_boolean_t flag;
  int32_t value[8];
  uint32_t count;
  tbs_oid_t blockers[VOB_RFM_BLOCKERS_MAX];
} vob_obj_rfm_blockers_t;

typedef struct vob_task_info_s {
  tbs_dbid_t dbid;
  vob_task_type_t type;
  char *name;
} vob_task_info_t;

typedef struct vob_evil_twin_info_s {
  vob_evil_twin_enforcement_t level;
  tbs_boolean_t case_sensitive;
} vob_evil_twin_info_t;

QL_API bool_t xdr_vob_obj_rfm_blockers_t(XDR *xdrs, vob_obj_rfm_blockers_t *blockers,
                                         ez_xdr_context_t context);
QL_API bool_t xdr_vob_task_info_t(XDR *xdrs, vob_task_info_t *task, ez_xdr_context_t context);
QL_API bool_t xdr_vob_evil_twin_info_t(XDR *xdrs, vob_evil_twin_info_t *info,
                                       ez_xdr_context_t context);

QL_END_DECLS

#endif
