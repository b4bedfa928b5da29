// Filters of the view server protocol's records: headers, file handles, view file status,
// settable attributes, and the request and reply records of the file-system procedures.  The
// directory replies are in view_xdr_dir.cpp.
#include "view/clnt/view_xdr.h"

#include <cstdlib>
#include <cstring>

#include "ks/stg.h"
#include "view_xdr_priv.h"

namespace {

// Fixes the third argument of the library filter at 0, so that the record filters below can chain
// ids with the same two-argument shape as the other fields.
bool_t uuid(XDR *x, tbs_uuid_t *u) { return xdr_tbs_uuid_t(x, u, 0); }
bool_t oid(XDR *x, tbs_oid_t *o) { return xdr_tbs_oid_t(x, o, 0); }
// The bound holds in both directions: xdr_string refuses a longer name when encoding as well as
// when decoding, so an overlong name fails the call before it is sent.
bool_t name(XDR *x, char **text) { return xdr_string(x, text, VIEW_NAME_MAX); }

// The fields after a reply header travel on status 0 only.
bool more(const view_hdr_reply_t &h) { return h.status == 0; }

// Object uuid lists of the configuration-record requests: a bound well past any caller's.
constexpr uint32_t kViewXdrListMax = 1u << 16;

}  // namespace

namespace view {

// Handles a pathname that may land either in the caller's buffer or on the heap. A non-null *text
// on decode means a buffer of `cap` bytes; null asks for allocated text. *heap records which of
// the two happened, and the free pass trusts it, so the flag must stay with its pointer.
bool_t xdr_capped_pname(XDR *x, char **text, uint32_t cap, int *heap) {
  switch (x->x_op) {
    case XDR_ENCODE:
      // The cap plays no part in encoding; it describes the receiving buffer only.
      return xdr_ks_canon_pname_p_t(x, text);
    case XDR_FREE:
      // Without this test the free pass would release a caller's buffer. Clearing the flag
      // afterwards makes a second free pass do nothing.
      if (*heap) {
        xdr_ks_canon_pname_p_t(x, text);
        *heap = 0;
      }
      return TRUE;
    case XDR_DECODE: {
      if (*text == nullptr) {
        // The flag is set only if the filter really produced text, so a null result leaves nothing
        // to free.
        if (!xdr_ks_canon_pname_p_t(x, text)) return FALSE;
        *heap = *text != nullptr;
        return TRUE;
      }
      // A caller's buffer holds what fits with its terminator; a longer text fails the call
      // rather than running past the buffer.
      char *got = nullptr;
      // Decodes into a temporary first, because the pathname filter takes no buffer size and so
      // could not be held to `cap`.
      if (!xdr_ks_canon_pname_p_t(x, &got)) return FALSE;
      const size_t n = got == nullptr ? 0 : std::strlen(got);
      // The terminator counts. With cap 8, a text of 7 characters fits (7 + 1 = 8) and one of 8
      // does not. A null text is treated as empty and still needs one byte, so a cap of 0 fits
      // nothing.
      const bool fits = n + 1 <= cap;
      if (fits) {
        if (n > 0) std::memcpy(*text, got, n);
        (*text)[n] = '\0';
      }
      // The temporary is released whether or not it fitted, and the buffer is left unwritten when
      // it did not.
      stg_free(got);
      *heap = 0;
      return fits ? TRUE : FALSE;
    }
  }
  return FALSE;
}

// The counterpart of xdr_capped_pname for plain strings, with the same meaning of *text and *heap.
// It needs no temporary, since xdr_string takes a length limit and can decode straight into the
// buffer.
bool_t xdr_capped_string(XDR *x, char **text, uint32_t max, uint32_t cap, int *heap) {
  switch (x->x_op) {
    case XDR_ENCODE:
      return xdr_string(x, text, max);
    case XDR_FREE:
      if (*heap) {
        // In the free pass xdr_string releases the text and sets the pointer to null.
        xdr_string(x, text, max);
        *heap = 0;
      }
      return TRUE;
    case XDR_DECODE:
      if (*text == nullptr) {
        if (!xdr_string(x, text, max)) return FALSE;
        *heap = 1;
        return TRUE;
      }
      // The RPC library's string filter decodes into given storage when the length allows.
      *heap = 0;
      // The limit is the smaller of the protocol's and the buffer's, less one byte for the
      // terminator. With max 1024 and cap 16 it is 15. The test of cap comes first because 0 - 1
      // would wrap to 4294967295 and lift the limit altogether.
      return cap > 0 && xdr_string(x, text, max < cap - 1 ? max : cap - 1);
  }
  return FALSE;
}

// For records that have no heap flag of their own: a decoded list is allocated here, and the free
// pass releases it unconditionally. A request whose list points at the caller's own storage may
// therefore be encoded but must not be put through XDR_FREE.
bool_t xdr_uuid_list(XDR *x, uint32_t *count, tbs_uuid_t **uuids, uint32_t max) {
  if (x->x_op == XDR_FREE) {
    std::free(*uuids);
    *uuids = nullptr;
    return TRUE;
  }
  int heap = 0;
  // Clearing the pointer makes xdr_capped_uuids allocate; a leftover value would be taken for
  // storage supplied by the caller.
  if (x->x_op == XDR_DECODE) *uuids = nullptr;
  if (!xdr_capped_uuids(x, count, uuids, max, &heap)) {
    // The local flag is lost on return, so a list allocated by a decode that then failed has to be
    // released here.
    if (x->x_op == XDR_DECODE && heap) {
      std::free(*uuids);
      *uuids = nullptr;
    }
    return FALSE;
  }
  return TRUE;
}

// Carries a count and then that many ids. On decode a non-null *uuids is storage for `cap` ids,
// and a null one is allocated to the size received, with `cap` as the upper limit. The limit is
// tested on decode only; an encode sends *count ids as they stand.
bool_t xdr_capped_uuids(XDR *x, uint32_t *count, tbs_uuid_t **uuids, uint32_t cap, int *heap) {
  if (x->x_op == XDR_FREE) {
    if (*heap) {
      std::free(*uuids);
      *uuids = nullptr;
      *heap = 0;
    }
    return TRUE;
  }
  if (!xdr_u_int(x, count)) return FALSE;
  if (x->x_op == XDR_DECODE) {
    // More ids than the storage holds fail the decode rather than overrun it.
    if (*count > cap) return FALSE;
    // A count of 0 allocates nothing and leaves the pointer as it was. Because the cap was tested
    // first, a received count cannot ask for more than `cap` elements: with a cap of 65536, a
    // count of 65537 has already failed.
    if (*count > 0 && *uuids == nullptr) {
      *uuids = static_cast<tbs_uuid_t *>(std::calloc(*count, sizeof(tbs_uuid_t)));
      if (*uuids == nullptr) return FALSE;
      *heap = 1;
    }
  }
  // If an id fails half way, the storage and its flag are left set, so that the caller or a later
  // free pass can release it.
  for (uint32_t i = 0; i < *count; ++i)
    if (!uuid(x, &(*uuids)[i])) return FALSE;
  return TRUE;
}

}  // namespace view

