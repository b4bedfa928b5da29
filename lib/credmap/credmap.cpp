// Credentials mapping client: the handle (found through the host's location broker and
// contacted with up to four attempts while the server starts) and one stub per procedure.
#include "credmap/credmap.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "brokd/brokd_find.h"
#include "credmap/credmap_auth.h"
#include "ks/imsg.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

#ifndef IDMAPPER_VERSION
#define IDMAPPER_VERSION "1.0"
#endif

// State of one client connection: credmap_get_handle makes it and credmap_free_handle releases it.
// contact fills the connection, time-out, client id, version and attributes. After that
// next_header stamps requests from client_id and xid, call sends them with timeout, and refuses
// and credmap_get_attribute read attributes. The structure carries no lock, so calls that share a
// handle have to be made one at a time.
struct credmap_handle {
  timeval timeout;
  brokd_server_conn_t conn;
  int64_t client_id;
  uint32_t xid;
  uint32_t version;
  uint32_t attributes;
};

namespace {

constexpr char kCredmapSubsystem[] = "credmap/clnt";
constexpr char kServerName[] = "credmap_server";
// With kCallSeconds this bounds the wait for contact replies: four attempts that all time out take
// 4 x 15 = 60 seconds, plus the time spent connecting.
constexpr int kAttempts = 4;
constexpr int kCallSeconds = 15;
constexpr int kUdpWaitSeconds = 3;
// Includes the terminating NUL, so a kept text has at most 1023 bytes.
constexpr int kEntryTextSize = 1024;

// Numbers of messages in credmap_table(), except kCommonInvalidArguments, which is looked up in
// the tbs table.
constexpr int kMsgContactFailed = 14;
constexpr int kCredmapMsgSeeLogs = 15;
constexpr int kMsgTimedOut = 16;
constexpr int kMsgSidType = 18;
constexpr int kCommonInvalidArguments = 39;

// Sent by procedures 21 to 23; 0 until this process has made its first handle.
uint32_t capabilities = 0;

// The texts of the last password or group entry.
char entry_user[kEntryTextSize];
// Written by both copy_passwd and copy_group, so a group lookup replaces the group name that an
// earlier passwd entry still points to.
char entry_group[kEntryTextSize];
char entry_gecos[kEntryTextSize];
char entry_home[kEntryTextSize];

const imsg_msg_table_t *credmap_table() { return _credmap_credmap_msg_table_adr(); }

// Tears down the connection (authentication, client, socket) under inhibition so that an
// interrupt cannot leave half of it.  The broker's client owns its socket and closes it: the
// number is free again from then on, and closing it a second time would close whatever another
// thread opened meanwhile (a server's accepted connection, another client's socket).
void drop_connection(credmap_handle_t *h) {
  pfm_inhibit();
  // The authentication goes first because it is reached through the client, and clnt_destroy does
  // not release it. Setting the socket to -1 afterwards makes the close below skip the number that
  // the client has already closed.
  if (h->conn.client) {
    if (h->conn.client->cl_auth) auth_destroy(h->conn.client->cl_auth);
    h->conn.client->cl_auth = nullptr;
    clnt_destroy(h->conn.client);
    h->conn.client = nullptr;
    h->conn.socket = -1;
  }
  // Reached with an open socket when a connection got its socket but no client. Since both fields
  // end up cleared, a second call does nothing, and contact can connect again with the same
  // handle.
  if (h->conn.socket != -1) close(h->conn.socket);
  h->conn.socket = -1;
  pfm_enable();
}

// Deleter for the unique_ptr in credmap_get_handle: an early return there also closes whatever
// connection contact left in the handle.
struct HandleFree {
  void operator()(credmap_handle_t *h) const { credmap_free_handle(h); }
};

// The number is taken and then advanced, so no two successive requests of a handle share an xid.
// Contact attempts count too: if the first two time out with xids 0 and 1, the third sends 2.
// client_id must be set before this is called.
credmap_hdr_req_t next_header(credmap_handle_t *h) { return {h->client_id, h->xid++}; }

// Calls `proc` through the handle with its time-out.  A failed call gives back what the reply
// decoded before the fault (names, lists), so that no server can make a stub leak.
clnt_stat call(credmap_handle_t *h, uint32_t proc, xdrproc_t in, void *req, xdrproc_t out,
               void *reply) {
  // The reply has to start out zeroed, as the stubs do with reply{}: the decoder allocates where
  // it finds a null pointer, and the xdr_free after a failure walks the same pointers.
  const clnt_stat stat = clnt_call(h->conn.client, proc, in, static_cast<caddr_t>(req), out,
                                   static_cast<caddr_t>(reply), h->timeout);
  if (stat != RPC_SUCCESS) xdr_free(out, reply);
  return stat;
}

// The failure of a stub's call: 1007 silently for a missing procedure (unless `always_report`),
// otherwise the RPC error after "<stub> call failed" and 1004.
int call_failed(credmap_handle_t *h, clnt_stat stat, const char *stub, bool always_report) {
  // Callers that pass false can treat the quiet status as an older server lacking the procedure.
  // The two that pass true, credmap_svr_get_credentials and credmap_lookup_string_credentials,
  // print the error and give the general failure status instead.
  if (stat == RPC_PROCUNAVAIL && !always_report) return CREDMAP_STATUS_NO_PROCEDURE;
  // Ample for the stub names passed in: the longest, credmap_lookup_string_credentials_sid, gives
  // 37 + 12 = 49 characters, and snprintf would cut a longer one.
  char text[128];
  std::snprintf(text, sizeof text, "%s call failed", stub);
  ks_clnt_perror(h->conn.client, text);
  return CREDMAP_STATUS_CALL_FAILED;
}

// A SID the server cannot take: message 18 and 1002, without a call.
bool refuses(const credmap_handle_t *h, const credutl_sid_t &sid) {
  // The attributes are those the server gave in its contact reply, so the decision needs no
  // traffic. SIDs of other types pass whatever the attributes say.
  if (sid.type != CREDUTL_SID_TYPE_NT || (h->attributes & CREDMAP_ATTR_SID_TYPE_NT)) return false;
  imsg_print_shared(IMSG_KIND_ERROR, kCredmapSubsystem, credmap_table(), kMsgSidType, "NT");
  return true;
}

// Both branches run the XDR filter in its freeing mode over the reply. The second one serves a
// null handle or one without a client, so results can still be released when there is no
// connection to go through.
void free_reply(credmap_handle_t *h, xdrproc_t proc, void *reply) {
  if (h && h->conn.client)
    clnt_freeres(h->conn.client, proc, static_cast<caddr_t>(reply));
  else
    xdr_free(proc, static_cast<char *>(reply));
}

// Copies a text into one of the static entry buffers, cutting it at 1023 bytes and turning a null
// pointer into an empty string, so callers find a terminated text in every name field.
const char *keep(char *buffer, const char *text) {
  std::snprintf(buffer, kEntryTextSize, "%s", text ? text : "");
  return buffer;
}

// The numbers and SIDs are copied by value, but the four texts point into the static buffers. They
// stay valid until the next successful passwd lookup through any handle, and the group name only
// until the next passwd or group lookup that succeeds.
void copy_passwd(const credutl_passwd_sid_t &from, credutl_passwd_sid_t *to) {
  to->user.name = const_cast<char *>(keep(entry_user, from.user.name));
  to->user.uid = from.user.uid;
  to->user.sid = from.user.sid;
  to->group.name = const_cast<char *>(keep(entry_group, from.group.name));
  to->group.gid = from.group.gid;
  to->group.sid = from.group.sid;
  to->gecos = const_cast<char *>(keep(entry_gecos, from.gecos));
  to->home = const_cast<char *>(keep(entry_home, from.home));
}

void copy_group(const credutl_group_sid_t &from, credutl_group_sid_t *to) {
  to->name = const_cast<char *>(keep(entry_group, from.name));
  to->gid = from.gid;
  to->sid = from.sid;
}

// Common body of the three passwd stubs, which differ in procedure number and request type. The
// entry is written only for status 0; after a failed call or another status the caller's structure
// is left as it was.
template <class Req>
int passwd_call(credmap_handle_t *h, uint32_t proc, const char *stub, xdrproc_t in, Req *req,
                credutl_passwd_sid_t *entry) {
  credmap_svr_getpwnam_reply_t reply{};
  clnt_stat stat = call(h, proc, in, req, reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getpwnam_reply_t),
                        &reply);
  if (stat != RPC_SUCCESS) return call_failed(h, stat, stub, false);
  int status = reply.hdr.status;
  // The copy has to come before free_reply, which releases the decoded names that reply.entry
  // points to.
  if (status == 0) copy_passwd(reply.entry, entry);
  free_reply(h, reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getpwnam_reply_t), &reply);
  return status;
}

