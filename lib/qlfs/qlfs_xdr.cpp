// The wire records of the file copy control protocol.
#include "qlfs/qlfs.h"

#include "tbs/tbs_xdr.h"

// Translates the control records between their structs and the XDR wire form, with one function
// per record for encoding and decoding, as the stream's x_op says. Requests begin with the request
// header and replies with the reply header. The order of the chained calls is the order on the
// wire, and the chain stops at the first call that fails.
bool_t xdr_qlfs_hdr_req_t(XDR *xdrs, qlfs_hdr_req_t *hdr) {
  return orvex_xdr_int64(xdrs, &hdr->client_id) && xdr_u_int(xdrs, &hdr->xid);
}

bool_t xdr_qlfs_hdr_reply_t(XDR *xdrs, qlfs_hdr_reply_t *hdr) {
  return xdr_u_int(xdrs, &hdr->xid) && xdr_int(xdrs, &hdr->status);
}

bool_t xdr_qlfs_null_req_t(XDR *xdrs, qlfs_null_req_t *req) {
  return xdr_qlfs_hdr_req_t(xdrs, &req->hdr);
}

bool_t xdr_qlfs_null_reply_t(XDR *xdrs, qlfs_null_reply_t *reply) {
  return xdr_qlfs_hdr_reply_t(xdrs, &reply->hdr);
}

bool_t xdr_qlfs_contact_req_t(XDR *xdrs, qlfs_contact_req_t *req) {
  return xdr_qlfs_hdr_req_t(xdrs, &req->hdr) && xdr_u_int(xdrs, &req->version) &&
         xdr_tbs_uuid_t(xdrs, &req->uuid, 0);
}

// The version is handled first because it decides what follows: a version 1 reply carries no
// attribute, so decoding sets it to 0 and encoding leaves it out.
bool_t xdr_qlfs_contact_reply_t(XDR *xdrs, qlfs_contact_reply_t *reply) {
  if (!xdr_qlfs_hdr_reply_t(xdrs, &reply->hdr) || !xdr_u_int(xdrs, &reply->version))
    return FALSE;
  if (reply->version == 1) {
    if (xdrs->x_op == XDR_DECODE) reply->attribute = 0;
    return TRUE;
  }
  return xdr_u_int(xdrs, &reply->attribute);
}

bool_t xdr_qlfs_retrieve_req_t(XDR *xdrs, qlfs_retrieve_req_t *req) {
  return xdr_qlfs_hdr_req_t(xdrs, &req->hdr) && xdr_ks_canon_pname_p_t(xdrs, &req->pname);
}

// File data follows only a header status of 0. With a status of 5, say, the record ends after the
// header and decoding leaves fstat untouched.
bool_t xdr_qlfs_retrieve_reply_t(XDR *xdrs, qlfs_retrieve_reply_t *reply) {
  if (!xdr_qlfs_hdr_reply_t(xdrs, &reply->hdr)) return FALSE;
  return reply->hdr.status != 0 || xdr_tbs_fstat_db_t(xdrs, &reply->fstat, 0);
}

bool_t xdr_qlfs_store_req_t(XDR *xdrs, qlfs_store_req_t *req) {
  return xdr_qlfs_hdr_req_t(xdrs, &req->hdr) && xdr_ks_canon_pname_p_t(xdrs, &req->pname) &&
         xdr_tbs_fstat_db_t(xdrs, &req->fstat, 0);
}

bool_t xdr_qlfs_store_reply_t(XDR *xdrs, qlfs_store_reply_t *reply) {
  return xdr_qlfs_hdr_reply_t(xdrs, &reply->hdr);
}

bool_t xdr_qlfs_get_fstat_req_t(XDR *xdrs, qlfs_get_fstat_req_t *req) {
  return xdr_qlfs_hdr_req_t(xdrs, &req->hdr) && xdr_int(xdrs, &req->flag) &&
         xdr_ks_canon_pname_p_t(xdrs, &req->pname);
}

bool_t xdr_qlfs_get_fstat_reply_t(XDR *xdrs, qlfs_get_fstat_reply_t *reply) {
  if (!xdr_qlfs_hdr_reply_t(xdrs, &reply->hdr)) return FALSE;
  return reply->hdr.status != 0 || xdr_tbs_fstat_db_t(xdrs, &reply->fstat, 0);
}
