// Filters of the object and directory procedures with extended results: the extended lookup,
// finding by id, white-outs, the inventories, VOB paths, recovery, text mode, VOB events and
// properties.
#include "view/clnt/view_xdr_obj.h"

#include <cstdlib>
#include <cstring>

#include "view_xdr_priv.h"

namespace {

// Each exported function encodes, decodes or frees one record according to x_op, taking the fields
// in wire order and stopping at the first that fails. Most replies code the header first and go on
// only when its status is 0, and those that may own heap storage take a separate path for XDR_FREE
// that never looks at the header. Inventory replies are packed into one byte buffer, which
// inv_decode fills and inv_encode reads back by the same layout. Capacities and buffer pointers of
// replies are not on the wire, so the caller sets them before decoding.
constexpr uint32_t kVobHostMax = 63;
// Adds up as 4 + 3 * 16 + 4 + 4 = 60; the name's bytes start right after, at offset 60 of the
// entry.
constexpr uint32_t kInvHead = 60;        // position, three ids, name state, name length
// Also 60, but for another layout: on the wire the length word comes first and the name follows
// it, while in the buffer the length is the last word of the head.
constexpr uint32_t kInvWireFixed = 4 + 4 + 16 + 16 + 4 + 16;  // length word ... third id
// Counted in before each entry is accepted, so that the two closing words still fit when the list
// is cut short.
constexpr uint32_t kViewXdrObjClosing = 8;  // the zero name length and end-of-list

bool_t view_xdr_obj_uuid(XDR *x, tbs_uuid_t *u) { return xdr_tbs_uuid_t(x, u, 0); }
bool_t view_xdr_obj_name(XDR *x, char **text) { return xdr_string(x, text, VIEW_NAME_MAX); }
bool view_xdr_obj_more(const view_hdr_reply_t &h) { return h.status == 0; }

// Space one entry takes in the buffer: head, name and terminator, rounded up to a multiple of 4. A
// name of 5 bytes needs 60 + 5 + 1 = 66 and takes (5 + 64) & ~3 = 68; one of 3 bytes takes exactly
// 64. The sum wraps for a huge n, so callers bound n first.
uint32_t inv_size(uint32_t n) { return (n + 64) & ~3u; }
// XDR pads opaque bytes to a multiple of 4, so a 5-byte name costs 8 bytes on the wire.
uint32_t view_xdr_obj_pad4(uint32_t n) { return (n + 3) & ~3u; }

// Copies rather than casts, since the caller's buffer need not be aligned for a 32-bit load.
uint32_t view_xdr_obj_get32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put32(char *p, uint32_t v) { std::memcpy(p, &v, 4); }

// The fields after an entry's name, at entry `e` of the buffer.
bool_t inv_tail(XDR *x, char *e) {
  // Offsets 0, 4, 20, 36 and 40 are the position, two ids, the name state and the third id. The
  // length at 56 is left out because it travels ahead of the name.
  return view::xdr_word_at(x, e) && view::xdr_uuid_at(x, e + 4) && view::xdr_uuid_at(x, e + 20) && view::xdr_word_at(x, e + 36) &&
         view::xdr_uuid_at(x, e + 40);
}

// Unpacks entries one behind another until the zero length word or until the buffer is full. Names
// of 5 and 3 bytes land at offsets 0 and 68 and leave nbytes at 132. A reply cut short by the
// buffer keeps eof FALSE, and the caller reads on from last_position.
bool_t inv_decode(XDR *x, view_inventory_reply_t *r) {
  r->nbytes = 0;
  r->last_position = 0;
  r->eof = FALSE;
  // A NULL buffer with a size asks for heap storage, and buf_heap records that freeing, or a
  // failure here, must release it. With size 0 nothing is allocated and the first entry fails the
  // reply.
  if (r->buf == nullptr && r->buf_size > 0) {
    r->buf = static_cast<char *>(std::calloc(1, r->buf_size));
    if (r->buf == nullptr) return FALSE;
    r->buf_heap = 1;
  }
  for (;;) {
    u_int n = 0;
    if (!xdr_u_int(x, &n)) return view::packed_reply_failed(r);
    // Only the sender's closing word may set eof; leaving the loop by any other way keeps the
    // FALSE set at the start.
    if (n == 0) return xdr_bool(x, &r->eof) ? TRUE : view::packed_reply_failed(r);
    // The first entry that does not fit ends the list; the next read starts after the last
    // one kept.  A list that ends before any entry was kept brings nothing and never its end,
    // so a caller reading on would ask for the same position for ever: a failed reply.
    if (n > r->buf_size || inv_size(n) > r->buf_size - r->nbytes)
      return r->nbytes > 0 ? TRUE : view::packed_reply_failed(r);
    char *e = r->buf + r->nbytes;
    if (!xdr_opaque(x, e + kInvHead, n)) return view::packed_reply_failed(r);
    // The terminator is not on the wire; inv_size has already reserved its byte, so it stays
    // inside this entry.
    e[kInvHead + n] = '\0';
    if (!inv_tail(x, e)) return view::packed_reply_failed(r);
    // The decoder stores the length itself, because inv_encode and anyone walking the buffer need
    // it to find the next entry.
    put32(e + 56, n);
    r->last_position = view_xdr_obj_get32(e);
    r->nbytes += inv_size(n);
  }
}

// Walks the packed buffer and sends whole entries while they fit under the encoding limit. Buffer
// and wire sizes advance separately because they differ: a 4-byte name takes 68 bytes in the
// buffer but 60 + 4 = 64 on the wire.
bool_t inv_encode(XDR *x, view_inventory_reply_t *r) {
  uint32_t used = 0, at = 0;
  bool all = true;
  while (at < r->nbytes) {
    // Without a whole head left, reading the length at offset 56 could run past the packed bytes.
    if (r->nbytes - at < kInvHead) return FALSE;
    char *e = r->buf + at;
    const uint32_t n = view_xdr_obj_get32(e + 56);
    // The test against nbytes must come before inv_size: a length of 0xFFFFFFFF would wrap there
    // to 60 and seem to fit. A zero length is refused because on the wire it would mean the end of
    // the list.
    if (n == 0 || n > r->nbytes || inv_size(n) > r->nbytes - at) return FALSE;
    const uint32_t wire = kInvWireFixed + view_xdr_obj_pad4(n);
    if (used + wire + kViewXdrObjClosing > VIEW_DIR_ENCODE_LIMIT) {
      all = false;
      break;
    }
    u_int len = n;
    if (!xdr_u_int(x, &len) || !xdr_opaque(x, e + kInvHead, n) || !inv_tail(x, e)) return FALSE;
    used += wire;
    at += inv_size(n);
  }
  u_int zero = 0;
  // When entries were held back the end must not be announced, or the reader would stop without
  // them.
  bool_t eof = all ? r->eof : FALSE;
  return xdr_u_int(x, &zero) && xdr_bool(x, &eof);
}

bool_t event(XDR *x, view_vob_event_t *e) {
  return xdr_u_int(x, &e->number) && view_xdr_obj_uuid(x, &e->id1) &&
         view_xdr_obj_uuid(x, &e->id2) && xdr_int(x, &e->kind1) && xdr_int(x, &e->kind2);
}

template <class R>
bool_t rule_text(XDR *x, R *r) {
  // Shared by the three lookup replies; with XDR_FREE it releases the text only if decoding put it
  // on the heap.
  return view::xdr_capped_string(x, &r->rule_text, VIEW_NAME_MAX, r->rule_cap, &r->rule_heap);
}

}  // namespace