// Group counterpart of passwd_call with the same rules: the name is moved to static storage before
// the reply is freed, and the entry is untouched unless the status is 0.
template <class Req>
int group_call(credmap_handle_t *h, uint32_t proc, const char *stub, xdrproc_t in, Req *req,
               credutl_group_sid_t *entry) {
  credmap_svr_getgrnam_reply_t reply{};
  clnt_stat stat = call(h, proc, in, req, reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getgrnam_reply_t),
                        &reply);
  if (stat != RPC_SUCCESS) return call_failed(h, stat, stub, false);
  int status = reply.hdr.status;
  if (status == 0) copy_group(reply.entry, entry);
  free_reply(h, reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getgrnam_reply_t), &reply);
  return status;
}

int sid_text_call(credmap_handle_t *h, uint32_t proc, const char *stub, const char *name,
                  int size, char *buffer) {
  // Needed before the size - 1 below: a size of 0 would become the largest unsigned value as a
  // string limit and remove the bound on the caller's buffer.
  if (size <= 0) return CREDMAP_STATUS_INVALID_ARG;
  credmap_lookup_user_sid_req_t req{next_header(h), const_cast<char *>(name), size};
  credmap_lookup_user_sid_reply_t reply{};
  // The text is decoded straight into the caller's buffer, which bounds it.
  buffer[0] = '\0';
  // xdr_string allocates only when the pointer is null, so presetting it makes the decoder write
  // in place and leaves nothing to free afterwards.
  reply.sid = buffer;
  // An XDR filter receives a single object pointer, so the reply and the buffer size travel
  // together in a pair. The limit leaves room for the NUL: size 256 admits 255 characters, and
  // size 1 admits just the empty string. A longer text makes decoding fail, and the stub then
  // reports a failed call rather than a shortened SID.
  struct Into {
    static bool_t filter(XDR *xdrs, void *obj) {
      if (xdrs->x_op == XDR_FREE) return TRUE;  // the text is in the caller's buffer
      auto *r = static_cast<std::pair<credmap_lookup_user_sid_reply_t *, int> *>(obj);
      return xdr_credmap_hdr_reply_t(xdrs, &r->first->hdr) &&
             xdr_string(xdrs, &r->first->sid, static_cast<u_int>(r->second - 1));
    }
  };
  std::pair<credmap_lookup_user_sid_reply_t *, int> target{&reply, size};
  // call may hand the same filter to xdr_free after a failure; the early return for XDR_FREE keeps
  // that from freeing the caller's buffer.
  clnt_stat stat = call(h, proc, reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_user_sid_req_t),
                        &req, reinterpret_cast<xdrproc_t>(Into::filter), &target);
  if (stat != RPC_SUCCESS) return call_failed(h, stat, stub, false);
  return reply.hdr.status;
}

