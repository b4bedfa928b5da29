// The records of the credentials mapping protocol.
#include <cstdint>

#include "credmap/credmap.h"
#include "ks/ks_xdr.h"
#include "tbs/tbs_xdr.h"

namespace {

// Strings and arrays of no bound in the protocol still travel in one datagram of at most
// 64 KB: a longer string or a count of more entries (each at least 16 bytes) is forged, and is
// refused before the filter allocates for it.
constexpr u_int kDatagramMax = 65536;
// xdr_string measures this limit against the text without its terminator, so a string of exactly
// 65536 characters passes the check and one of 65537 is refused.
constexpr u_int kUnbounded = kDatagramMax;
// 65536 / 16 gives 4096 entries. xdr_array compares the count with this limit before it allocates,
// so a count of 4097 fails at once.
constexpr u_int kMaxEntries = kDatagramMax / 16;

bool_t xid(XDR *xdrs, uint32_t *value) { return xdr_u_int(xdrs, value); }

// Decoding into a null pointer makes xdr_string allocate the text and its terminator, while a
// non-null one is taken as the buffer to fill. Records must therefore be zeroed before they are
// decoded.
bool_t text(XDR *xdrs, char **value, u_int max) { return xdr_string(xdrs, value, max); }

// A reply whose rest travels only with status 0.
bool_t rest_present(const credmap_hdr_reply_t &hdr) { return hdr.status == 0; }

// Element filter that xdr_array runs once for each group. It also serves when freeing, where it
// releases the name of each group before xdr_array releases the array itself.
bool_t user_group(XDR *xdrs, credmap_user_group_t *group) {
  return xdr_credutl_gid_t(xdrs, &group->gid) && text(xdrs, &group->name, kUnbounded);
}

}  // namespace

extern "C" {

// The request filters start with this header. XDR data carries no field names, so the order of the
// calls is the wire format, and the && chain stops at the first field that fails.
bool_t xdr_credmap_hdr_req_t(XDR *xdrs, credmap_hdr_req_t *hdr) {
  return orvex_xdr_int64(xdrs, &hdr->client_id) && xid(xdrs, &hdr->xid);
}

// The status is read before the rest because several reply filters decide by it whether more
// follows. Freeing leaves the status as it was decoded, so it must not be changed in between, or
// those filters would skip memory they allocated.
bool_t xdr_credmap_hdr_reply_t(XDR *xdrs, credmap_hdr_reply_t *hdr) {
  return xid(xdrs, &hdr->xid) && xdr_int(xdrs, &hdr->status);
}

bool_t xdr_credmap_contact_req_t(XDR *xdrs, credmap_contact_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && xdr_u_int(xdrs, &req->version);
}

// The version and attributes travel with every status, so a refusing server still has to send both
// words.
bool_t xdr_credmap_contact_reply_t(XDR *xdrs, credmap_contact_reply_t *reply) {
  return xdr_credmap_hdr_reply_t(xdrs, &reply->hdr) && xdr_u_int(xdrs, &reply->version) &&
         xdr_u_int(xdrs, &reply->attributes);
}

bool_t xdr_credmap_null_req_t(XDR *xdrs, credmap_null_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr);
}

bool_t xdr_credmap_null_reply_t(XDR *xdrs, credmap_null_reply_t *reply) {
  return xdr_credmap_hdr_reply_t(xdrs, &reply->hdr);
}

bool_t xdr_credmap_svr_get_credentials_req_t(XDR *xdrs, credmap_svr_get_credentials_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && text(xdrs, &req->user, CREDMAP_MAX_TEXT);
}

// The credentials follow whatever the status is, unlike in the replies that test rest_present.
// Sender and receiver must agree on this, or the bytes after the header would be misread.
bool_t xdr_credmap_svr_get_credentials_reply_t(XDR *xdrs,
                                               credmap_svr_get_credentials_reply_t *reply) {
  return xdr_credmap_hdr_reply_t(xdrs, &reply->hdr) &&
         xdr_credutl_credentials_t(xdrs, &reply->credentials);
}

bool_t xdr_credmap_lookup_string_credentials_req_t(XDR *xdrs,
                                                   credmap_lookup_string_credentials_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) &&
         xdr_credutl_string_credentials_t(xdrs, &req->strings);
}

// The size goes after the name, as a signed word that is passed on as it came; this filter sets no
// range for it.
bool_t xdr_credmap_lookup_user_sid_req_t(XDR *xdrs, credmap_lookup_user_sid_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && text(xdrs, &req->name, CREDMAP_MAX_TEXT) &&
         xdr_int(xdrs, &req->size);
}

// The SID travels as text, not in its binary form, and also with a failing status. An encoder
// therefore needs a string here even when it has nothing to report.
bool_t xdr_credmap_lookup_user_sid_reply_t(XDR *xdrs, credmap_lookup_user_sid_reply_t *reply) {
  return xdr_credmap_hdr_reply_t(xdrs, &reply->hdr) && text(xdrs, &reply->sid, CREDMAP_MAX_TEXT);
}

bool_t xdr_credmap_lookup_user_sid_credentials_req_t(
    XDR *xdrs, credmap_lookup_user_sid_credentials_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && text(xdrs, &req->name, kUnbounded);
}

