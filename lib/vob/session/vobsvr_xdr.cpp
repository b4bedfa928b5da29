// Filters of the vob server protocol's records.
#include "vob/session/vobsvr_xdr.h"

#include <cstring>

#include "ks/stg.h"

namespace {

// Converts the vob server's request and reply records to and from their XDR form, and releases
// what decoding attached to them. One filter serves all three jobs, with the stream's x_op
// choosing between encoding, decoding and freeing. Fields are visited in wire order through chains
// of && that stop at the first failure, so reordering a chain changes the protocol. Requests start
// with a common header; replies start with a transaction id and a status, and most then use
// body_follows to decide whether more fields travel. After a failed decode, a pass with XDR_FREE
// releases the pointers filled so far.
bool_t uuid(XDR *x, tbs_uuid_t *u) { return xdr_tbs_uuid_t(x, u, 0); }
bool_t vobsvr_xdr_pname(XDR *x, char **text) { return xdr_ks_canon_pname_p_t(x, text); }
bool_t owner(XDR *x, credutl_sid_credentials_t *c) { return xdr_credutl_sid_credentials_t(x, c); }
// VOBSVR_TEXT_MAX is passed as the length limit for the text. The filters that use this set the
// pointer to NULL before decoding.
bool_t text(XDR *x, char **t) { return xdr_string_pointer(x, t, VOBSVR_TEXT_MAX); }
bool_t u32(XDR *x, uint32_t *v) { return xdr_u_int(x, v); }
bool_t i32(XDR *x, int32_t *v) { return xdr_int(x, v); }

// The fields after a reply header travel on status 0 only; freeing always looks at them (a
// record that carried none holds only NULL pointers).
bool_t body_follows(XDR *x, vobsvr_hdr_reply_t *h, bool *more) {
  // The header has to go first, because on decoding the status is unknown until it has been read.
  if (!xdr_vobsvr_hdr_reply_t(x, h)) return FALSE;
  *more = x->x_op == XDR_FREE || h->status == 0;
  // TRUE means that the header was handled, not that the operation succeeded. A decoded status of
  // 5 gives TRUE with more false, and the calling filter then finishes successfully without
  // touching the body.
  return TRUE;
}

// The time value: seconds, then millionths.
bool_t time_value(XDR *x, struct timeval *t) {
  // Both parts travel as 32-bit integers whatever width timeval uses on the platform, hence the
  // local copies. Seconds fit up to 2147483647.
  int32_t s = int32_t(t->tv_sec), us = int32_t(t->tv_usec);
  if (!xdr_int(x, &s) || !xdr_int(x, &us)) return FALSE;
  // The record is written only when decoding, and only after both numbers have arrived, so a
  // failed read leaves the old time in place.
  if (x->x_op == XDR_DECODE) {
    t->tv_sec = s;
    t->tv_usec = us;
  }
  return TRUE;
}

}  // namespace