// Procedures 21 and 23: names, zeroed for a status other than 0.
int strings_call(credmap_handle_t *h, uint32_t proc, const char *stub, xdrproc_t in, void *req,
                 credutl_string_credentials_t *out) {
  credmap_lookup_credentials_reply_t reply{};
  clnt_stat stat = call(h, proc, in, req,
                        reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_credentials_reply_t), &reply);
  // Nothing has been written to out at this point, so after a failed call it holds what the caller
  // had put there and must not be taken for an answer.
  if (stat != RPC_SUCCESS) return call_failed(h, stat, stub, false);
  // Zeroing out here lets the caller pass it to the matching free function, which then finds
  // nothing to release. For status 0 the structure is copied with its pointers and the reply is
  // deliberately not freed: the strings now belong to the caller.
  if (reply.hdr.status != 0) {
    free_reply(h, reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_credentials_reply_t), &reply);
    std::memset(out, 0, sizeof *out);
    return reply.hdr.status;
  }
  *out = reply.strings;
  return 0;
}

// The filter knows only the whole reply, so the strings are put back into an otherwise empty one
// and released through it. Clearing the caller's structure afterwards makes a repeated call
// harmless.
void free_strings(credmap_handle_t *h, credutl_string_credentials_t *strings) {
  credmap_lookup_credentials_reply_t reply{};
  reply.strings = *strings;
  free_reply(h, reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_credentials_reply_t), &reply);
  std::memset(strings, 0, sizeof *strings);
}

