// The promote protocol's client: the handle (broker lookup, contact with its retries while the
// server starts), the copy of a derived object and the exit.
#include <cerrno>
#include <cstring>

#include "brokd/brokd_find.h"
#include "credmap/credmap_auth.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "vob/version/promote.h"

namespace {

constexpr char kPromoteClntFacility[] = "promote/clnt";
constexpr char kServerName[] = "promote_server";
// The contact call gets this short timeout and the copy and exit calls get the hour in
// kCallSeconds. Four contact calls that all time out take about 60 seconds, besides the time spent
// connecting.
constexpr int kContactSeconds = 15;
constexpr int kCallSeconds = 3600;
constexpr int kContactAttempts = 4;

// Indexes of the protocol's table.
constexpr int kMsgWrongServer = 23;
// These values are row positions in kPromoteMsgsRows, not catalogue ids: row 24 carries id 26.
// Moving a row there without changing these constants would print the wrong text with arguments
// that may not fit its conversions.
constexpr int kMsgNoContact = 24;
constexpr int kMsgSeeLogs = 25;
constexpr int kMsgTimedOut = 26;
constexpr int kMsgOpFailed = 35;

const imsg_msg_table_t *promote_clnt_table() { return _promote_vob_msg_table_adr(); }

// clnt_call takes filters as the generic xdrproc_t, while each filter here is declared with its
// own record type, so the pointer has to be cast.
template <class F>
xdrproc_t promote_clnt_fn(F *f) {
  return reinterpret_cast<xdrproc_t>(f);
}

void promote_clnt_destroy_client(CLIENT **client) {
  if (*client == nullptr) return;
  // clnt_destroy leaves the authentication alone, so it is destroyed first, while the client still
  // holds the pointer to it.
  if ((*client)->cl_auth != nullptr) auth_destroy((*client)->cl_auth);
  (*client)->cl_auth = nullptr;
  clnt_destroy(*client);  // the client owns its socket
  *client = nullptr;
}

promote_hdr_req_t promote_clnt_next_header(promote_handle_t *h) {
  promote_hdr_req_t hdr{};
  hdr.client_id = 0;
  // The handle starts zeroed, so the first contact carries xid 0 and a retry carries 1. Each
  // request must take its header from here, because promote_clnt_call uses the number to match the
  // reply to its request.
  hdr.xid = h->xid++;
  return hdr;
}

// A call whose reply names another transaction counts as failed.
clnt_stat promote_clnt_call(promote_handle_t *h, uint32_t proc, xdrproc_t req_f, void *req,
                            xdrproc_t rep_f, void *rep, uint32_t xid,
                            const promote_hdr_reply_t *hdr) {
  const clnt_stat st = clnt_call(h->client, proc, req_f, static_cast<caddr_t>(req), rep_f,
                                 static_cast<caddr_t>(rep), h->timeout);
  // hdr points into the reply record, so it holds the server's xid only once clnt_call has decoded
  // the reply; that is why the status is tested first. A mismatch becomes a decoding error, which
  // server_not_ready does not accept, so contact gives up instead of retrying.
  if (st == RPC_SUCCESS && hdr->xid != xid) return RPC_CANTDECODERES;
  return st;
}

// The call timed out, or could not send or receive because the connection was reset: the
// server may still be starting.
bool server_not_ready(CLIENT *client, clnt_stat st) {
  if (st == RPC_TIMEDOUT) return true;
  // Other failures are final. For these two the client's saved error must still be read, so the
  // client may be destroyed only after this check.
  if (st != RPC_CANTSEND && st != RPC_CANTRECV) return false;
  rpc_err err{};
  clnt_geterr(client, &err);
  return err.re_errno == ECONNRESET;
}

char *promote_clnt_copy_text(const char *text) {
  const size_t n = std::strlen(text) + 1;
  char *out = static_cast<char *>(stg_malloc(n));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}

// Takes a handle in any state of construction: host and client may still be null when
// promote_get_handle fails. The null test comes before pfm_inhibit so that every inhibit meets its
// enable.
void promote_clnt_release(promote_handle_t *h) {
  if (h == nullptr) return;
  pfm_inhibit();
  stg_free(h->host);
  promote_clnt_destroy_client(&h->client);
  stg_free(h);
  pfm_enable();
}

// The contact: 0 with a contacted client, else the status after its messages.
tbs_status_t contact(promote_handle_t *h, const char *host, const tbs_uuid_t *view_uuid,
                     const char *view_stg) {
  const brokd_rpc_trait_t trait{PROMOTE_PROGRAM, PROMOTE_VERSION, BROKD_PROTO_TCP};
  // Adds the general "unable to contact" message and hands the status back, so each refusal below
  // can report and return in one statement.
  auto no_contact = [&](tbs_status_t st) {
    imsg_print_shared(IMSG_KIND_ERROR, kPromoteClntFacility, promote_clnt_table(), kMsgNoContact,
                      host, view_stg);
    return st;
  };
  // Each attempt looks the server up and connects again, since the previous client has been
  // destroyed. Only a failure that server_not_ready accepts reaches the next round.
  for (int attempt = 0; attempt < kContactAttempts; ++attempt) {
    brokd_server_conn_t conn{};
    // Zero would be a valid descriptor, so -1 marks the socket as not yet open.
    conn.socket = -1;
    conn.tcp = 1;
    const int found = brokd_connect_to_server(host, &trait, &conn, view_uuid, view_stg,
                                              kServerName);
    // The lookup's own status goes up unchanged and without a message from here. h->client is null
    // at this point, from the zeroed handle or from the previous round's destroy.
    if (found != 0) return found;
    h->client = conn.client;
    h->timeout = {kContactSeconds, 0};
    // The client's initial authentication is destroyed before it is replaced, otherwise the
    // pointer to it would be lost.
    if (h->client->cl_auth != nullptr) auth_destroy(h->client->cl_auth);
    h->client->cl_auth = credmap_authunix_create_nobody();
    promote_contact_req_t q{promote_clnt_next_header(h), PROMOTE_PROTOCOL};
    promote_contact_reply_t p{};
    const clnt_stat st =
        promote_clnt_call(h, PROMOTE_PROC_CONTACT, promote_clnt_fn(xdr_promote_contact_req_t), &q,
                          promote_clnt_fn(xdr_promote_contact_reply_t), &p, q.hdr.xid, &p.hdr);
    if (st == RPC_SUCCESS) {
      // An answer from the server ends the attempts, even a refusal. h->client stays set in that
      // case and promote_get_handle releases it with the handle.
      if (p.hdr.status != 0) return no_contact(p.hdr.status);
      if (p.protocol != PROMOTE_PROTOCOL) return no_contact(TBS_ST_VERSION_MISMATCH);
      // The broker may lead to a server that serves another view. The uuid in the reply is
      // compared with the requested one, and a mismatch prints two messages: the uuid found, then
      // the general one.
      if (!tbs_uuid_eq(&p.view_uuid, view_uuid)) {
        char text[64];
        imsg_print_shared(IMSG_KIND_ERROR, kPromoteClntFacility, promote_clnt_table(),
                          kMsgWrongServer, tbs_uuid_to_str(&p.view_uuid, text));
        return no_contact(TBS_ST_ERROR);
      }
      return 0;
    }
    if (!server_not_ready(h->client, st)) {
      ks_clnt_perror(h->client, "promote_contact call failed");
      return no_contact(TBS_ST_ERROR);
    }
    promote_clnt_destroy_client(&h->client);
  }
  imsg_print_shared(IMSG_KIND_ERROR, kPromoteClntFacility, promote_clnt_table(), kMsgTimedOut, host,
                    view_stg);
  imsg_print_shared(IMSG_KIND_ERROR, kPromoteClntFacility, promote_clnt_table(), kMsgSeeLogs, host);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t promote_get_handle(const char *host, const tbs_uuid_t *view_uuid,
                                const char *view_stg, promote_handle_t **handle) {
  if (handle == nullptr) return TBS_ST_ERROR;
  *handle = nullptr;
  if (host == nullptr || view_uuid == nullptr || view_stg == nullptr) return TBS_ST_ERROR;
  pfm_inhibit();
  // The handle is cleared at once because the release path reads host and client, and because the
  // xid count starts from zero. pfm_enable runs before the null test so that a failed allocation
  // also leaves the pair balanced.
  auto *h = static_cast<promote_handle_t *>(stg_malloc(sizeof(promote_handle_t)));
  if (h != nullptr) std::memset(h, 0, sizeof *h);
  pfm_enable();
  if (h == nullptr) return TBS_ST_ERROR;
  tbs_status_t st = contact(h, host, view_uuid, view_stg);
  if (st == 0) {
    // The contact is over, so later calls get the long limit; a copy can take far more than 15
    // seconds.
    h->timeout = {kCallSeconds, 0};
    h->host = promote_clnt_copy_text(host);
    if (h->host == nullptr) st = TBS_ST_ERROR;
  }
  // The caller sees a handle only when contact and host copy have both succeeded; otherwise
  // everything built so far is released and *handle stays null.
  if (st != 0) {
    promote_clnt_release(h);
    return st;
  }
  *handle = h;
  return 0;
}

tbs_status_t promote_copy_do(promote_handle_t *handle, const char *src, const char *vob_host,
                             const char *vob_stg, const tbs_uuid_t *replica, const char *dst) {
  if (handle == nullptr || handle->client == nullptr || src == nullptr || vob_host == nullptr ||
      vob_stg == nullptr || replica == nullptr || dst == nullptr)
    return TBS_ST_ERROR;
  promote_copy_do_req_t q{};
  q.hdr = promote_clnt_next_header(handle);
  // The record's fields are plain char pointers because the same filters also decode, hence the
  // casts. The strings are borrowed from the caller for the duration of the call.
  q.src_pname = const_cast<char *>(src);
  q.vob_host = const_cast<char *>(vob_host);
  q.vob_stg_pname = const_cast<char *>(vob_stg);
  q.replica_uuid = *replica;
  q.dst_pname = const_cast<char *>(dst);
  promote_null_reply_t p{};
  const clnt_stat st =
      promote_clnt_call(handle, PROMOTE_PROC_COPY_DO, promote_clnt_fn(xdr_promote_copy_do_req_t),
                        &q, promote_clnt_fn(xdr_promote_null_reply_t), &p, q.hdr.xid, &p);
  // Every RPC failure, not just an expired timeout, is returned as TBS_ST_TIMED_OUT. A failure
  // reported by the server itself arrives in p.status instead and is returned as it is.
  if (st != RPC_SUCCESS) {
    ks_clnt_perror(handle->client, "promote_copy_do call failed");
    return TBS_ST_TIMED_OUT;
  }
  if (p.status != 0)
    imsg_print_shared(IMSG_KIND_ERROR, kPromoteClntFacility, promote_clnt_table(), kMsgOpFailed,
                      "copy DO", handle->host != nullptr ? handle->host : "");
  return p.status;
}

// The request and reply consist of the header alone, so q and p serve as both record and header.
// The handle and its client remain allocated, and the caller still has to pass them to
// promote_free_handle.
tbs_status_t promote_exit(promote_handle_t *handle) {
  if (handle == nullptr || handle->client == nullptr) return TBS_ST_ERROR;
  promote_null_req_t q = promote_clnt_next_header(handle);
  promote_null_reply_t p{};
  const clnt_stat st =
      promote_clnt_call(handle, PROMOTE_PROC_EXIT, promote_clnt_fn(xdr_promote_null_req_t), &q,
                        promote_clnt_fn(xdr_promote_null_reply_t), &p, q.xid, &p);
  if (st != RPC_SUCCESS) {
    ks_clnt_perror(handle->client, "promote_exit call failed");
    return TBS_ST_TIMED_OUT;
  }
  return 0;
}

// Sends nothing to the server: a caller who wants it to exit calls promote_exit first, while the
// client still exists. Null is accepted.
void promote_free_handle(promote_handle_t *handle) { promote_clnt_release(handle); }

}  // extern "C"