extern "C" {

// An ACL argument with zero kind, no ACL handle and zero permissions.
const vob_eacl_obj_mappable_t vob_eacl_obj_mappable_t_NULL = {0, nullptr, 0};

// --- Headers ---

bool_t xdr_vobsvr_hdr_req_t(XDR *xdrs, vobsvr_hdr_req_t *rec) {
  // The client id is 64 bits wide, followed by the 32-bit transaction id and the UUID of the VOB.
  // This prefix is shared by the requests below, so a change here alters all of their layouts.
  return orvex_xdr_int64(xdrs, &rec->client_id) && u32(xdrs, &rec->xid) &&
         uuid(xdrs, &rec->vob_uuid);
}

bool_t xdr_vobsvr_hdr_reply_t(XDR *xdrs, vobsvr_hdr_reply_t *rec) {
  // The status is what body_follows tests, so on encoding it must be set before the filter runs.
  return u32(xdrs, &rec->xid) && xdr_int(xdrs, &rec->status);
}

bool_t xdr_vobsvr_null_req_t(XDR *xdrs, vobsvr_null_req_t *rec) {
  // The null request is a bare header, passed on without a cast.
  return xdr_vobsvr_hdr_req_t(xdrs, rec);
}

bool_t xdr_vobsvr_null_reply_t(XDR *xdrs, vobsvr_null_reply_t *rec) {
  return xdr_vobsvr_hdr_reply_t(xdrs, rec);
}

// --- The ACL argument ---

bool_t xdr_vob_eacl_obj_mappable_t(XDR *xdrs, vob_eacl_obj_mappable_t *rec) {
  // The kind is decoded before the handle. If that step fails, the handle would otherwise keep
  // whatever the memory held, and a later freeing pass would act on it.
  if (xdrs->x_op == XDR_DECODE) rec->acl = nullptr;
  return xdr_vob_mtype_t(xdrs, &rec->kind) && xdr_tbs_sid_acl_h_t(xdrs, &rec->acl, 0) &&
         xdr_tbs_acl_permission_set_t(xdrs, &rec->perms, 0);
}

bool_t xdr_vob_eacl_obj_t(XDR *xdrs, vob_eacl_obj_t *rec) {
  // Cleared for the same reason as in the mappable form, which differs by also carrying a
  // permission set.
  if (xdrs->x_op == XDR_DECODE) rec->acl = nullptr;
  return xdr_vob_mtype_t(xdrs, &rec->kind) && xdr_tbs_sid_acl_h_t(xdrs, &rec->acl, 0);
}

// --- Contact and clock ---

bool_t xdr_vobsvr_contact_req_t(XDR *xdrs, vobsvr_contact_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && u32(xdrs, &rec->level);
}

bool_t xdr_vobsvr_contact_reply_t(XDR *xdrs, vobsvr_contact_reply_t *rec) {
  // Level and UUID travel whatever the status is, as body_follows is not used here. A server
  // answering with an error must still fill in both.
  return xdr_vobsvr_hdr_reply_t(xdrs, &rec->hdr) && u32(xdrs, &rec->level) &&
         uuid(xdrs, &rec->vob_uuid);
}

bool_t xdr_vobsvr_get_time_reply_t(XDR *xdrs, vobsvr_get_time_reply_t *rec) {
  bool more = false;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  // With a nonzero status the time is neither sent nor read, so a receiver must check the status
  // before using it.
  return !more || time_value(xdrs, &rec->time);
}

// --- Containers ---

bool_t xdr_vobsvr_create_container_req_t(XDR *xdrs, vobsvr_create_container_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
         xdr_bool(xdrs, &rec->flag) && owner(xdrs, &rec->owner) && u32(xdrs, &rec->ftype) &&
         u32(xdrs, &rec->mode) && u32(xdrs, &rec->capacity);
}

bool_t xdr_vobsvr_create_container_reply_t(XDR *xdrs, vobsvr_create_container_reply_t *rec) {
  bool more = false;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  // The pathname pointer is not cleared here. A caller should pass in a zeroed record, because an
  // error reply leaves the pointer as it was and the freeing pass still visits it.
  return !more || (u32(xdrs, &rec->count) && vobsvr_xdr_pname(xdrs, &rec->pname));
}

bool_t xdr_vobsvr_remove_container_rights_req_t(XDR *xdrs,
                                                vobsvr_remove_container_rights_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
         u32(xdrs, &rec->rights);
}

bool_t xdr_vobsvr_remove_container_req_t(XDR *xdrs, vobsvr_remove_container_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname);
}

bool_t xdr_vobsvr_replace_container_req_t(XDR *xdrs, vobsvr_replace_container_req_t *rec) {
  // The container's own pathname goes first and its replacement second. Both have the same type,
  // so swapping them would compile and silently reverse the request.
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
         vobsvr_xdr_pname(xdrs, &rec->replacement);
}

bool_t xdr_vobsvr_rename_container_req_t(XDR *xdrs, vobsvr_rename_container_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->old_pname) &&
         vobsvr_xdr_pname(xdrs, &rec->new_pname);
}

bool_t xdr_vobsvr_fsync_container_req_t(XDR *xdrs, vobsvr_fsync_container_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname);
}

bool_t xdr_vobsvr_symlink_req_t(XDR *xdrs, vobsvr_symlink_req_t *rec) {
  // The link text goes through the pathname filter, not through text(), so the VOBSVR_TEXT_MAX
  // limit is not applied here.
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->text) &&
         vobsvr_xdr_pname(xdrs, &rec->pname);
}

