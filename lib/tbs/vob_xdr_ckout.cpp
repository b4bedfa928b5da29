// XDR filters of checkouts, cleartexts, pools, containers, locks, effective ACLs and activity
// types.
#include "tbs/vob_xdr_ckout.h"

#include <string.h>

#include "vob_xdr_priv.h"

using namespace tbs_xdr;

namespace {

// A text held in an array of maximum + 1 bytes.  Encoding and freeing first check that the
// array holds a terminator within the maximum, so neither reads past it.
bool vob_xdr_ckout_in_place(XDR *xdrs, char *array, int32_t maximum) {
  // Looks at no more than maximum + 1 bytes. With a maximum of 4, "abcd" gives 4 and passes, while
  // five bytes without a terminator give 5 and fail. Decoding skips the test because the old
  // contents are about to be replaced and may never have been set.
  if (xdrs->x_op != XDR_DECODE && strnlen(array, size_t(maximum) + 1) > size_t(maximum))
    return false;
  if (xdrs->x_op == XDR_FREE) return true;  // nothing of it was allocated
  if (xdrs->x_op == XDR_DECODE) array[0] = 0;  // a null string arrives as an empty text
  // The string filter wants a char ** and gets the address of a local pointer to the array. As the
  // pointer is not null, the text is decoded into the record instead of new memory, and nothing
  // the filter does to p can reach the record.
  char *p = array;
  return xdr_ez_string8(xdrs, &p, maximum) != 0;
}

// The limit leaves out the terminator, so the array passed in must have VOB_NAME_TEXT_MAX + 1
// bytes. The char * parameter has lost the array's size, so the compiler cannot check this.
bool name(XDR *xdrs, char *array) { return vob_xdr_ckout_in_place(xdrs, array, VOB_NAME_TEXT_MAX); }
bool pname(XDR *xdrs, char *array) {
  return vob_xdr_ckout_in_place(xdrs, array, VOB_PNAME_TEXT_MAX);
}

// Has the int-returning form that elem needs to turn it into an untyped element filter for
// xdr_ez_vector.
int eacl_entry(XDR *xdrs, vob_eacl_entry_t *e, ez_xdr_context_t context) {
  return mtype(xdrs, &e->mtype) && xdr_tbs_sid_acl_h_t(xdrs, &e->acl, context);
}

}  // namespace

// The host and path name are arrays inside the record, so they are passed without & and checked
// against their limits, unlike the pointer strings handled by text.
bool_t xdr_vob_ckout_info_t(XDR *xdrs, vob_ckout_info_t *c, ez_xdr_context_t context) {
  return boolean(xdrs, &c->reserved) && dbid(xdrs, &c->branch_dbid) &&
         uuid(xdrs, &c->view_uuid, context) && name(xdrs, c->view_host) &&
         pname(xdrs, c->view_host_pname) && dbid(xdrs, &c->ckout_ver_dbid) && dbid(xdrs, &c->pred_ver_dbid) &&
         xdr_u_int(xdrs, &c->count) && dbid(xdrs, &c->master_replica_dbid);
}
// The struct tag and the typedef name the same type, so the pointer is passed on without a cast
// and both filters give the same wire form.
bool_t xdr_vob_ckout_info_s(XDR *xdrs, struct vob_ckout_info_s *c, ez_xdr_context_t context) {
  return xdr_vob_ckout_info_t(xdrs, c, context);
}

bool_t xdr_vob_cltxt_info_t(XDR *xdrs, vob_cltxt_info_t *c, ez_xdr_context_t context) {
  if (!oid(xdrs, &c->ver_oid, context) || !boolean(xdrs, &c->flag) || !dbid(xdrs, &c->dbid))
    return FALSE;
  // The number of path names comes from the array's declaration and is not sent. Changing that
  // dimension would change the wire format.
  for (char *p : c->pname)
    if (!pname(xdrs, p)) return FALSE;
  // This name travels between the two groups of path names, so the loops cannot be merged.
  if (!name(xdrs, c->mgr_name)) return FALSE;
  for (char *p : c->pname2)
    if (!pname(xdrs, p)) return FALSE;
  return TRUE;
}
bool_t xdr_vob_cltxt_info_s(XDR *xdrs, struct vob_cltxt_info_s *c, ez_xdr_context_t context) {
  return xdr_vob_cltxt_info_t(xdrs, c, context);
}