// One contact attempt: 0 with the server's answer, 1 to try again (the server did not
// answer, or reset the connection), or the status to give up with.
int contact(credmap_handle_t *h, const char *host, int *status) {
  // The broker looks for this program and version over UDP; conn carries the waiting time in and
  // the resulting client and socket out.
  const brokd_rpc_trait_t trait = {CREDMAP_PROGRAM, CREDMAP_VERSION, BROKD_PROTO_UDP};
  const tbs_uuid_t nil{};
  h->conn.udp_wait = kUdpWaitSeconds;
  h->conn.tcp = 0;
  *status = brokd_connect_to_server(host, &trait, &h->conn, &nil, nullptr, kServerName);
  // A failed connection ends the whole attempt series at once. Retrying is kept for a server that
  // was found but did not answer the contact call.
  if (*status != 0) {
    imsg_print(IMSG_KIND_ERROR, credmap_table(), kMsgContactFailed, host);
    return -1;
  }
  AUTH *auth = credmap_authunix_create_nobody();
  if (!auth) {
    imsg_print(IMSG_KIND_ERROR, credmap_table(), kMsgContactFailed, host);
    *status = CREDMAP_STATUS_NO_SERVER;
    return -1;
  }
  // The client arrives with an authentication of its own, which has to be destroyed before it is
  // replaced, or it would leak. From here on drop_connection releases the new one.
  if (h->conn.client->cl_auth) auth_destroy(h->conn.client->cl_auth);
  h->conn.client->cl_auth = auth;
  h->timeout = {kCallSeconds, 0};
  // Drawn anew for each attempt, and before next_header below, which copies it into the request.
  h->client_id = sysutl_sock_port_uniquifier();

  credmap_contact_req_t req{next_header(h), CREDMAP_CLIENT_PROTOCOL_VERSION};
  credmap_contact_reply_t reply{};
  clnt_stat stat = call(h, CREDMAP_PROC_CONTACT,
                        reinterpret_cast<xdrproc_t>(xdr_credmap_contact_req_t), &req,
                        reinterpret_cast<xdrproc_t>(xdr_credmap_contact_reply_t), &reply);
  if (stat != RPC_SUCCESS) {
    // The status alone does not tell a reset from other send or receive errors, so the errno kept
    // in the client is fetched as well. This must precede drop_connection, which destroys the
    // client.
    rpc_err err{};
    clnt_geterr(h->conn.client, &err);
    if (stat == RPC_TIMEDOUT ||
        ((stat == RPC_CANTSEND || stat == RPC_CANTRECV) && err.re_errno == ECONNRESET)) {
      // The next attempt reconnects into the same conn, which would lose the old client and socket
      // if they were still there. The status is still 0 from the successful connection, so the
      // caller must go by the returned 1.
      drop_connection(h);
      return 1;
    }
    // The client is still needed to print the error. The connection stays in the handle, and
    // credmap_get_handle's owner closes it on return.
    ks_clnt_perror(h->conn.client, "credmap_contact call failed");
    imsg_print(IMSG_KIND_ERROR, credmap_table(), kMsgContactFailed, host);
    *status = CREDMAP_STATUS_NO_SERVER;
    return -1;
  }
  // An answer that carries a refusal is final: the server is up, so it is not retried and its own
  // status is passed on.
  if (reply.hdr.status != 0) {
    imsg_print(IMSG_KIND_ERROR, credmap_table(), kMsgContactFailed, host);
    *status = reply.hdr.status;
    return -1;
  }
  // Kept for the life of the handle; no later stub refreshes them.
  h->version = reply.version;
  h->attributes = reply.attributes;
  *status = 0;
  return 0;
}

}  // namespace