// --- Protections ---

bool_t xdr_vobsvr_protect_container_v8_req_t(XDR *xdrs, vobsvr_protect_container_v8_req_t *rec) {
  // This v8 layout ends with the mode. The newer request below has the same fields and appends the
  // ACL argument, so the two are not interchangeable on the wire.
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
         owner(xdrs, &rec->owner) && u32(xdrs, &rec->mode);
}

bool_t xdr_vobsvr_protect_container_req_t(XDR *xdrs, vobsvr_protect_container_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
         owner(xdrs, &rec->owner) && u32(xdrs, &rec->mode) &&
         xdr_vob_eacl_obj_mappable_t(xdrs, &rec->acl);
}

bool_t xdr_vobsvr_protect_container_list_req_t(XDR *xdrs,
                                               vobsvr_protect_container_list_req_t *rec) {
  // Freeing has its own branch because the pathname array must be released after its elements, and
  // because the checks further down could return before that happens.
  if (xdrs->x_op == XDR_FREE) {
    xdr_vob_eacl_obj_mappable_t(xdrs, &rec->acl);
    // The array is still NULL when decoding failed before allocating it or when the count was
    // zero.
    if (rec->pnames != nullptr) {
      // A count above the limit is treated as zero, so the loop never uses a number that decoding
      // would have refused.
      const uint32_t n = rec->count <= VOBSVR_PROTECT_LIST_MAX ? rec->count : 0;
      for (uint32_t i = 0; i < n; ++i) vobsvr_xdr_pname(xdrs, &rec->pnames[i]);
      stg_free(rec->pnames);
      // Clearing the pointer makes a second freeing pass skip the array.
      rec->pnames = nullptr;
    }
    return TRUE;
  }
  // This comes before the header is read, so that any early failure leaves a NULL pointer for the
  // freeing pass. When encoding, the pointer belongs to the caller and is left alone.
  if (xdrs->x_op == XDR_DECODE) rec->pnames = nullptr;
  // Owner, mode and ACL travel once for the whole list. The count precedes the pathnames because
  // the receiver needs it to size the array.
  if (!xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) || !owner(xdrs, &rec->owner) ||
      !u32(xdrs, &rec->mode) || !xdr_vob_eacl_obj_mappable_t(xdrs, &rec->acl) ||
      !u32(xdrs, &rec->count))
    return FALSE;
  // The limit is checked before the count is used for an allocation, and it binds the sender as
  // well. A count equal to the limit is accepted.
  if (rec->count > VOBSVR_PROTECT_LIST_MAX) return FALSE;
  if (xdrs->x_op == XDR_DECODE && rec->count > 0) {
    // The array of count pointers, all NULL until their pathnames arrive.
    rec->pnames = static_cast<char **>(stg_malloc(rec->count * sizeof(char *)));
    if (rec->pnames == nullptr) return FALSE;
    // If the third of five pathnames fails to decode, the freeing pass finds two filled pointers
    // and NULL in the untouched slots instead of random addresses.
    std::memset(rec->pnames, 0, rec->count * sizeof(char *));
  }
  // This matters when encoding: a caller that gives a count but no array gets FALSE instead of a
  // NULL dereference.
  if (rec->count > 0 && rec->pnames == nullptr) return FALSE;
  // A failure returns at once and leaves the earlier pathnames allocated; the XDR_FREE pass
  // releases them.
  for (uint32_t i = 0; i < rec->count; ++i)
    if (!vobsvr_xdr_pname(xdrs, &rec->pnames[i])) return FALSE;
  return TRUE;
}

bool_t xdr_vobsvr_protect_container_list_reply_t(XDR *xdrs,
                                                 vobsvr_protect_container_list_reply_t *rec) {
  // The index is sent and read even when the status is nonzero, unlike the bodies guarded by
  // body_follows.
  return xdr_vobsvr_hdr_reply_t(xdrs, &rec->hdr) && i32(xdrs, &rec->index);
}

bool_t xdr_vobsvr_check_container_protections_v8_req_t(
    XDR *xdrs, vobsvr_check_container_protections_v8_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
         owner(xdrs, &rec->owner) && u32(xdrs, &rec->mode);
}