// With a failing status the reply ends after the header: success is returned and the user, group
// and list keep the values they had before decoding.
bool_t xdr_credmap_lookup_user_sid_credentials_reply_t(
    XDR *xdrs, credmap_lookup_user_sid_credentials_reply_t *reply) {
  if (!xdr_credmap_hdr_reply_t(xdrs, &reply->hdr)) return FALSE;
  if (!rest_present(reply->hdr)) return TRUE;
  // The count and the array pointer are handled together by xdr_array. Decoding into a null
  // pointer allocates ngroups records; freeing uses the same ngroups to walk them, so the count
  // must stay as decoded.
  return xdr_credutl_user_sid_t(xdrs, &reply->user) &&
         xdr_credutl_group_sid_t(xdrs, &reply->group) &&
         xdr_array(xdrs, reinterpret_cast<char **>(&reply->groups), &reply->ngroups,
                   kMaxEntries, sizeof(credutl_group_sid_t),
                   reinterpret_cast<xdrproc_t>(xdr_credutl_group_sid_t));
}

bool_t xdr_credmap_svr_getpwnam_reply_t(XDR *xdrs, credmap_svr_getpwnam_reply_t *reply) {
  if (!xdr_credmap_hdr_reply_t(xdrs, &reply->hdr)) return FALSE;
  // A nonzero status makes the left side true, so the filter succeeds without touching the entry.
  // Only status 0 brings the passwd record.
  return !rest_present(reply->hdr) || xdr_credutl_passwd_sid_t(xdrs, &reply->entry);
}

bool_t xdr_credmap_svr_getpwuid_req_t(XDR *xdrs, credmap_svr_getpwuid_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && xdr_credutl_uid_t(xdrs, &req->uid);
}

bool_t xdr_credmap_svr_getpwsid_req_t(XDR *xdrs, credmap_svr_getpwsid_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && xdr_credutl_sid_t(xdrs, &req->sid);
}

bool_t xdr_credmap_svr_getgrnam_reply_t(XDR *xdrs, credmap_svr_getgrnam_reply_t *reply) {
  if (!xdr_credmap_hdr_reply_t(xdrs, &reply->hdr)) return FALSE;
  // Same rule as for the passwd reply: the group entry is present only with status 0.
  return !rest_present(reply->hdr) || xdr_credutl_group_sid_t(xdrs, &reply->entry);
}

bool_t xdr_credmap_svr_getgrgid_req_t(XDR *xdrs, credmap_svr_getgrgid_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && xdr_credutl_gid_t(xdrs, &req->gid);
}

// The capabilities word stands before the credentials and must stay there, since the receiver
// reads the fields strictly in this order.
bool_t xdr_credmap_lookup_credentials_req_t(XDR *xdrs, credmap_lookup_credentials_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && xdr_u_int(xdrs, &req->capabilities) &&
         xdr_credutl_credentials_t(xdrs, &req->credentials);
}

// The string credentials are sent with every status, whereas the SID variant of this reply leaves
// its credentials out on failure.
bool_t xdr_credmap_lookup_credentials_reply_t(XDR *xdrs,
                                              credmap_lookup_credentials_reply_t *reply) {
  return xdr_credmap_hdr_reply_t(xdrs, &reply->hdr) &&
         xdr_credutl_string_credentials_t(xdrs, &reply->strings);
}

bool_t xdr_credmap_lookup_string_credentials_sid_req_t(
    XDR *xdrs, credmap_lookup_string_credentials_sid_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && xdr_u_int(xdrs, &req->capabilities) &&
         xdr_credutl_string_credentials_t(xdrs, &req->strings);
}

bool_t xdr_credmap_lookup_string_credentials_sid_reply_t(
    XDR *xdrs, credmap_lookup_string_credentials_sid_reply_t *reply) {
  if (!xdr_credmap_hdr_reply_t(xdrs, &reply->hdr)) return FALSE;
  // After a failure the sids field is not filled, so callers have to look at the status before
  // using it.
  return !rest_present(reply->hdr) || xdr_credutl_sid_credentials_t(xdrs, &reply->sids);
}

bool_t xdr_credmap_lookup_sid_credentials_req_t(XDR *xdrs,
                                                credmap_lookup_sid_credentials_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && xdr_u_int(xdrs, &req->capabilities) &&
         xdr_credutl_sid_credentials_t(xdrs, &req->sids);
}

bool_t xdr_credmap_lookup_user_credentials_req_t(XDR *xdrs,
                                                 credmap_lookup_user_credentials_req_t *req) {
  return xdr_credmap_hdr_req_t(xdrs, &req->hdr) && text(xdrs, &req->user, kUnbounded);
}

// On success the order is user name, uid, gid, then the groups with their names. The array takes
// at most 4096 groups, each handled by user_group.
bool_t xdr_credmap_lookup_user_credentials_reply_t(
    XDR *xdrs, credmap_lookup_user_credentials_reply_t *reply) {
  if (!xdr_credmap_hdr_reply_t(xdrs, &reply->hdr)) return FALSE;
  if (!rest_present(reply->hdr)) return TRUE;
  return text(xdrs, &reply->user, kUnbounded) && xdr_credutl_uid_t(xdrs, &reply->uid) &&
         xdr_credutl_gid_t(xdrs, &reply->gid) &&
         xdr_array(xdrs, reinterpret_cast<char **>(&reply->groups), &reply->ngroups,
                   kMaxEntries, sizeof(credmap_user_group_t),
                   reinterpret_cast<xdrproc_t>(user_group));
}

}  // extern "C"