extern "C" {

// --- Core records ---

bool_t xdr_view_handle_t(XDR *xdrs, view_handle_t *rec) { return uuid(xdrs, &rec->view_uuid); }

// The two words travel separately in this order; the filter gives them no further meaning.
bool_t xdr_view_bhandle_t(XDR *xdrs, view_bhandle_t *rec) {
  return xdr_u_int(xdrs, &rec->word1) && xdr_u_int(xdrs, &rec->word2);
}

bool_t xdr_view_build_session_t(XDR *xdrs, view_build_session_t *rec) {
  return xdr_u_int(xdrs, &rec->number);
}

bool_t xdr_view_name_state_t(XDR *xdrs, view_name_state_t *rec) { return xdr_u_int(xdrs, rec); }

// The loop follows the length of the array, so changing that length changes the wire form of every
// record that holds a file handle. The reference is needed for a decode to reach the record and
// not a copy.
bool_t xdr_view_fhandle_t(XDR *xdrs, view_fhandle_t *rec) {
  if (!uuid(xdrs, &rec->oid)) return FALSE;
  for (uint32_t &w : rec->words)
    if (!xdr_u_int(xdrs, &w)) return FALSE;
  return TRUE;
}

// The order of the calls is the wire order, here and in every filter below; moving one breaks the
// exchange with peers that keep the old order.
bool_t xdr_view_vstat_v8_t(XDR *xdrs, view_vstat_v8_t *rec) {
  return xdr_tbs_fstat_db_t(xdrs, &rec->fstat, 0) && xdr_int(xdrs, &rec->mtype) &&
         oid(xdrs, &rec->elem_oid) && oid(xdrs, &rec->obj_oid) &&
         xdr_timeval(xdrs, &rec->obj_time);
}

// Begins with exactly the fields of the v8 record and adds an id and a time at the end. The
// replies below therefore come in pairs that differ in which of the two filters they call.
bool_t xdr_view_vstat_t(XDR *xdrs, view_vstat_t *rec) {
  return xdr_tbs_fstat_db_t(xdrs, &rec->fstat, 0) && xdr_int(xdrs, &rec->mtype) &&
         oid(xdrs, &rec->elem_oid) && oid(xdrs, &rec->obj_oid) &&
         xdr_timeval(xdrs, &rec->obj_time) && oid(xdrs, &rec->further_oid) &&
         xdr_timeval(xdrs, &rec->further_time);
}

// Every field travels whatever the mask says; the mask goes first, and on encode it also decides
// what is sent as owner and group.
bool_t xdr_view_set_attr_t(XDR *xdrs, view_set_attr_t *rec) {
  if (!xdr_u_int(xdrs, &rec->mask) || !xdr_u_int(xdrs, &rec->value1) ||
      !xdr_u_int(xdrs, &rec->value2))
    return FALSE;
  if (xdrs->x_op == XDR_ENCODE) {
    // An owner or group the mask does not name is not to be changed, whatever the record holds.
    credutl_sid_t owner = rec->mask & VIEW_SET_ATTR_OWNER ? rec->owner : CREDUTL_SID_DONTCARE;
    // The substitutes live in local variables, so encoding leaves the caller's record unchanged.
    credutl_sid_t group = rec->mask & VIEW_SET_ATTR_GROUP ? rec->group : CREDUTL_SID_DONTCARE;
    if (!xdr_credutl_sid_t(xdrs, &owner) || !xdr_credutl_sid_t(xdrs, &group)) return FALSE;
  } else if (!xdr_credutl_sid_t(xdrs, &rec->owner) || !xdr_credutl_sid_t(xdrs, &rec->group)) {
    return FALSE;
  }
  // The 64-bit size travels as two 32-bit words, low word first. For example, 5368709120 (5 GiB,
  // 0x140000000) goes as 0x40000000 and then 1. The casts to unsigned keep the shift well defined,
  // and -1 goes as two words of all ones.
  u_int low = u_int(uint64_t(rec->size)), high = u_int(uint64_t(rec->size) >> 32);
  if (!xdr_u_int(xdrs, &low) || !xdr_u_int(xdrs, &high)) return FALSE;
  // Only a decode writes the size back. Widening `high` before the shift is essential, since
  // shifting a 32-bit value by 32 bits is undefined.
  if (xdrs->x_op == XDR_DECODE) rec->size = int64_t(uint64_t(high) << 32 | low);
  return xdr_timeval(xdrs, &rec->time1) && xdr_timeval(xdrs, &rec->time2);
}

// Each request record below starts with this header, so a change here alters all of them on the
// wire.
bool_t xdr_view_hdr_req_t(XDR *xdrs, view_hdr_req_t *rec) {
  return orvex_xdr_int64(xdrs, &rec->client_id) && xdr_u_int(xdrs, &rec->xid) &&
         uuid(xdrs, &rec->view_uuid) && xdr_view_bhandle_t(xdrs, &rec->bhandle);
}

// The status must be decoded before a reply filter can tell whether anything follows, which is why
// each reply filter runs this one first.
bool_t xdr_view_hdr_reply_t(XDR *xdrs, view_hdr_reply_t *rec) {
  return xdr_u_int(xdrs, &rec->xid) && xdr_int(xdrs, &rec->status);
}

bool_t xdr_view_null_req_t(XDR *xdrs, view_null_req_t *rec) { return xdr_view_hdr_req_t(xdrs, rec); }

bool_t xdr_view_null_reply_t(XDR *xdrs, view_null_reply_t *rec) {
  return xdr_view_hdr_reply_t(xdrs, rec);
}

bool_t xdr_view_dir_arg_t(XDR *xdrs, view_dir_arg_t *rec) {
  return xdr_view_fhandle_t(xdrs, &rec->dir) && name(xdrs, &rec->name);
}

bool_t xdr_view_dir_mod_v8_t(XDR *xdrs, view_dir_mod_v8_t *rec) {
  return xdr_view_vstat_v8_t(xdrs, &rec->attrs) && xdr_bool(xdrs, &rec->flag);
}

// The directory's attributes and a flag, nested in the create and symlink replies;
// xdr_view_dir_mod_reply_t sends the same two fields in line.
bool_t xdr_view_dir_mod_t(XDR *xdrs, view_dir_mod_t *rec) {
  return xdr_view_vstat_t(xdrs, &rec->attrs) && xdr_bool(xdrs, &rec->flag);
}

// --- Contact ---

bool_t xdr_view_contact_req_t(XDR *xdrs, view_contact_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->protocol);
}