bool_t xdr_vobsvr_check_container_protections_v8_reply_t(
    XDR *xdrs, vobsvr_check_container_protections_v8_reply_t *rec) {
  bool more = false;
  // An error reply carries no report, yet the freeing pass visits the field whatever the status.
  // Clearing it before the header is read keeps that pass away from a stale pointer.
  if (xdrs->x_op == XDR_DECODE) rec->report = nullptr;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  return !more || (u32(xdrs, &rec->result) && text(xdrs, &rec->report));
}

bool_t xdr_vobsvr_check_container_protections_req_t(
    XDR *xdrs, vobsvr_check_container_protections_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
         owner(xdrs, &rec->owner) && u32(xdrs, &rec->mode) &&
         xdr_vob_eacl_obj_mappable_t(xdrs, &rec->acl);
}

bool_t xdr_vobsvr_check_container_protections_reply_t(
    XDR *xdrs, vobsvr_check_container_protections_reply_t *rec) {
  bool more = false;
  if (xdrs->x_op == XDR_DECODE) rec->report = nullptr;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  // The truncated field sits between result and report, where the v8 reply has the report
  // directly. Decoding one form as the other would take this number for the start of the text.
  return !more || (u32(xdrs, &rec->result) && i32(xdrs, &rec->truncated) &&
                   text(xdrs, &rec->report));
}

// --- Owner, features, permanence ---

bool_t xdr_vobsvr_get_vob_owner_reply_t(XDR *xdrs, vobsvr_get_vob_owner_reply_t *rec) {
  bool more = false;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  return !more || owner(xdrs, &rec->owner);
}

bool_t xdr_vobsvr_feature_check_req_t(XDR *xdrs, vobsvr_feature_check_req_t *rec) {
  // Cleared before the header is read, so a request that fails early can still be freed.
  if (xdrs->x_op == XDR_DECODE) rec->name = nullptr;
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && text(xdrs, &rec->name) &&
         i32(xdrs, &rec->value);
}

bool_t xdr_vobsvr_feature_check_reply_t(XDR *xdrs, vobsvr_feature_check_reply_t *rec) {
  bool more = false;
  // As with the reports above, an error reply leaves the text NULL for the freeing pass.
  if (xdrs->x_op == XDR_DECODE) rec->text = nullptr;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  return !more || (i32(xdrs, &rec->answer) && text(xdrs, &rec->text));
}

bool_t xdr_vobsvr_make_container_permanent_v8_req_t(
    XDR *xdrs, vobsvr_make_container_permanent_v8_req_t *rec) {
  // The reserved field still takes its place on the wire; dropping it would shift the capacity.
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->tmp_pname) &&
         vobsvr_xdr_pname(xdrs, &rec->perm_pname) && xdr_bool(xdrs, &rec->flag) &&
         u32(xdrs, &rec->reserved) && u32(xdrs, &rec->capacity);
}

bool_t xdr_vobsvr_make_container_permanent_req_t(XDR *xdrs,
                                                 vobsvr_make_container_permanent_req_t *rec) {
  // The fields up to the capacity match the v8 request, and the protection fields are appended.
  // Owner, mode and ACL travel whatever acl_enforced holds, so they must be valid to encode even
  // when it is false.
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->tmp_pname) &&
         vobsvr_xdr_pname(xdrs, &rec->perm_pname) && xdr_bool(xdrs, &rec->flag) &&
         u32(xdrs, &rec->reserved) && u32(xdrs, &rec->capacity) &&
         xdr_bool(xdrs, &rec->acl_enforced) && owner(xdrs, &rec->owner) && u32(xdrs, &rec->mode) &&
         xdr_vob_eacl_obj_mappable_t(xdrs, &rec->acl);
}

bool_t xdr_vobsvr_make_container_permanent_reply_t(XDR *xdrs,
                                                   vobsvr_make_container_permanent_reply_t *rec) {
  bool more = false;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  // Count and pathname come first, as in the create reply, followed by a 64-bit size and the time
  // as two 32-bit numbers.
  return !more || (u32(xdrs, &rec->count) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
                   xdr_ks_uint64_t(xdrs, &rec->size) && time_value(xdrs, &rec->time));
}