extern "C" {

// --- Extended lookup ---

bool_t xdr_view_lookup_ext_req_t(XDR *xdrs, view_lookup_ext_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         xdr_ks_canon_pname_p_t(xdrs, &rec->pname) && xdr_u_int(xdrs, &rec->text_cap) &&
         xdr_int(xdrs, &rec->want_oid);
}

bool_t xdr_view_lookup_ext_v8_reply_t(XDR *xdrs, view_lookup_ext_v8_reply_t *rec) {
  if (xdrs->x_op == XDR_FREE) return rule_text(xdrs, rec);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // A nonzero status makes the header the whole reply, and decoding leaves the remaining fields as
  // they were.
  return !view_xdr_obj_more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_v8_t(xdrs, &rec->attrs) &&
          xdr_u_int(xdrs, &rec->name_state) && xdr_u_int(xdrs, &rec->rule) &&
          view_xdr_obj_uuid(xdrs, &rec->oid) && rule_text(xdrs, rec));
}

bool_t xdr_view_lookup_ext_reply_t(XDR *xdrs, view_lookup_ext_reply_t *rec) {
  if (xdrs->x_op == XDR_FREE) return rule_text(xdrs, rec);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_obj_more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_t(xdrs, &rec->attrs) &&
          xdr_u_int(xdrs, &rec->name_state) && xdr_u_int(xdrs, &rec->rule) &&
          view_xdr_obj_uuid(xdrs, &rec->oid) && rule_text(xdrs, rec));
}