extern "C" {

// Gives out a handle only after a contact call has succeeded; on every failure *out stays null and
// the partly built handle is freed here. The caller releases a returned handle with
// credmap_free_handle.
int credmap_get_handle(const char *host, credmap_handle_t **out) {
  *out = nullptr;
  if (capabilities == 0) capabilities = CREDMAP_CLIENT_CAPABILITIES;
  // The owner frees the handle on every way out, a fault raised inside included.
  pfm_inhibit();
  std::unique_ptr<credmap_handle_t, HandleFree> h(
      static_cast<credmap_handle_t *>(stg_malloc(sizeof(credmap_handle_t))));
  if (h) {
    // Zeroing gives a null client and a first xid of 0. The socket needs -1 explicitly, since 0 is
    // a valid descriptor that drop_connection would close.
    std::memset(h.get(), 0, sizeof(credmap_handle_t));
    h->conn.socket = -1;
  }
  pfm_enable();
  if (!h) {
    tbs_log_int_error(kCredmapSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArguments,
                      "credmap_clnt", __LINE__, nullptr, "credmap_get_handle");
    return CREDMAP_STATUS_NO_SERVER;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int status = 0;
    int step = contact(h.get(), host, &status);
    // Releasing the owner hands the handle to the caller; without it the unique_ptr would tear
    // down the new connection on return.
    if (step == 0) {
      *out = h.release();
      return 0;
    }
    if (step < 0) return status;
  }
  // Reached when all four attempts asked for another try. The other failures have printed their
  // own message inside contact and returned above.
  imsg_print_shared(IMSG_KIND_ERROR, kCredmapSubsystem, credmap_table(), kMsgTimedOut, host);
  imsg_print_shared(IMSG_KIND_ERROR, kCredmapSubsystem, credmap_table(), kCredmapMsgSeeLogs, host);
  return CREDMAP_STATUS_NO_SERVER;
}

// Accepts null. It sends nothing to the server; credmap_exit is a separate call, and must come
// before this one because it uses the handle.
void credmap_free_handle(credmap_handle_t *handle) {
  if (!handle) return;
  drop_connection(handle);
  stg_free(handle);
}

// Answers from the bits stored at contact time, without a call to the server.
int credmap_get_attribute(credmap_handle_t *handle, uint32_t *bits) {
  if (!handle) return CREDMAP_STATUS_INVALID_ARG;
  *bits = handle->attributes;
  return 0;
}

// The caller gets no result: a failed call is printed, and the handle stays allocated and
// connected until credmap_free_handle.
void credmap_exit(credmap_handle_t *h) {
  credmap_null_req_t req{next_header(h)};
  credmap_null_reply_t reply{};
  clnt_stat stat = call(h, CREDMAP_PROC_EXIT, reinterpret_cast<xdrproc_t>(xdr_credmap_null_req_t),
                        &req, reinterpret_cast<xdrproc_t>(xdr_credmap_null_reply_t), &reply);
  if (stat != RPC_SUCCESS) ks_clnt_perror(h->conn.client, "credmap_exit call failed");
}

int credmap_svr_get_credentials(credmap_handle_t *h, const char *user,
                                credutl_credentials_t *out) {
  // The request structure has plain char pointers, but encoding merely reads the text, so the
  // const_cast does not lead to a write. The other stubs that send names rely on the same.
  credmap_svr_get_credentials_req_t req{next_header(h), const_cast<char *>(user)};
  credmap_svr_get_credentials_reply_t reply{};
  clnt_stat stat =
      call(h, CREDMAP_PROC_SVR_GET_CREDENTIALS,
           reinterpret_cast<xdrproc_t>(xdr_credmap_svr_get_credentials_req_t), &req,
           reinterpret_cast<xdrproc_t>(xdr_credmap_svr_get_credentials_reply_t), &reply);
  if (stat != RPC_SUCCESS) return call_failed(h, stat, "credmap_svr_get_credentials", true);
  // The status belongs to the server and is distinct from the transport result checked above; out
  // is written only when both are good.
  if (reply.hdr.status == 0) *out = reply.credentials;
  return reply.hdr.status;
}

int credmap_lookup_string_credentials(credmap_handle_t *h,
                                      const credutl_string_credentials_t *strings,
                                      credutl_credentials_t *out) {
  // Copies the structure but not the texts behind it, so the caller's strings must stay valid
  // until the call returns, and they remain the caller's.
  credmap_lookup_string_credentials_req_t req{next_header(h), *strings};
  credmap_svr_get_credentials_reply_t reply{};
  clnt_stat stat =
      call(h, CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS,
           reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_string_credentials_req_t), &req,
           reinterpret_cast<xdrproc_t>(xdr_credmap_svr_get_credentials_reply_t), &reply);
  if (stat != RPC_SUCCESS) return call_failed(h, stat, "credmap_lookup_string_credentials", true);
  if (reply.hdr.status == 0) *out = reply.credentials;
  return reply.hdr.status;
}

