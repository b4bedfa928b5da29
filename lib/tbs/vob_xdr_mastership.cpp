// XDR filters of feature levels, mastership blockers, tasks and evil-twin enforcement.
#include "tbs/vob_xdr_mastership.h"

#include "vob_xdr_priv.h"

using namespace tbs_xdr;

bool_t xdr_vob_feature_level_t(XDR *xdrs, vob_feature_level_t *value, ez_xdr_context_t) {
  // A signed word with no range check; a level unknown to this side still decodes.
  return xdr_int(xdrs, value);
}
bool_t xdr_vob_mergetype_t(XDR *xdrs, vob_mergetype_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_acl_enforced_t(XDR *xdrs, vob_acl_enforced_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_task_type_t(XDR *xdrs, vob_task_type_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_evil_twin_enforcement_t(XDR *xdrs, vob_evil_twin_enforcement_t *value,
                                       ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_mtype_class_t(XDR *xdrs, vob_mtype_class_t *value, ez_xdr_context_t) {
  return xdr_u_int(xdrs, value);
}

bool_t xdr_vob_obj_rfm_blockers_t(XDR *xdrs, vob_obj_rfm_blockers_t *b,
                                  ez_xdr_context_t context) {
  if (!boolean(xdrs, &b->flag)) return FALSE;
  // The number of words is fixed by the array's declaration and is not sent.
  for (int32_t &v : b->value)
    if (!enumeration(xdrs, &v)) return FALSE;
  if (!xdr_u_int(xdrs, &b->count)) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;  // the oids are the record's own
  // Must precede the array filter, which on decoding writes into the record's fixed array: a
  // larger count would run past its end.
  if (b->count > VOB_RFM_BLOCKERS_MAX) return FALSE;
  // A pointer that is not null makes the filter decode into the record's own oids instead of
  // allocating.
  char *array = reinterpret_cast<char *>(b->blockers);
  uint32_t second = b->count;
  // The count travels a second time here, with b->count as its maximum, so a larger second count
  // is refused.
  if (!xdr_ez_array(xdrs, &array, &second, b->count, sizeof(tbs_oid_t),
                    elem<tbs_oid_t, oid_elem>, context))
    return FALSE;
  // A smaller one is caught here. With a first count of 3 and a second of 2, the third oid would
  // never have been decoded, yet the record would claim it.
  return second == b->count;
}

// The name is the only part held outside the record, so it is what freeing has to release.
bool_t xdr_vob_task_info_t(XDR *xdrs, vob_task_info_t *t, ez_xdr_context_t context) {
  return dbid(xdrs, &t->dbid) && xdr_vob_task_type_t(xdrs, &t->type, context) &&
         text(xdrs, &t->name);
}
bool_t xdr_vob_evil_twin_info_t(XDR *xdrs, vob_evil_twin_info_t *e, ez_xdr_context_t context) {
  return xdr_vob_evil_twin_enforcement_t(xdrs, &e->level, context) &&
         boolean(xdrs, &e->case_sensitive);
}