bool_t xdr_view_lookup_ext_v9plus_reply_t(XDR *xdrs, view_lookup_ext_v9plus_reply_t *rec) {
  if (xdrs->x_op == XDR_FREE) return rule_text(xdrs, rec);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  // The second id and number come after the rule text, so everything before them has the same
  // order as in the plain reply.
  return !view_xdr_obj_more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_t(xdrs, &rec->attrs) &&
          xdr_u_int(xdrs, &rec->name_state) && xdr_u_int(xdrs, &rec->rule) &&
          view_xdr_obj_uuid(xdrs, &rec->oid) && rule_text(xdrs, rec) &&
          view_xdr_obj_uuid(xdrs, &rec->oid2) && xdr_u_int(xdrs, &rec->number2));
}

// --- Finding by id ---

bool_t xdr_view_find_oid_req_t(XDR *xdrs, view_find_oid_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_fhandle_t(xdrs, &rec->dir) &&
         view_xdr_obj_uuid(xdrs, &rec->oid);
}

bool_t xdr_view_find_oid_v8_reply_t(XDR *xdrs, view_find_oid_v8_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_obj_more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_v8_t(xdrs, &rec->attrs) &&
          xdr_u_int(xdrs, &rec->number) && xdr_bool(xdrs, &rec->flag));
}

bool_t xdr_view_find_oid_reply_t(XDR *xdrs, view_find_oid_reply_t *rec) {
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_obj_more(rec->hdr) ||
         (xdr_view_fhandle_t(xdrs, &rec->fhandle) && xdr_view_vstat_t(xdrs, &rec->attrs) &&
          xdr_u_int(xdrs, &rec->number) && xdr_bool(xdrs, &rec->flag));
}

// --- Rule texts, white-outs ---

bool_t xdr_view_spec_rule_format_req_t(XDR *xdrs, view_spec_rule_format_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->n1) &&
         xdr_int(xdrs, &rec->n2) && xdr_int(xdrs, &rec->n3) && xdr_u_int(xdrs, &rec->n4);
}

bool_t xdr_view_white_out_req_t(XDR *xdrs, view_white_out_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_dir_arg_t(xdrs, &rec->arg) &&
         xdr_int(xdrs, &rec->number);
}

bool_t xdr_view_valid_time_get_req_t(XDR *xdrs, view_valid_time_get_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_view_dir_arg_t(xdrs, &rec->arg);
}

// --- Inventories ---

bool_t xdr_view_inventory_req_t(XDR *xdrs, view_inventory_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->start) &&
         view_xdr_obj_uuid(xdrs, &rec->id1) && view_xdr_obj_uuid(xdrs, &rec->id2) &&
         xdr_u_int(xdrs, &rec->number) && xdr_u_int(xdrs, &rec->reply_size);
}

bool_t xdr_view_inventory_reply_t(XDR *xdrs, view_inventory_reply_t *rec) {
  if (xdrs->x_op == XDR_FREE) {
    // Only a buffer that decoding allocated is released; the caller's own stays. Clearing pointer
    // and flag makes a second free do nothing.
    if (rec->buf_heap) {
      std::free(rec->buf);
      rec->buf = nullptr;
      rec->buf_heap = 0;
    }
    return TRUE;
  }
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  if (!view_xdr_obj_more(rec->hdr)) return TRUE;
  // XDR_FREE has returned above, so what is not decoding here is encoding.
  return xdrs->x_op == XDR_DECODE ? inv_decode(xdrs, rec) : inv_encode(xdrs, rec);
}

bool_t xdr_view_inventory_vobs_req_t(XDR *xdrs, view_inventory_vobs_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->start) &&
         xdr_u_int(xdrs, &rec->number) && xdr_u_int(xdrs, &rec->max_count);
}

bool_t xdr_view_inventory_vobs_reply_t(XDR *xdrs, view_inventory_vobs_reply_t *rec) {
  if (xdrs->x_op == XDR_FREE)
    return view::xdr_capped_uuids(xdrs, &rec->count, &rec->ids, rec->ids_cap, &rec->ids_heap);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_obj_more(rec->hdr) ||
         (view::xdr_capped_uuids(xdrs, &rec->count, &rec->ids, rec->ids_cap, &rec->ids_heap) &&
          xdr_u_int(xdrs, &rec->number) && xdr_int(xdrs, &rec->flag));
}