int credmap_lookup_user_sid(credmap_handle_t *h, const char *name, int size, char *buffer) {
  return sid_text_call(h, CREDMAP_PROC_LOOKUP_USER_SID, "credmap_lookup_user_sid", name, size,
                       buffer);
}

int credmap_lookup_domain_sid(credmap_handle_t *h, const char *name, int size, char *buffer) {
  return sid_text_call(h, CREDMAP_PROC_LOOKUP_DOMAIN_SID, "credmap_lookup_domain_sid", name,
                       size, buffer);
}

int credmap_lookup_user_sid_credentials(credmap_handle_t *h, const char *user_name,
                                        credmap_user_sid_credentials_t *answer) {
  // Done before anything can fail, so that on any error the answer has null pointers and a zero
  // count, and can be given to credmap_lookup_user_sid_credentials_free.
  std::memset(answer, 0, sizeof *answer);
  credmap_lookup_user_sid_credentials_req_t req{next_header(h), const_cast<char *>(user_name)};
  credmap_lookup_user_sid_credentials_reply_t reply{};
  const auto out = reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_user_sid_credentials_reply_t);
  clnt_stat stat =
      call(h, CREDMAP_PROC_LOOKUP_USER_SID_CREDENTIALS,
           reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_user_sid_credentials_req_t), &req, out,
           &reply);
  if (stat != RPC_SUCCESS)
    return call_failed(h, stat, "credmap_lookup_user_sid_credentials", false);
  // A reply with a bad status may still carry decoded names or groups, so it is released before
  // returning.
  if (reply.hdr.status != 0) {
    free_reply(h, out, &reply);
    return reply.hdr.status;
  }
  // The pointers move to the answer without copying, and the reply is not freed. The caller owns
  // the two names and the group list until credmap_lookup_user_sid_credentials_free.
  answer->user_name = reply.user.name;
  answer->uid = reply.user.uid;
  answer->usid = reply.user.sid;
  answer->group_name = reply.group.name;
  answer->gid = reply.group.gid;
  answer->gsid = reply.group.sid;
  answer->ngroups = static_cast<int32_t>(reply.ngroups);
  answer->groups = reply.groups;
  return 0;
}

// Rebuilds a reply from the answer so that the filter which allocated the parts can release them.
// The count must be unchanged since the lookup, because it goes with the group list. The uid, gid
// and SIDs own no memory and are left out.
void credmap_lookup_user_sid_credentials_free(credmap_handle_t *h,
                                              credmap_user_sid_credentials_t *answer) {
  credmap_lookup_user_sid_credentials_reply_t reply{};
  reply.user.name = answer->user_name;
  reply.group.name = answer->group_name;
  reply.ngroups = static_cast<uint32_t>(answer->ngroups);
  reply.groups = answer->groups;
  free_reply(h, reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_user_sid_credentials_reply_t),
             &reply);
  std::memset(answer, 0, sizeof *answer);
}

// Reuses the request type of credmap_lookup_user_sid_credentials, a header and a name; the
// procedure number makes the difference. credmap_svr_getgrnam does the same.
int credmap_svr_getpwnam(credmap_handle_t *h, const char *name, credutl_passwd_sid_t *entry) {
  credmap_lookup_user_sid_credentials_req_t req{next_header(h), const_cast<char *>(name)};
  return passwd_call(h, CREDMAP_PROC_GETPWNAM, "credmap_svr_getpwnam",
                     reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_user_sid_credentials_req_t),
                     &req, entry);
}

int credmap_svr_getpwuid(credmap_handle_t *h, credutl_uid_t uid, credutl_passwd_sid_t *entry) {
  credmap_svr_getpwuid_req_t req{next_header(h), uid};
  return passwd_call(h, CREDMAP_PROC_GETPWUID, "credmap_svr_getpwuid",
                     reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getpwuid_req_t), &req, entry);
}

int credmap_svr_getpwsid(credmap_handle_t *h, const credutl_sid_t *sid,
                         credutl_passwd_sid_t *entry) {
  // Tested before the request is built, so a refused SID consumes no xid and reports the status of
  // an entry that was not found.
  if (refuses(h, *sid)) return CREDMAP_STATUS_NOT_FOUND;
  credmap_svr_getpwsid_req_t req{next_header(h), *sid};
  return passwd_call(h, CREDMAP_PROC_GETPWSID, "credmap_svr_getpwsid",
                     reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getpwsid_req_t), &req, entry);
}