// --- Pools and containers ---

bool_t xdr_vob_poolkind_t(XDR *xdrs, vob_poolkind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
// The sizes and the age are signed words passed on as they are; alert_cmd is the one field held
// outside the record.
bool_t xdr_vob_pool_info_t(XDR *xdrs, vob_pool_info_t *p, ez_xdr_context_t context) {
  return xdr_vob_poolkind_t(xdrs, &p->kind, context) && xdr_int(xdrs, &p->max_size) &&
         xdr_int(xdrs, &p->reclaim_size) && xdr_int(xdrs, &p->age) &&
         text(xdrs, &p->alert_cmd);
}
bool_t xdr_vob_pool_info_s(XDR *xdrs, struct vob_pool_info_s *p, ez_xdr_context_t context) {
  return xdr_vob_pool_info_t(xdrs, p, context);
}
bool_t xdr_vob_do_container_info_t(XDR *xdrs, vob_do_container_info_t *c, ez_xdr_context_t) {
  return dbid(xdrs, &c->dbid) && boolean(xdrs, &c->has_data) &&
         dbid(xdrs, &c->container_dbid);
}
bool_t xdr_vob_do_container_info_s(XDR *xdrs, struct vob_do_container_info_s *c,
                                   ez_xdr_context_t context) {
  return xdr_vob_do_container_info_t(xdrs, c, context);
}

// --- Locks ---

bool_t xdr_vob_lock_kind_t(XDR *xdrs, vob_lock_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_lock_info_t(XDR *xdrs, vob_lock_info_t *l, ez_xdr_context_t context) {
  // Two excepted users travel as 2, 2 and the two strings, followed by the obsolete flag.
  return strings_i(xdrs, &l->excepted_users, &l->excepted_count, context) &&
         boolean(xdrs, &l->obsolete);
}
bool_t xdr_vob_lock_info_s(XDR *xdrs, struct vob_lock_info_s *l, ez_xdr_context_t context) {
  return xdr_vob_lock_info_t(xdrs, l, context);
}

// --- The effective ACL ---

bool_t xdr_vob_eacl_info_t(XDR *xdrs, vob_eacl_info_t *e, ez_xdr_context_t context) {
  if (!xdr_int(xdrs, &e->count)) return FALSE;
  // The count says how many entries a reader may use: never more than there are.
  if (xdrs->x_op != XDR_FREE && (e->count < 0 || e->count > VOB_EACL_ENTRIES)) return FALSE;
  // A vector has no length on the wire: all VOB_EACL_ENTRIES entries travel, even when count is 1.
  // Entries past count must therefore hold values that eacl_entry can encode, and freeing visits
  // them too, which is why it does not depend on the range check above.
  return xdr_ez_vector(xdrs, reinterpret_cast<char *>(e->entry), VOB_EACL_ENTRIES,
                       sizeof(vob_eacl_entry_t), elem<vob_eacl_entry_t, eacl_entry>, context);
}

// --- Activity types and enumerations ---

bool_t xdr_vob_actype_info_t(XDR *xdrs, vob_actype_info_t *a, ez_xdr_context_t) {
  // The fields before and after count are independent of it; count is a plain word here, not the
  // length of an array.
  return enumeration(xdrs, &a->kind) && text(xdrs, &a->proc_elem_name) &&
         xdr_u_int(xdrs, &a->count) && dbid(xdrs, &a->proc_dbid) &&
         text(xdrs, &a->ver_selector);
}
bool_t xdr_vob_query_kind_t(XDR *xdrs, vob_query_kind_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_globalness_t(XDR *xdrs, vob_globalness_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
bool_t xdr_vob_namegen_rule_t(XDR *xdrs, vob_namegen_rule_t *value, ez_xdr_context_t) {
  return enumeration(xdrs, value);
}