bool_t xdr_view_contact_reply_t(XDR *xdrs, view_contact_reply_t *rec) {
  // No test of the status here: the protocol number and the server's id travel on a failure too,
  // so a server that refuses contact still has to send them.
  return xdr_view_hdr_reply_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->protocol) &&
         uuid(xdrs, &rec->server_uuid);
}

// --- Requests ---

bool_t xdr_view_getattr_req_t(XDR *xdrs, view_getattr_req_t *rec) {
  // The requests are plain chains: && stops at the first field that fails, and the fields before
  // it remain encoded or decoded. A false result therefore says that the record as a whole cannot
  // be used.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->obj);
}

bool_t xdr_view_setattr_req_t(XDR *xdrs, view_setattr_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->obj) &&
         xdr_view_set_attr_t(xdrs, &rec->attrs);
}

bool_t xdr_view_readlink_req_t(XDR *xdrs, view_readlink_req_t *rec) {
  // buf_len tells the server the size wanted; what protects the caller's buffer on return is
  // text_cap in xdr_view_readlink_reply_t.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->obj) &&
         xdr_u_int(xdrs, &rec->buf_len);
}

bool_t xdr_view_dir_req_t(XDR *xdrs, view_dir_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         name(xdrs, &rec->name) && xdr_timeval(xdrs, &rec->time);
}