// --- VOB paths ---

bool_t xdr_view_vob_get_path_req_t(XDR *xdrs, view_vob_get_path_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_obj_uuid(xdrs, &rec->vob) &&
         xdr_u_int(xdrs, &rec->host_cap) && xdr_u_int(xdrs, &rec->path_cap);
}

bool_t xdr_view_vob_get_path_reply_t(XDR *xdrs, view_vob_get_path_reply_t *rec) {
  // One chain serves coding and freeing, so both texts are always handled with the same limits and
  // flags. The path is reached only if the host's filter succeeds.
  auto texts = [&] {
    return view::xdr_capped_string(xdrs, &rec->host, kVobHostMax, rec->host_cap,
                                   &rec->host_heap) &&
           view::xdr_capped_string(xdrs, &rec->path, VIEW_STORAGE_PATH_MAX, rec->path_cap,
                                   &rec->path_heap);
  };
  if (xdrs->x_op == XDR_FREE) return texts();
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  return !view_xdr_obj_more(rec->hdr) || texts();
}

bool_t xdr_view_vob_rm_path_req_t(XDR *xdrs, view_vob_rm_path_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_obj_uuid(xdrs, &rec->vob);
}

bool_t xdr_view_vob_recover_object_req_t(XDR *xdrs, view_vob_recover_object_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_obj_uuid(xdrs, &rec->id1) &&
         view_xdr_obj_uuid(xdrs, &rec->id2) && view_xdr_obj_name(xdrs, &rec->name) &&
         xdr_u_int(xdrs, &rec->number);
}

bool_t xdr_view_vob_create_req_t(XDR *xdrs, view_vob_create_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_obj_uuid(xdrs, &rec->vob) &&
         view_xdr_obj_name(xdrs, &rec->name) && xdr_string(xdrs, &rec->path, VIEW_STORAGE_PATH_MAX);
}

// --- Recovery, text mode ---

bool_t xdr_view_recover_req_t(XDR *xdrs, view_recover_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_int(xdrs, &rec->number);
}

bool_t xdr_view_get_text_mode_reply_t(XDR *xdrs, view_get_text_mode_reply_t *rec) {
  // Unlike most replies here, the mode word follows the header whatever the status, so both ends
  // must code it even on failure.
  return xdr_view_hdr_reply_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->mode);
}

// --- VOB events ---

bool_t xdr_view_events_get_vob_req_t(XDR *xdrs, view_events_get_vob_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && view_xdr_obj_uuid(xdrs, &rec->vob) &&
         xdr_u_int(xdrs, &rec->number) && xdr_u_int(xdrs, &rec->count);
}

bool_t xdr_view_events_get_vob_reply_t(XDR *xdrs, view_events_get_vob_reply_t *rec) {
  if (xdrs->x_op == XDR_FREE) {
    if (rec->events_heap) {
      std::free(rec->events);
      rec->events = nullptr;
      rec->events_heap = 0;
    }
    return TRUE;
  }
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  if (!view_xdr_obj_more(rec->hdr)) return TRUE;
  // A failure from here on keeps any array already allocated, with events_heap set, so a later
  // XDR_FREE pass releases it.
  if (!xdr_u_int(xdrs, &rec->number) || !xdr_u_int(xdrs, &rec->count)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    // More entries than the storage holds fail the decode rather than overrun it.
    if (rec->count > rec->events_cap) return FALSE;
    // Storage given by the caller is used as it is; otherwise the array is sized by the count just
    // checked. So events_cap must be set even when events is NULL, and a count of 0 allocates
    // nothing.
    if (rec->events == nullptr && rec->count > 0) {
      rec->events = static_cast<view_vob_event_t *>(
          std::calloc(rec->count, sizeof(view_vob_event_t)));
      if (rec->events == nullptr) return FALSE;
      rec->events_heap = 1;
    }
  }
  for (uint32_t i = 0; i < rec->count; ++i)
    if (!event(xdrs, &rec->events[i])) return FALSE;
  return TRUE;
}

// --- Properties ---

bool_t xdr_view_setprop_req_t(XDR *xdrs, view_setprop_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_int(xdrs, &rec->prop) &&
         xdr_u_int(xdrs, &rec->value);
}

bool_t xdr_view_setprop_reply_t(XDR *xdrs, view_setprop_reply_t *rec) {
  // The reply record is itself a header, so it is passed on directly.
  return xdr_view_hdr_reply_t(xdrs, rec);
}

}  // extern "C"