int credmap_svr_getgrnam(credmap_handle_t *h, const char *name, credutl_group_sid_t *entry) {
  credmap_lookup_user_sid_credentials_req_t req{next_header(h), const_cast<char *>(name)};
  return group_call(h, CREDMAP_PROC_GETGRNAM, "credmap_svr_getgrnam",
                    reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_user_sid_credentials_req_t),
                    &req, entry);
}

int credmap_svr_getgrgid(credmap_handle_t *h, credutl_gid_t gid, credutl_group_sid_t *entry) {
  credmap_svr_getgrgid_req_t req{next_header(h), gid};
  return group_call(h, CREDMAP_PROC_GETGRGID, "credmap_svr_getgrgid",
                    reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getgrgid_req_t), &req, entry);
}

int credmap_svr_getgrsid(credmap_handle_t *h, const credutl_sid_t *sid,
                         credutl_group_sid_t *entry) {
  if (refuses(h, *sid)) return CREDMAP_STATUS_NOT_FOUND;
  // The request holds just a header and a SID, so the passwd lookup's type serves for groups as
  // well.
  credmap_svr_getpwsid_req_t req{next_header(h), *sid};
  return group_call(h, CREDMAP_PROC_GETGRSID, "credmap_svr_getgrsid",
                    reinterpret_cast<xdrproc_t>(xdr_credmap_svr_getpwsid_req_t), &req, entry);
}

int credmap_lookup_credentials(credmap_handle_t *h, const credutl_credentials_t *credentials,
                               credutl_string_credentials_t *out) {
  // capabilities is one value for the process, set by the first credmap_get_handle; since a stub
  // needs a handle, it is filled in by the time it is sent here.
  credmap_lookup_credentials_req_t req{next_header(h), capabilities, *credentials};
  return strings_call(h, CREDMAP_PROC_LOOKUP_CREDENTIALS, "credmap_lookup_credentials",
                      reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_credentials_req_t), &req,
                      out);
}

// Takes the strings of a lookup that returned a server status, zero or not. They are released as a
// whole, so a pointer kept from the structure is invalid afterwards.
void credmap_lookup_credentials_free(credmap_handle_t *h, credutl_string_credentials_t *strings) {
  free_strings(h, strings);
}

int credmap_lookup_string_credentials_sid(credmap_handle_t *h,
                                          const credutl_string_credentials_t *strings,
                                          credutl_sid_credentials_t *out) {
  credmap_lookup_string_credentials_sid_req_t req{next_header(h), capabilities, *strings};
  credmap_lookup_string_credentials_sid_reply_t reply{};
  clnt_stat stat =
      call(h, CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID,
           reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_string_credentials_sid_req_t), &req,
           reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_string_credentials_sid_reply_t),
           &reply);
  if (stat != RPC_SUCCESS)
    return call_failed(h, stat, "credmap_lookup_string_credentials_sid", false);
  // The SIDs are copied out by value, so unlike the string lookups this stub has no matching free
  // function.
  if (reply.hdr.status == 0) *out = reply.sids;
  return reply.hdr.status;
}

int credmap_lookup_sid_credentials(credmap_handle_t *h, const credutl_sid_credentials_t *sids,
                                   credutl_string_credentials_t *out) {
  // The user SID's type decides for the whole set. On refusal out is not written, unlike a bad
  // status from the server, for which strings_call zeroes it.
  if (refuses(h, sids->usid)) return CREDMAP_STATUS_NOT_FOUND;
  credmap_lookup_sid_credentials_req_t req{next_header(h), capabilities, *sids};
  return strings_call(h, CREDMAP_PROC_LOOKUP_SID_CREDENTIALS, "credmap_lookup_sid_credentials",
                      reinterpret_cast<xdrproc_t>(xdr_credmap_lookup_sid_credentials_req_t), &req,
                      out);
}

void credmap_lookup_sid_credentials_free(credmap_handle_t *h,
                                         credutl_string_credentials_t *strings) {
  free_strings(h, strings);
}

// The date and time are those of compiling this source file, so rebuilding other parts of the
// program does not change them.
void idmapper_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "idmapper", IDMAPPER_VERSION,
             __DATE__ " " __TIME__);
}

}  // extern "C"