bool_t xdr_view_lookup_req_t(XDR *xdrs, view_lookup_req_t *rec) {
  // The name is bounded by VIEW_NAME_MAX, while the pathname at the end goes through the pathname
  // filter and is not held to that bound.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         name(xdrs, &rec->name) && xdr_int(xdrs, &rec->flags) &&
         xdr_ks_canon_pname_p_t(xdrs, &rec->pname);
}

bool_t xdr_view_create_req_t(XDR *xdrs, view_create_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         name(xdrs, &rec->name) && xdr_view_set_attr_t(xdrs, &rec->attrs) &&
         xdr_u_int(xdrs, &rec->word) && xdr_timeval(xdrs, &rec->time);
}

bool_t xdr_view_mkdir_req_t(XDR *xdrs, view_mkdir_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         name(xdrs, &rec->name) && xdr_view_set_attr_t(xdrs, &rec->attrs) &&
         xdr_timeval(xdrs, &rec->time);
}

bool_t xdr_view_symlink_req_t(XDR *xdrs, view_symlink_req_t *rec) {
  // The link's text uses the pathname filter because it may be a whole path; only the name of the
  // new entry is held to VIEW_NAME_MAX.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         name(xdrs, &rec->name) && xdr_ks_canon_pname_p_t(xdrs, &rec->text) &&
         xdr_view_set_attr_t(xdrs, &rec->attrs) && xdr_timeval(xdrs, &rec->time);
}