bool_t xdr_vobsvr_preserving_container_req_t(XDR *xdrs, vobsvr_preserving_container_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname);
}

bool_t xdr_vobsvr_preserving_container_reply_t(XDR *xdrs,
                                               vobsvr_preserving_container_reply_t *rec) {
  bool more = false;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  return !more || i32(xdrs, &rec->preserving);
}

bool_t xdr_vobsvr_setup_req_t(XDR *xdrs, vobsvr_setup_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && i32(xdrs, &rec->mode);
}

// --- Storage protection as the client ---

bool_t xdr_vobsvr_protect_stg_as_client_req_t(XDR *xdrs, vobsvr_protect_stg_as_client_req_t *rec) {
  // The user SID goes before the group SID. They share a type, so the compiler would not notice a
  // swap.
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && xdr_credutl_sid_t(xdrs, &rec->usid) &&
         xdr_credutl_sid_t(xdrs, &rec->gsid) && u32(xdrs, &rec->value);
}

bool_t xdr_vobsvr_protect_stg_as_client_reply_t(XDR *xdrs,
                                                vobsvr_protect_stg_as_client_reply_t *rec) {
  bool more = false;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  // Freeing stops here because the name is stored inside the record. In its freeing mode
  // xdr_string would release the pointer it is given, and this one did not come from the heap.
  if (!more || xdrs->x_op == XDR_FREE) return TRUE;
  // Only decoded into the record's buffer and terminated there; nothing opens it here.
  char *name = rec->pipe_name;
  // xdr_string needs the address of a pointer, hence the local variable. As that pointer is not
  // NULL, decoding fills the existing buffer instead of allocating one. A longer name makes it
  // fail, and the buffer needs room for VOBSVR_PIPE_NAME_MAX characters plus the terminator.
  return xdr_string(xdrs, &name, VOBSVR_PIPE_NAME_MAX);
}

bool_t xdr_vobsvr_unprotect_stg_as_client_req_t(XDR *xdrs,
                                                vobsvr_unprotect_stg_as_client_req_t *rec) {
  return xdr_vobsvr_protect_stg_as_client_req_t(xdrs, rec);
}

bool_t xdr_vobsvr_unprotect_stg_as_client_reply_t(XDR *xdrs,
                                                  vobsvr_unprotect_stg_as_client_reply_t *rec) {
  // Sharing the filter also shares its early return on freeing, which the embedded pipe name
  // needs.
  return xdr_vobsvr_protect_stg_as_client_reply_t(xdrs, rec);
}

// --- File-system ACLs and derived-object containers ---

bool_t xdr_vobsvr_check_fs_acls_req_t(XDR *xdrs, vobsvr_check_fs_acls_req_t *rec) {
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && vobsvr_xdr_pname(xdrs, &rec->pname) &&
         xdr_vob_eacl_obj_mappable_t(xdrs, &rec->acl);
}

bool_t xdr_vobsvr_check_fs_acls_reply_t(XDR *xdrs, vobsvr_check_fs_acls_reply_t *rec) {
  bool more = false;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  return !more || i32(xdrs, &rec->answer);
}

bool_t xdr_vobsvr_create_do_container_req_t(XDR *xdrs, vobsvr_create_do_container_req_t *rec) {
  // This UUID is separate from the VOB's UUID in the header. The two plain values stand on either
  // side of the pathname, so they cannot be grouped without changing the layout.
  return xdr_vobsvr_hdr_req_t(xdrs, &rec->hdr) && uuid(xdrs, &rec->uuid) &&
         u32(xdrs, &rec->value1) && vobsvr_xdr_pname(xdrs, &rec->pname) && u32(xdrs, &rec->value2);
}

bool_t xdr_vobsvr_create_do_container_reply_t(XDR *xdrs, vobsvr_create_do_container_reply_t *rec) {
  bool more = false;
  if (!body_follows(xdrs, &rec->hdr, &more)) return FALSE;
  // Pathname and file status are present only on status 0. As in the other container replies, the
  // pathname pointer is not cleared here and should be NULL before decoding.
  return !more || (vobsvr_xdr_pname(xdrs, &rec->pname) && xdr_tbs_fstat_t(xdrs, &rec->fstat, 0));
}

}  // extern "C"
