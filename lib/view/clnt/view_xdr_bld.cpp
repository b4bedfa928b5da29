// Filters of the build-session and derived-object records.
#include "view/clnt/view_xdr_bld.h"

#include "view_xdr_priv.h"

namespace {

// Moves build-session and derived-object records to and from XDR. One filter per record serves
// encoding, decoding and freeing, chosen by the stream's x_op. The order of the chained calls is
// the wire order, so swapping two of them breaks peers that keep the old order. A reply's body
// follows its header only when the status is zero. A failing step ends the chain with FALSE,
// except in the session-free request, which can fall back on its header.
bool_t view_xdr_bld_uuid(XDR *x, tbs_uuid_t *u) { return xdr_tbs_uuid_t(x, u, 0); }
bool view_xdr_bld_more(const view_hdr_reply_t &h) { return h.status == 0; }

bool_t u32(XDR *x, uint32_t *v) { return xdr_u_int(x, v); }
bool_t i32(XDR *x, int32_t *v) { return xdr_int(x, v); }
// Drops the third argument of xdr_tbs_uuid_t so that the filter has the two-argument shape
// view::xdr_list takes as a template argument.
bool_t uuid_elem(XDR *x, tbs_uuid_t *u) { return view_xdr_bld_uuid(x, u); }

}  // namespace

extern "C" {

bool_t xdr_view_bld_session_flags_req_t(XDR *xdrs, view_bld_session_flags_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_timeval(xdrs, &rec->ref_time) &&
         u32(xdrs, &rec->flags);
}

bool_t xdr_view_bld_session_req_t(XDR *xdrs, view_bld_session_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && xdr_timeval(xdrs, &rec->ref_time);
}

bool_t xdr_view_bld_session_reply_t(XDR *xdrs, view_bld_session_reply_t *rec) {
  // Freeing returns before the status is read, so this filter releases nothing the record points
  // to.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_view_hdr_reply_t(xdrs, &rec->hdr) &&
         (!view_xdr_bld_more(rec->hdr) || xdr_view_build_session_t(xdrs, &rec->session));
}

bool_t xdr_view_bld_session_free_req_t(XDR *xdrs, view_bld_session_free_req_t *rec) {
  if (!xdr_view_hdr_req_t(xdrs, &rec->hdr)) return FALSE;
  if (xdr_view_build_session_t(xdrs, &rec->session)) return TRUE;
  // A request without its body still names the session in its header.
  if (xdrs->x_op != XDR_DECODE) return FALSE;
  // Only the number is recovered here; the other session fields must not be relied on after this
  // path.
  rec->session.number = rec->hdr.bhandle.word1;
  return TRUE;
}

bool_t xdr_view_bld_get_ref_time_reply_t(XDR *xdrs, view_bld_get_ref_time_reply_t *rec) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return xdr_view_hdr_reply_t(xdrs, &rec->hdr) &&
         (!view_xdr_bld_more(rec->hdr) || xdr_timeval(xdrs, &rec->ref_time));
}

bool_t xdr_view_dos_to_unshareable_req_t(XDR *xdrs, view_dos_to_unshareable_req_t *rec) {
  if (xdrs->x_op != XDR_FREE && !(xdr_view_hdr_req_t(xdrs, &rec->hdr) && u32(xdrs, &rec->count)))
    return FALSE;
  // The list works on a copy, so rec->count keeps the value from the header part for the
  // comparison below. A count of 3 followed by a list of 2 leaves n at 2 and the request is
  // refused. When freeing, the copy tells the list how many elements there are.
  uint32_t n = rec->count;
  if (!view::xdr_list<uint32_t, u32>(xdrs, &n, &rec->numbers, VIEW_DOS_LIST_MAX)) return FALSE;
  // The two counts must agree, or the array would be read past its end.
  return xdrs->x_op == XDR_FREE || n == rec->count;
}

bool_t xdr_view_get_dos_req_t(XDR *xdrs, view_get_dos_req_t *rec) {
  return xdr_view_hdr_req_t(xdrs, &rec->hdr) && u32(xdrs, &rec->start) && i32(xdrs, &rec->kind) &&
         view_xdr_bld_uuid(xdrs, &rec->oid) && u32(xdrs, &rec->number);
}

// For a decode the caller must set capacity beforehand; with a capacity of 0 only a count of 0
// passes.
bool_t xdr_view_get_dos_reply_t(XDR *xdrs, view_get_dos_reply_t *rec) {
  // The caller's arrays bound what a decode takes; encoding is bounded by the list limit.
  const uint32_t max = xdrs->x_op == XDR_DECODE ? rec->capacity : VIEW_DOS_LIST_MAX;
  // The arrays are released whatever the status says, and the header is skipped.
  if (xdrs->x_op == XDR_FREE)
    return view::xdr_list<tbs_uuid_t, uuid_elem>(xdrs, &rec->oids_count, &rec->oids, max) &&
           view::xdr_list<uint32_t, u32>(xdrs, &rec->first_count, &rec->first, max) &&
           view::xdr_list<uint32_t, u32>(xdrs, &rec->second_count, &rec->second, max);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  if (!view_xdr_bld_more(rec->hdr)) return TRUE;
  if (!u32(xdrs, &rec->count)) return FALSE;
  // A count above what the caller's arrays hold is refused before any array is read.
  if (xdrs->x_op == XDR_DECODE && rec->count > max) return FALSE;
  // Each array travels with its own length, apart from rec->count, so index each one by its own
  // count field.
  return view::xdr_list<tbs_uuid_t, uuid_elem>(xdrs, &rec->oids_count, &rec->oids, max) &&
         view::xdr_list<uint32_t, u32>(xdrs, &rec->first_count, &rec->first, max) &&
         view::xdr_list<uint32_t, u32>(xdrs, &rec->second_count, &rec->second, max) &&
         u32(xdrs, &rec->next) && i32(xdrs, &rec->flag);
}

bool_t xdr_view_dos_found_req_t(XDR *xdrs, view_dos_found_req_t *rec) {
  if (xdrs->x_op != XDR_FREE && !(xdr_view_hdr_req_t(xdrs, &rec->hdr) && u32(xdrs, &rec->count)))
    return FALSE;
  uint32_t n = rec->count;
  if (!view::xdr_list<tbs_uuid_t, uuid_elem>(xdrs, &n, &rec->oids, VIEW_DOS_LIST_MAX)) return FALSE;
  return xdrs->x_op == XDR_FREE || n == rec->count;
}

bool_t xdr_view_dos_found_reply_t(XDR *xdrs, view_dos_found_reply_t *rec) {
  // Freeing needs only flags_count and flags; neither the header nor rec->count is consulted.
  if (xdrs->x_op == XDR_FREE)
    return view::xdr_list<int32_t, i32>(xdrs, &rec->flags_count, &rec->flags, VIEW_DOS_LIST_MAX);
  if (!xdr_view_hdr_reply_t(xdrs, &rec->hdr)) return FALSE;
  if (!view_xdr_bld_more(rec->hdr)) return TRUE;
  return u32(xdrs, &rec->count) &&
         view::xdr_list<int32_t, i32>(xdrs, &rec->flags_count, &rec->flags, VIEW_DOS_LIST_MAX);
}

}  // extern "C"