bool_t xdr_view_link_req_t(XDR *xdrs, view_link_req_t *rec) {
  // The existing object comes first and the directory that receives the new name second. Both are
  // file handles, so swapping them would still compile and encode.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->obj) &&
         xdr_view_fhandle_t(xdrs, &rec->dir) && name(xdrs, &rec->name) &&
         xdr_timeval(xdrs, &rec->time);
}

bool_t xdr_view_rename_req_t(XDR *xdrs, view_rename_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->from_dir) &&
         name(xdrs, &rec->from_name) && xdr_view_fhandle_t(xdrs, &rec->to_dir) &&
         name(xdrs, &rec->to_name) && xdr_timeval(xdrs, &rec->time);
}

bool_t xdr_view_readdir_req_t(XDR *xdrs, view_readdir_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         xdr_u_int(xdrs, &rec->offset) && xdr_int(xdrs, &rec->word) &&
         xdr_u_int(xdrs, &rec->buf_size);
}

bool_t xdr_view_readdir_ext_req_t(XDR *xdrs, view_readdir_ext_req_t *rec) {
  // Not an extension at the end of the plain readdir request: the name and the second word sit
  // between `word` and buf_size, so the two records cannot stand in for each other on the wire.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         xdr_u_int(xdrs, &rec->offset) && xdr_int(xdrs, &rec->word) &&
         name(xdrs, &rec->name) && xdr_u_int(xdrs, &rec->word2) &&
         xdr_u_int(xdrs, &rec->buf_size);
}

bool_t xdr_view_replica_root_req_t(XDR *xdrs, view_replica_root_req_t *rec) {
  // The storage path has its own bound, VIEW_STORAGE_PATH_MAX, separate from the one for names.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && uuid(xdrs, &rec->replica_uuid) &&
         uuid(xdrs, &rec->uuid2) && name(xdrs, &rec->host) &&
         xdr_string(xdrs, &rec->storage_path, VIEW_STORAGE_PATH_MAX) &&
         xdr_int(xdrs, &rec->kind) && xdr_ks_canon_pname_p_t(xdrs, &rec->pname);
}

bool_t xdr_view_invalidate_req_t(XDR *xdrs, view_invalidate_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_int(xdrs, &rec->kind) &&
         uuid(xdrs, &rec->uuid1) && uuid(xdrs, &rec->uuid2) && name(xdrs, &rec->name);
}

bool_t xdr_view_change_mtype_req_t(XDR *xdrs, view_change_mtype_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->obj) &&
         xdr_int(xdrs, &rec->mtype);
}

bool_t xdr_view_change_oid_req_t(XDR *xdrs, view_change_oid_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->obj) &&
         xdr_int(xdrs, &rec->value);
}

bool_t xdr_view_gpath_req_t(XDR *xdrs, view_gpath_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->obj) &&
         xdr_int(xdrs, &rec->word) && xdr_u_int(xdrs, &rec->len1) &&
         xdr_u_int(xdrs, &rec->len2);
}

bool_t xdr_view_getprop_req_t(XDR *xdrs, view_getprop_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_int(xdrs, &rec->prop);
}

bool_t xdr_view_eacl_rolemap_req_t(XDR *xdrs, view_eacl_rolemap_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && uuid(xdrs, &rec->uuid1) &&
         uuid(xdrs, &rec->uuid2) && xdr_timeval(xdrs, &rec->time) &&
         xdr_u_int(xdrs, &rec->count);
}

