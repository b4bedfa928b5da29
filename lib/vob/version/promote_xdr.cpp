// Filters of the promote protocol's records.  The 64-bit client id travels as one XDR int.
#include "vob/version/promote.h"

#include "ks/ks_xdr.h"
#include "tbs/tbs_xdr.h"

namespace {

bool_t pname(XDR *x, char **text) { return xdr_ks_canon_pname_p_t(x, text); }

}  // namespace

extern "C" {

// The order of the fields is the wire order, and one filter serves encoding, decoding and freeing,
// so client and server must change together. The && chain stops at the first field that fails.
bool_t xdr_promote_hdr_req_t(XDR *xdrs, promote_hdr_req_t *rec) {
  return orvex_xdr_int64(xdrs, &rec->client_id) && xdr_u_int(xdrs, &rec->xid);
}

// The xid comes first so that the client can match the reply to its request.
bool_t xdr_promote_hdr_reply_t(XDR *xdrs, promote_hdr_reply_t *rec) {
  return xdr_u_int(xdrs, &rec->xid) && xdr_int(xdrs, &rec->status);
}

bool_t xdr_promote_null_req_t(XDR *xdrs, promote_null_req_t *rec) {
  return xdr_promote_hdr_req_t(xdrs, rec);
}

bool_t xdr_promote_null_reply_t(XDR *xdrs, promote_null_reply_t *rec) {
  return xdr_promote_hdr_reply_t(xdrs, rec);
}

bool_t xdr_promote_contact_req_t(XDR *xdrs, promote_contact_req_t *rec) {
  return xdr_promote_hdr_req_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->protocol);
}

bool_t xdr_promote_contact_reply_t(XDR *xdrs, promote_contact_reply_t *rec) {
  return xdr_promote_hdr_reply_t(xdrs, &rec->hdr) && xdr_u_int(xdrs, &rec->protocol) &&
         xdr_tbs_uuid_t(xdrs, &rec->view_uuid, 0);
}

bool_t xdr_promote_copy_do_req_t(XDR *xdrs, promote_copy_do_req_t *rec) {
  // xdr_string refuses a host name longer than PROMOTE_HOST_MAX. The call then fails while
  // encoding, and promote_copy_do returns its RPC failure status.
  return xdr_promote_hdr_req_t(xdrs, &rec->hdr) && pname(xdrs, &rec->src_pname) &&
         xdr_string(xdrs, &rec->vob_host, PROMOTE_HOST_MAX) &&
         pname(xdrs, &rec->vob_stg_pname) && xdr_tbs_uuid_t(xdrs, &rec->replica_uuid, 0) &&
         pname(xdrs, &rec->dst_pname);
}

}  // extern "C"