bool_t xdr_view_replica_root_v9plus_req_t(XDR *xdrs, view_replica_root_v9plus_req_t *rec) {
  // Differs from xdr_view_replica_root_req_t by the tag placed between the storage path and the
  // kind. The extra field is in the middle, so each form must be decoded by its own filter.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && uuid(xdrs, &rec->replica_uuid) &&
         uuid(xdrs, &rec->uuid2) && name(xdrs, &rec->host) &&
         xdr_string(xdrs, &rec->storage_path, VIEW_STORAGE_PATH_MAX) &&
         xdr_string(xdrs, &rec->vob_tag, VIEW_STORAGE_PATH_MAX) && xdr_int(xdrs, &rec->kind) &&
         xdr_ks_canon_pname_p_t(xdrs, &rec->pname);
}

bool_t xdr_view_cr_get_req_t(XDR *xdrs, view_cr_get_req_t *rec) {
  // A decoded list is allocated and belongs to the record until the free pass. The limit of 65536
  // ids is enforced before any memory is taken for them.
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) &&
         view::xdr_uuid_list(xdrs, &rec->count, &rec->uuids, kViewXdrListMax);
}

bool_t xdr_view_cr_vob_ref_req_t(XDR *xdrs, view_cr_vob_ref_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) &&
         view::xdr_uuid_list(xdrs, &rec->count, &rec->uuids, kViewXdrListMax) &&
         uuid(xdrs, &rec->vob_uuid);
}

bool_t xdr_view_cr_save_req_t(XDR *xdrs, view_cr_save_req_t *rec) {
  // The free pass has its own path so that it does not depend on the comparison of counts below,
  // and all three lists and the compressed record are released. It hands the list pointers to
  // std::free as they stand, so a record must start out zeroed before a decode that may stop
  // early.
  if (xdrs->x_op == XDR_FREE) {
    view::xdr_uuid_list(xdrs, &rec->count_ab, &rec->uuids_a, kViewXdrListMax);
    view::xdr_uuid_list(xdrs, &rec->count_ab, &rec->uuids_b, kViewXdrListMax);
    view::xdr_uuid_list(xdrs, &rec->count_c, &rec->uuids_c, kViewXdrListMax);
    return xdr_tbs_cr_compressed_t(xdrs, &rec->cr, 0);
  }
  // Each list carries its own count, though the record keeps one for the first two. The local
  // starts as that count, so an encode sends the same number twice; on decode the second number
  // lands here instead of overwriting the first, which would hide a mismatch.
  uint32_t count_b = rec->count_ab;
  if (!xdr_view_hdr_req_t(xdrs, &rec->hdr) ||
      !view::xdr_uuid_list(xdrs, &rec->count_ab, &rec->uuids_a, kViewXdrListMax) ||
      !view::xdr_uuid_list(xdrs, &count_b, &rec->uuids_b, kViewXdrListMax))
    return FALSE;
  // The second list is as long as the first.
  if (count_b != rec->count_ab) return FALSE;
  return view::xdr_uuid_list(xdrs, &rec->count_c, &rec->uuids_c, kViewXdrListMax) &&
         xdr_tbs_cr_compressed_t(xdrs, &rec->cr, 0);
}

// --- Replies ---

bool_t xdr_view_dir_v8_reply_t(XDR *xdrs, view_dir_v8_reply_t *rec) {
  // The pattern of most replies below: a nonzero status ends the record after the header, and that
  // counts as a successful decode. TRUE thus means the record was well formed, not that the
  // request succeeded; the caller must still look at the status.
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !more(rec->hdr) || xdr_view_vstat_v8_t(xdrs, &rec->attrs);
}

bool_t xdr_view_dir_reply_t(XDR *xdrs, view_dir_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !more(rec->hdr) || xdr_view_vstat_t(xdrs, &rec->attrs);
}

bool_t xdr_view_dir_mod_v8_reply_t(XDR *xdrs, view_dir_mod_v8_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // The same fields in the same order as the nested xdr_view_dir_mod_v8_t.
  return !more(rec->hdr) || (xdr_view_vstat_v8_t(xdrs, &rec->attrs) && xdr_bool(xdrs, &rec->flag));
}

bool_t xdr_view_dir_mod_reply_t(XDR *xdrs, view_dir_mod_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !more(rec->hdr) || (xdr_view_vstat_t(xdrs, &rec->attrs) && xdr_bool(xdrs, &rec->flag));
}

bool_t xdr_view_root_v8_reply_t(XDR *xdrs, view_root_v8_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // Here the attributes come before the handle, while the lookup replies send the handle first;
  // keep the two orders apart when copying code between them.
  return !more(rec->hdr) || (xdr_view_vstat_v8_t(xdrs, &rec->attrs) &&
                             xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_bool(xdrs, &rec->flag));
}

bool_t xdr_view_root_reply_t(XDR *xdrs, view_root_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !more(rec->hdr) || (xdr_view_vstat_t(xdrs, &rec->attrs) &&
                             xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_bool(xdrs, &rec->flag));
}

bool_t xdr_view_lookup_v8_reply_t(XDR *xdrs, view_lookup_v8_reply_t *rec) {
  // The name state stands before the test of the status, so it travels on a failed lookup as well
  // and the caller can read it then.
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr) || !xdr_u_int(xdrs, &rec->name_state)) return FALSE;
  return !more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_v8_t(xdrs, &rec->attrs) &&
          xdr_u_int(xdrs, &rec->word) && xdr_bool(xdrs, &rec->flag) &&
          xdr_timeval(xdrs, &rec->time));
}

bool_t xdr_view_lookup_reply_t(XDR *xdrs, view_lookup_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr) || !xdr_u_int(xdrs, &rec->name_state)) return FALSE;
  return !more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_t(xdrs, &rec->attrs) &&
          xdr_u_int(xdrs, &rec->word) && xdr_bool(xdrs, &rec->flag) &&
          xdr_timeval(xdrs, &rec->time));
}

bool_t xdr_view_getattr_v8_reply_t(XDR *xdrs, view_getattr_v8_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // This older form has no name state, and so no special case for a denied request as in the two
  // filters below.
  return !more(rec->hdr) ||
         (xdr_view_vstat_v8_t(xdrs, &rec->attrs) && xdr_view_fhandle_t(xdrs, &rec->fhandle) &&
          xdr_timeval(xdrs, &rec->time) && xdr_bool(xdrs, &rec->flag));
}

bool_t xdr_view_getattr_reply_t(XDR *xdrs, view_getattr_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // A denied request still carries the name state, and nothing else. The test has to precede
  // more(), which would end the record at the header. On success the same field travels after the
  // attributes.
  if (rec->hdr.status == TBS_ST_EACCES) return xdr_u_int(xdrs, &rec->name_state);
  return !more(rec->hdr) ||
         (xdr_view_vstat_t(xdrs, &rec->attrs) && xdr_u_int(xdrs, &rec->name_state) &&
          xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_timeval(xdrs, &rec->time) &&
          xdr_bool(xdrs, &rec->flag));
}

bool_t xdr_view_getattr_v9plus_reply_t(XDR *xdrs, view_getattr_v9plus_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  if (rec->hdr.status == TBS_ST_EACCES) return xdr_u_int(xdrs, &rec->name_state);
  // The fields of xdr_view_getattr_reply_t followed by an id and a word, with the same special
  // case for a denied request.
  return !more(rec->hdr) ||
         (xdr_view_vstat_t(xdrs, &rec->attrs) && xdr_u_int(xdrs, &rec->name_state) &&
          xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_timeval(xdrs, &rec->time) &&
          xdr_bool(xdrs, &rec->flag) && oid(xdrs, &rec->oid) && xdr_u_int(xdrs, &rec->word));
}

bool_t xdr_view_cr_get_reply_t(XDR *xdrs, view_cr_get_reply_t *rec) {
  // The free pass goes straight to the compressed record, the one field handled by a filter that
  // may own memory, without consulting the status.
  if (xdrs->x_op == XDR_FREE) return xdr_tbs_cr_compressed_t(xdrs, &rec->cr, 0);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !more(rec->hdr) || xdr_tbs_cr_compressed_t(xdrs, &rec->cr, 0);
}

bool_t xdr_view_readlink_reply_t(XDR *xdrs, view_readlink_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // The caller sets `text` and text_cap before the call, or leaves `text` null to receive
  // allocated text. The length is passed on as received and is not checked against the text; a
  // text too long for the buffer fails the whole decode.
  return !more(rec->hdr) ||
         (xdr_u_int(xdrs, &rec->len) &&
          view::xdr_capped_pname(xdrs, &rec->text, rec->text_cap, &rec->text_heap));
}

bool_t xdr_view_cltxt_reply_t(XDR *xdrs, view_cltxt_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !more(rec->hdr) ||
         (xdr_u_int(xdrs, &rec->len) &&
          view::xdr_capped_pname(xdrs, &rec->pname, rec->pname_cap, &rec->pname_heap) &&
          xdr_bool(xdrs, &rec->flag));
}

bool_t xdr_view_gpath_reply_t(XDR *xdrs, view_gpath_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // Each pathname has its own buffer, cap and heap flag. If the second does not fit, the call
  // fails although the first has already been written.
  return !more(rec->hdr) ||
         (xdr_u_int(xdrs, &rec->len1) &&
          view::xdr_capped_pname(xdrs, &rec->pname1, rec->pname1_cap, &rec->pname1_heap) &&
          xdr_u_int(xdrs, &rec->len2) &&
          view::xdr_capped_pname(xdrs, &rec->pname2, rec->pname2_cap, &rec->pname2_heap));
}

bool_t xdr_view_create_v8_reply_t(XDR *xdrs, view_create_v8_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // Unlike the readlink reply, the pathname has no cap or heap flag here: it goes directly through
  // the pathname filter, so the record must not be pointed at a small caller's buffer.
  return !more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_v8_t(xdrs, &rec->attrs) &&
          xdr_view_dir_mod_v8_t(xdrs, &rec->dir_mod) && xdr_u_int(xdrs, &rec->len) &&
          xdr_ks_canon_pname_p_t(xdrs, &rec->pname));
}

bool_t xdr_view_create_reply_t(XDR *xdrs, view_create_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_t(xdrs, &rec->attrs) &&
          xdr_view_dir_mod_t(xdrs, &rec->dir_mod) && xdr_u_int(xdrs, &rec->len) &&
          xdr_ks_canon_pname_p_t(xdrs, &rec->pname));
}

bool_t xdr_view_symlink_v8_reply_t(XDR *xdrs, view_symlink_v8_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // The create reply without the length and the pathname at the end.
  return !more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_v8_t(xdrs, &rec->attrs) &&
          xdr_view_dir_mod_v8_t(xdrs, &rec->dir_mod));
}

bool_t xdr_view_symlink_reply_t(XDR *xdrs, view_symlink_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_t(xdrs, &rec->attrs) &&
          xdr_view_dir_mod_t(xdrs, &rec->dir_mod));
}

bool_t xdr_view_getprop_reply_t(XDR *xdrs, view_getprop_reply_t *rec) {
  // The value travels whatever the status, so a server has to send it on a failure too.
  return xdr_view_hdr_reply_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->value);
}

bool_t xdr_view_eacl_rolemap_reply_t(XDR *xdrs, view_eacl_rolemap_reply_t *rec) {
  // The free pass releases only the access list, with the cursor that was used to decode it, so
  // the two fields must be kept together until then.
  if (xdrs->x_op == XDR_FREE) return xdr_tbs_sid_acl_fragment_t(xdrs, &rec->acl_cursor, &rec->acl);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // The list comes before the times, the count and the id, so a failure inside it leaves those
  // later fields undecoded.
  return !more(rec->hdr) ||
         (xdr_tbs_sid_acl_fragment_t(xdrs, &rec->acl_cursor, &rec->acl) &&
          xdr_timeval(xdrs, &rec->time) && xdr_u_int(xdrs, &rec->count) &&
          xdr_timeval(xdrs, &rec->time2) && uuid(xdrs, &rec->uuid));
}

}  // extern "C"
