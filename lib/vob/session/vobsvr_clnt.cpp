// The vob server client: handles (broker lookup, client creation, contact and level), the lock,
// and one call per procedure of the protocol.
#include "vob/session/vobsvr.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "brokd/brokd_handle.h"
#include "host/host_time.h"
#include "credmap/credmap_acl.h"
#include "credmap/credmap_auth.h"
#include "credmap/credmap_map.h"
#include "ks/imsg.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "vob/session/vobsvr_msgs.h"

namespace {

constexpr char kVobsvrClntFacility[] = "vobsvr/clnt";
// Time-out of a single contact call, both while a handle is being made and in vobsvr_contact_call.
constexpr int kVobsvrClntContactSeconds = 5;
// Shorter than the contact time-out, so a UDP contact request can be sent again within its five
// seconds.
constexpr int kUdpRetrySeconds = 3;
// Twelve rounds of five seconds let a server that does not answer hold up a new handle for about a
// minute.
constexpr int kContactRounds = 12;
constexpr int kLockWaitSeconds = 60;
constexpr int kPermanentSeconds = 600;
// The lock wait looks at the socket this often, so that a clock that moves on by itself (a
// sleep of the host layer that only advances it) runs the wait through at once.
constexpr uint32_t kLockPollMs = 50;
constexpr size_t kReportBuffer = 8192;

// Message numbers in the table returned by vobsvr_clnt_table; they must agree with that table.
enum Msg {
  MSG_START_PROBLEM = 23,
  MSG_WRONG_SERVER = 35,
  MSG_SEE_LOGS = 39,
  MSG_START_TIMED_OUT = 40,
  MSG_OP_FAILED = 43,
  MSG_BUSY = 82,
  MSG_AVAILABLE = 83,
  MSG_TRUNCATED = 86,
};

const imsg_msg_table_t *vobsvr_clnt_table() { return _vobsvr_vob_msg_table_adr(); }

// Drops the argument type from an XDR routine, as the RPC library's interface requires. The
// templates below take typed routines, so the compiler still checks that routine and record belong
// together.
template <class F>
xdrproc_t vobsvr_clnt_fn(F *f) {
  return reinterpret_cast<xdrproc_t>(f);
}

// The time-out in seconds for calls after the contact. Unset, non-numeric, zero and negative
// values give the default, and values above the maximum are cut to it. Trailing text is ignored,
// so "45s" is read as 45 before the maximum is applied.
int configured_timeout() {
  const char *text = std::getenv("QUILLON_VOBSVR_CLNT_TIMEOUT");
  if (text == nullptr) return VOBSVR_CLNT_TIMEOUT_DEFAULT;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE) {
    // A number too large for a long is still a number above the largest time-out.
    if (end != text && v > 0) return VOBSVR_CLNT_TIMEOUT_MAX;
    return VOBSVR_CLNT_TIMEOUT_DEFAULT;
  }
  if (v < 1) return VOBSVR_CLNT_TIMEOUT_DEFAULT;
  if (v > VOBSVR_CLNT_TIMEOUT_MAX) return VOBSVR_CLNT_TIMEOUT_MAX;
  return int(v);
}

// Leaves the handle ready for another create_client, which connect relies on between rounds. A
// handle without a client is left alone, so a second call does nothing.
void destroy_client(vobsvr_handle_t *h) {
  if (h->client == nullptr) return;
  // Destroying an RPC client does not destroy its authentication object, so that goes first, while
  // the client still points to it.
  if (h->client->cl_auth != nullptr) auth_destroy(h->client->cl_auth);
  clnt_destroy(h->client);  // the client owns its socket
  h->client = nullptr;
  h->socket = -1;
}

// Accepts null and a handle that is only partly set up, since vobsvr_get_handle also comes here
// after a failure at an early step. Asynchronous faults are held off so that the release is not
// cut short halfway.
void free_handle(vobsvr_handle_t *h) {
  if (h == nullptr) return;
  pfm_inhibit();
  destroy_client(h);
  stg_free(h->host);
  stg_free(h);
  pfm_enable();
}

// Returns null both for null text and when memory runs out. The copy comes from stg_malloc and so
// belongs to stg_free, also where it is handed out through the interface.
char *vobsvr_clnt_copy_text(const char *text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char *out = static_cast<char *>(stg_malloc(n));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}

// Each header takes the next transaction number, starting at 0 because the handle is zeroed when
// made. A request sent again without a new header keeps its number, as in the contact and lock
// loops.
vobsvr_hdr_req_t next_header(vobsvr_handle_t *h) {
  vobsvr_hdr_req_t hdr{};
  hdr.client_id = h->client_id;
  hdr.xid = h->xid++;
  hdr.vob_uuid = h->vob_uuid;
  return hdr;
}

// Passes the raw RPC status through and neither prints nor records anything; that is left to the
// callers, which treat failures differently.
clnt_stat rpc(vobsvr_handle_t *h, uint32_t proc, xdrproc_t req_f, void *req, xdrproc_t rep_f,
              void *rep, struct timeval timeout) {
  return clnt_call(h->client, proc, req_f, static_cast<caddr_t>(req), rep_f,
                   static_cast<caddr_t>(rep), timeout);
}

// Creates a client over the first address that takes one.
bool create_client(vobsvr_handle_t *h, bool tcp) {
  // At most the first two addresses are tried. The index of the one that worked is kept for
  // vobsvr_get_addr.
  for (uint32_t i = 0; i < h->addrs.count && i < 2; ++i) {
    auto *addr = reinterpret_cast<struct sockaddr *>(&h->addrs.addr[i]);
    // Reset for each address, so that a descriptor left by a failed attempt is not passed in.
    h->socket = -1;
    h->client = tcp ? sysutl_clnttcp_create(addr, VOBSVR_PROGRAM, VOBSVR_VERSION, &h->socket, 0, 0)
                    : sysutl_clntudp_create(addr, VOBSVR_PROGRAM, VOBSVR_VERSION,
                                            timeval{kUdpRetrySeconds, 0}, &h->socket);
    if (h->client != nullptr) {
      h->addr_index = int32_t(i);
      return true;
    }
  }
  ks_clnt_pcreateerror(tcp ? "ks_clnttcp_create" : "ks_clntudp_create");
  return false;
}

// Steps 4 to 8 of a handle: broker, client, contact.  The handle is freed by the caller on
// failure.
tbs_status_t connect(vobsvr_handle_t *h, const char *host, const char *stg_pname,
                     const tbs_uuid_t *uuid, bool tcp, brokd_handle_t **broker) {
  if (brokd_get_handle(host, broker) != 0) return TBS_ST_NOT_FOUND;
  h->vob_uuid = *uuid;
  // The transport numbers, 2 for TCP and 1 for UDP, are the ones vobsvr_get_protocol returns.
  const brokd_rpc_trait_t trait{VOBSVR_PROGRAM, VOBSVR_VERSION, tcp ? 2 : 1};
  for (int attempts = 0;;) {
    // Repeated in each round, so that a server which has since come up at another address can be
    // found.
    const int found = brokd_find_server(*broker, &trait, uuid, stg_pname, &h->addrs);
    if (found != 0) {
      imsg_print_shared(IMSG_KIND_ERROR, kVobsvrClntFacility, vobsvr_clnt_table(),
                        MSG_START_PROBLEM, host, stg_pname);
      imsg_print_shared(IMSG_KIND_ERROR, kVobsvrClntFacility, vobsvr_clnt_table(), MSG_SEE_LOGS,
                        host);
      return found;
    }
    // The short time-out holds until the contact succeeds; the configured one replaces it then.
    h->timeout = {kVobsvrClntContactSeconds, 0};
    h->socket = -1;
    if (!create_client(h, tcp)) return TBS_ST_ERROR;
    h->client_id = sysutl_sock_port_uniquifier();
    h->client->cl_auth = credmap_authunix_create_nobody();
    // Built once per round at the current level. A round that follows a time-out therefore starts
    // at the current level again, even if the last one had already stepped down.
    vobsvr_contact_req_t q{next_header(h), VOBSVR_LEVEL};
    for (;;) {
      vobsvr_contact_reply_t p{};
      const clnt_stat st = rpc(h, VOBSVR_PROC_CONTACT, vobsvr_clnt_fn(xdr_vobsvr_contact_req_t), &q,
                               vobsvr_clnt_fn(xdr_vobsvr_contact_reply_t), &p, h->timeout);
      // These two can mean that the server is still starting or has moved, so the client is thrown
      // away and the round repeated. Other RPC errors are final.
      if (st == RPC_CANTSEND || st == RPC_TIMEDOUT) break;
      if (st != RPC_SUCCESS) {
        ks_clnt_perror(h->client, "vobsvr_contact call failed");
        return TBS_ST_ERROR;
      }
      // The step down happens at most once per round, because q.level no longer equals
      // VOBSVR_LEVEL afterwards. It does not count as a round.
      if (p.hdr.status == TBS_ST_VERSION_MISMATCH && p.level == VOBSVR_LEVEL_OLD &&
          q.level == VOBSVR_LEVEL) {
        q.level = VOBSVR_LEVEL_OLD;  // the same request again, at the older level
        continue;
      }
      if (p.hdr.status != 0) return p.hdr.status;
      // The broker is not needed once the server has answered. Clearing the pointer tells
      // vobsvr_get_handle that nothing is left to free, also when one of the checks below fails.
      brokd_free_handle(*broker);
      *broker = nullptr;
      // The level is stored in the handle and later picks between the old and new forms of a
      // procedure, so a value outside the two known bounds is refused.
      if (p.level < VOBSVR_LEVEL_OLD || p.level > VOBSVR_LEVEL) return TBS_ST_VERSION_MISMATCH;
      h->level = int32_t(p.level);
      // The broker's answer is not taken on faith: a server that reports another VOB's uuid is
      // refused and its uuid printed.
      if (!tbs_uuid_eq(&p.vob_uuid, uuid)) {
        char text[64];
        imsg_print_shared(IMSG_KIND_ERROR, kVobsvrClntFacility, vobsvr_clnt_table(),
                          MSG_WRONG_SERVER, tbs_uuid_to_str(&p.vob_uuid, text));
        return TBS_ST_ERROR;
      }
      h->timeout = {configured_timeout(), 0};
      h->last_error = 0;
      // The handle keeps its own copy of the host name, which the owner and ACL mappings need on
      // later calls.
      h->host = vobsvr_clnt_copy_text(host);
      return h->host != nullptr ? 0 : TBS_ST_ENOMEM;
    }
    // The old client and its socket must go before the next round overwrites the pointers in the
    // handle.
    destroy_client(h);
    if (++attempts >= kContactRounds) {
      imsg_print_shared(IMSG_KIND_ERROR, kVobsvrClntFacility, vobsvr_clnt_table(),
                        MSG_START_TIMED_OUT, host, stg_pname);
      imsg_print_shared(IMSG_KIND_ERROR, kVobsvrClntFacility, vobsvr_clnt_table(), MSG_SEE_LOGS,
                        host);
      return TBS_ST_ERROR;
    }
  }
}

// Step 3 of every call: an RPC failure.
tbs_status_t call_failed(vobsvr_handle_t *h, const char *op) {
  std::string text = std::string(op) + " call failed";
  ks_clnt_perror(h->client, text.c_str());
  h->last_error = TBS_ST_TIMED_OUT;
  return TBS_ST_TIMED_OUT;
}

void vobsvr_clnt_op_failed(const vobsvr_handle_t *h, const char *name) {
  imsg_print(IMSG_KIND_ERROR, vobsvr_clnt_table(), MSG_OP_FAILED, name,
             h->host != nullptr ? h->host : "");
}

// What a call may pass back without its failure message, and how its RPC failures read.
struct Quiet {
  tbs_status_t status1 = 0;
  tbs_status_t status2 = 0;
  bool all = false;         // no failure message at all
  bool udp_too_long = false;  // RPC_CANTENCODEARGS over UDP is 1113
  bool proc_unavail = false;  // RPC_PROCUNAVAIL is 1007
  bool *replied = nullptr;    // set when a reply arrived
};

bool is_udp(const vobsvr_handle_t *h) { return vobsvr_get_protocol(h) == 1; }

// One call: the request built by the caller (its header included), the reply decoded; a reply
// status other than 0 printed unless quiet.  The reply's storage is the caller's to free.
template <class Req, class Rep>
tbs_status_t call(vobsvr_handle_t *h, uint32_t proc, const char *op, const char *name,
                  bool_t (*req_f)(XDR *, Req *), Req &q, bool_t (*rep_f)(XDR *, Rep *), Rep &p,
                  const Quiet &quiet = {}, struct timeval timeout = {-1, 0}) {
  if (timeout.tv_sec < 0) timeout = h->timeout;
  const clnt_stat st = rpc(h, proc, vobsvr_clnt_fn(req_f), &q, vobsvr_clnt_fn(rep_f), &p, timeout);
  if (st != RPC_SUCCESS) {
    if (quiet.udp_too_long && st == RPC_CANTENCODEARGS && is_udp(h)) {
      h->last_error = TBS_ST_ACL_TOO_LONG_FOR_UDP;
      return TBS_ST_ACL_TOO_LONG_FOR_UDP;
    }
    if (quiet.proc_unavail && st == RPC_PROCUNAVAIL) {
      h->last_error = TBS_ST_VERSION_MISMATCH;
      return TBS_ST_VERSION_MISMATCH;
    }
    return call_failed(h, op);
  }
  // Set before the status is looked at, so the caller can tell a server's refusal from a call that
  // got no reply.
  if (quiet.replied != nullptr) *quiet.replied = true;
  vobsvr_hdr_reply_t &hdr = *reinterpret_cast<vobsvr_hdr_reply_t *>(&p);
  if (hdr.status != 0 && !quiet.all && hdr.status != quiet.status1 &&
      hdr.status != quiet.status2)
    vobsvr_clnt_op_failed(h, name);
  return hdr.status;
}

// The owner mapped for the server host; false when the mapping failed.
bool map_owner(const vobsvr_handle_t *h, const credutl_sid_credentials_t *owner,
               credutl_sid_credentials_t *out) {
  *out = credutl_sid_credentials_t{};
  // Without an owner there is nothing to map, so calls that need one fail here before a request is
  // sent.
  if (owner == nullptr) return false;
  return credmap_local_to_remote_sid(owner, h->host, out) == 0;
}

// An ACL argument with its ACL mapped for the server host; the copy is freed with the scope.
class MappedAcl {
 public:
  MappedAcl() = default;
  MappedAcl(const MappedAcl &) = delete;
  MappedAcl &operator=(const MappedAcl &) = delete;
  ~MappedAcl() {
    if (value.acl != nullptr) tbs_sid_acl_free(&value.acl);
  }
  bool map(const vobsvr_handle_t *h, const vob_eacl_obj_mappable_t *acl) {
    // This copies the record but not the ACL behind it, which still belongs to the caller at this
    // point.
    value = acl != nullptr ? *acl : vob_eacl_obj_mappable_t_NULL;
    if (value.acl == nullptr) return true;
    tbs_sid_acl_h_t mapped = nullptr;
    // Cleared before the mapping can fail; otherwise the destructor would free the caller's ACL.
    value.acl = nullptr;
    if (credmap_sid_acl_local_to_remote(h->host, acl->acl, &mapped) != 0) return false;
    value.acl = mapped;
    return true;
  }
  vob_eacl_obj_mappable_t value = vob_eacl_obj_mappable_t_NULL;
};

// True when nothing would be lost by using the older procedures, which carry no ACL.
bool is_null_acl(const vob_eacl_obj_mappable_t *acl) {
  return acl == nullptr || (acl->kind == 0 && acl->acl == nullptr && acl->perms == 0);
}

// A pathname decoded into storage of the record's own size, copied into the caller's buffer.
tbs_status_t put_pname(const char *got, uint32_t capacity, char *out) {
  if (out == nullptr || got == nullptr) return 0;
  const size_t n = std::strlen(got);
  // The terminating null counts: with a capacity of 8, a name of 7 characters fits and one of 8
  // gives TBS_ST_ENAMETOOLONG, leaving the buffer untouched.
  if (n + 1 > capacity) return TBS_ST_ENAMETOOLONG;
  std::memcpy(out, got, n + 1);
  return 0;
}

// Frees what the decoder allocated inside a reply, so texts must be copied out first. Replies
// start zeroed, which makes this valid after a failed call too.
template <class Rep>
void release(bool_t (*rep_f)(XDR *, Rep *), Rep &p) {
  xdr_free(vobsvr_clnt_fn(rep_f), reinterpret_cast<char *>(&p));
}

// The request of a call that sends one pathname and reads a bare header.
template <class Req>
tbs_status_t pname_call(vobsvr_handle_t *h, uint32_t proc, const char *op, const char *name,
                        bool_t (*req_f)(XDR *, Req *), Req &q, const Quiet &quiet = {}) {
  vobsvr_null_reply_t p{};
  return call(h, proc, op, name, req_f, q, xdr_vobsvr_null_reply_t, p, quiet);
}

// The request records hold plain char pointers, but encoding just reads the text; the constness is
// removed for the type's sake.
char *text_arg(const char *t) { return const_cast<char *>(t); }

// Shared by the protect and unprotect calls, which differ in the procedure number. The mapping's
// own status is returned here, unlike in the calls that use map_owner.
tbs_status_t stg_as_client(vobsvr_handle_t *h, uint32_t proc, const char *op,
                           const credutl_sid_credentials_t *creds, uint32_t value,
                           char *pipe_name) {
  credutl_sid_credentials_t remote{};
  if (creds == nullptr) return TBS_ST_ERROR;
  const int mapped = credmap_local_to_remote_sid(creds, h->host, &remote);
  if (mapped != 0) return mapped;
  vobsvr_protect_stg_as_client_req_t q{next_header(h), remote.usid, remote.gsid, value};
  vobsvr_protect_stg_as_client_reply_t p{};
  Quiet quiet;
  // Refusals by the server are not printed, so the empty name passed below does not show up in a
  // message.
  quiet.all = true;
  const tbs_status_t st = call(h, proc, op, "", xdr_vobsvr_protect_stg_as_client_req_t, q,
                               xdr_vobsvr_protect_stg_as_client_reply_t, p, quiet);
  // Copies the whole fixed-size field, not just up to a null, so the caller's buffer must be at
  // least as large as the field.
  if (st == 0 && pipe_name != nullptr) std::memcpy(pipe_name, p.pipe_name, sizeof p.pipe_name);
  return st;
}

}  // namespace

extern "C" {

// --- Handles ---

tbs_status_t vobsvr_get_handle(const char *host, const char *stg_pname, const tbs_uuid_t *uuid,
                               int use_tcp, vobsvr_handle_t **handle) {
  *handle = nullptr;
  vobsvr_handle_t *h = nullptr;
  brokd_handle_t *broker = nullptr;
  tbs_status_t status = 0;
  cl_rec_t rec;
  ks::pfm_protect(
      rec, 0,
      [&] {
        // Held off so that no asynchronous fault falls between the allocation and the moment h
        // records it, which would lose the block.
        pfm_inhibit();
        h = static_cast<vobsvr_handle_t *>(stg_malloc(sizeof *h));
        if (h != nullptr) {
          std::memset(h, 0, sizeof *h);
          // Zero is a valid descriptor, so the zeroed field is set to -1 to mean no socket.
          h->socket = -1;
        }
        pfm_enable();
        if (h == nullptr) {
          status = TBS_ST_ENOMEM;
          return;
        }
        *handle = h;
        status = connect(h, host, stg_pname, uuid, use_tcp != 0, &broker);
      },
      [&](int) {
        if (broker != nullptr) brokd_free_handle(broker);
        free_handle(h);
        *handle = nullptr;
      });
  // Reached with a broker handle when connect failed before the server's contact succeeded; after
  // a successful contact the pointer is already null.
  if (broker != nullptr) brokd_free_handle(broker);
  if (status != 0) {
    free_handle(h);
    *handle = nullptr;
  }
  return status;
}

// Uses TCP because vobsvr_lock_server accepts nothing else. When the wait for the lock ends with
// TBS_ST_RETRYABLE_IN_REPLAY, the handle is dropped and the whole sequence starts over with a new
// connection, without a limit on the number of turns. Other statuses go back with *handle null.
tbs_status_t vobsvr_get_handle_locked(const char *host, const char *stg_pname,
                                      const tbs_uuid_t *uuid, vobsvr_handle_t **handle) {
  for (;;) {
    const tbs_status_t st = vobsvr_get_handle(host, stg_pname, uuid, 1, handle);
    if (st != 0) return st;
    const tbs_status_t locked = vobsvr_lock_server(*handle);
    if (locked == 0) return 0;
    vobsvr_free_handle(*handle);
    *handle = nullptr;
    if (locked != TBS_ST_RETRYABLE_IN_REPLAY) return locked;
  }
}

tbs_status_t vobsvr_free_handle(struct vobsvr_handle *handle) {
  free_handle(handle);
  return 0;
}

// Gives the last failure recorded by an RPC call. A later success does not reset it; the field is
// cleared when a handle is connected.
tbs_status_t vobsvr_geterror(const vobsvr_handle_t *handle) { return handle->last_error; }

tbs_status_t vobsvr_get_addr(const vobsvr_handle_t *handle, struct sockaddr_storage *addr) {
  // The index comes from create_client; the check keeps it within the addresses the broker
  // returned.
  if (handle->addr_index < 0 || uint32_t(handle->addr_index) >= handle->addrs.count)
    return TBS_ST_ERROR;
  sysutl_copy_sockaddr(reinterpret_cast<struct sockaddr *>(addr),
                       reinterpret_cast<const struct sockaddr *>(
                           &handle->addrs.addr[handle->addr_index]));
  return 0;
}

int vobsvr_get_protocol(const vobsvr_handle_t *handle) {
  if (handle == nullptr || handle->client == nullptr) return 0;
  // The client's transport, as the RPC library names it.
  const char *name = handle->client->cl_netid;
  if (name == nullptr) return 0;
  // Three characters are compared so that the IPv6 names "tcp6" and "udp6" match as well.
  if (std::strncmp(name, "tcp", 3) == 0) return 2;
  if (std::strncmp(name, "udp", 3) == 0) return 1;
  return 0;
}

// Tests whether the server answers at all: the status inside the reply is not examined, and
// last_error stays unchanged. It uses the short contact time-out in place of the handle's.
tbs_status_t vobsvr_contact_call(vobsvr_handle_t *handle) {
  vobsvr_contact_req_t q{next_header(handle), uint32_t(handle->level)};
  vobsvr_contact_reply_t p{};
  const clnt_stat st =
      rpc(handle, VOBSVR_PROC_CONTACT, vobsvr_clnt_fn(xdr_vobsvr_contact_req_t), &q,
          vobsvr_clnt_fn(xdr_vobsvr_contact_reply_t), &p, timeval{kVobsvrClntContactSeconds, 0});
  return st == RPC_SUCCESS ? 0 : TBS_ST_TIMED_OUT;
}

// Asks for the lock until it is granted, repeating the request after each busy answer. Between
// requests it watches the connection for up to 60 seconds. The busy message is printed once, and
// the available message follows only if it was.
tbs_status_t vobsvr_lock_server(vobsvr_handle_t *handle) {
  if (handle->level < VOBSVR_LEVEL) return TBS_ST_VERSION_MISMATCH;
  if (vobsvr_get_protocol(handle) != 2) return TBS_ST_EINVAL;
  // One header serves all turns of the loop, so the repeated requests carry the same transaction
  // number.
  vobsvr_null_req_t q = next_header(handle);
  bool busy_printed = false;
  for (;;) {
    vobsvr_null_reply_t p{};
    const clnt_stat st = rpc(handle, VOBSVR_PROC_LOCK_SERVER, vobsvr_clnt_fn(xdr_vobsvr_null_req_t),
                             &q, vobsvr_clnt_fn(xdr_vobsvr_null_reply_t), &p, handle->timeout);
    if (st != RPC_SUCCESS) {
      ks_clnt_perror(handle->client, "vobsvr_lock_server call failed");
      handle->last_error = TBS_ST_TIMED_OUT;
      return TBS_ST_TIMED_OUT;
    }
    if (p.status == 0) {
      if (busy_printed) imsg_print(IMSG_KIND_OUT, vobsvr_clnt_table(), MSG_AVAILABLE);
      return 0;
    }
    if (p.status != TBS_ST_EBUSY) return p.status;
    if (!busy_printed) {
      imsg_print(IMSG_KIND_OUT, vobsvr_clnt_table(), MSG_BUSY);
      busy_printed = true;
    }
    // Wait for the server to release us: a socket that becomes readable or fails means the
    // server wrote or closed while we held no request, and the wait ends.
    const int64_t start = int64_t(host_get_tick_count64());
    for (;;) {
      struct pollfd pf = {handle->socket, POLLIN, 0};
      // A poll time-out of 0 just looks and returns; the waiting is done by host_sleep. A negative
      // result counts like an event and also ends the wait.
      const int n = ::poll(&pf, 1, 0);
      if (n != 0) return TBS_ST_RETRYABLE_IN_REPLAY;
      // After a minute without an event the inner loop ends and the lock is requested again on the
      // same connection.
      if (int64_t(host_get_tick_count64()) - start >= int64_t(kLockWaitSeconds) * 1000) break;
      host_sleep(kLockPollMs);
    }
  }
}

// --- Calls ---

tbs_status_t vobsvr_get_time(vobsvr_handle_t *handle, struct timeval *time) {
  vobsvr_null_req_t q = next_header(handle);
  vobsvr_get_time_reply_t p{};
  const tbs_status_t st = call(handle, VOBSVR_PROC_GET_TIME, "vobsvr_get_time", "Get Time",
                               xdr_vobsvr_null_req_t, q, xdr_vobsvr_get_time_reply_t, p);
  if (st == 0 && time != nullptr) *time = p.time;
  return st;
}

tbs_status_t vobsvr_exit(vobsvr_handle_t *handle) {
  vobsvr_null_req_t q = next_header(handle);
  vobsvr_null_reply_t p{};
  const tbs_status_t st = call(handle, VOBSVR_PROC_EXIT, "vobsvr_exit", "Exit",
                               xdr_vobsvr_null_req_t, q, xdr_vobsvr_null_reply_t, p);
  // The pause comes after a failed call too, and the call's status is already held in st.
  unix_nt_sleep(1);
  return st;
}

tbs_status_t vobsvr_create_container(vobsvr_handle_t *handle, const char *pname, int flag,
                                     const credutl_sid_credentials_t *owner, uint32_t ftype,
                                     uint32_t mode, uint32_t capacity, char *pname_out) {
  vobsvr_create_container_req_t q{};
  // The owner is mapped before the header is built, so a failed mapping uses up no transaction
  // number. The other calls that map keep this order.
  if (!map_owner(handle, owner, &q.owner)) return TBS_ST_ERROR;
  q.hdr = next_header(handle);
  q.pname = text_arg(pname);
  q.flag = flag != 0;
  q.ftype = ftype;
  q.mode = mode;
  q.capacity = capacity;
  vobsvr_create_container_reply_t p{};
  Quiet quiet;
  // An existing container is an expected answer: the status is returned without a message.
  quiet.status1 = TBS_ST_EEXIST;
  tbs_status_t st = call(handle, VOBSVR_PROC_CREATE_CONTAINER, "vobsvr_create_container",
                         "Create Container", xdr_vobsvr_create_container_req_t, q,
                         xdr_vobsvr_create_container_reply_t, p, quiet);
  // The container exists on the server by now, so TBS_ST_ENAMETOOLONG from here means that its
  // name did not fit the caller's buffer, not that creation failed.
  if (st == 0) st = put_pname(p.pname, capacity, pname_out);
  release(xdr_vobsvr_create_container_reply_t, p);
  return st;
}

tbs_status_t vobsvr_remove_container_rights(vobsvr_handle_t *handle, const char *pname,
                                            uint32_t rights) {
  vobsvr_remove_container_rights_req_t q{next_header(handle), text_arg(pname), rights};
  return pname_call(handle, VOBSVR_PROC_REMOVE_CONTAINER_RIGHTS, "vobsvr_remove_container_rights",
                    "Remove Container Rights", xdr_vobsvr_remove_container_rights_req_t, q);
}

tbs_status_t vobsvr_remove_container(vobsvr_handle_t *handle, const char *pname) {
  vobsvr_remove_container_req_t q{next_header(handle), text_arg(pname)};
  return pname_call(handle, VOBSVR_PROC_REMOVE_CONTAINER, "vobsvr_remove_container",
                    "Remove Container", xdr_vobsvr_remove_container_req_t, q);
}

tbs_status_t vobsvr_replace_container(vobsvr_handle_t *handle, const char *pname,
                                      const char *replacement) {
  vobsvr_replace_container_req_t q{next_header(handle), text_arg(pname), text_arg(replacement)};
  return pname_call(handle, VOBSVR_PROC_REPLACE_CONTAINER, "vobsvr_replace_container",
                    "Replace Container", xdr_vobsvr_replace_container_req_t, q);
}

tbs_status_t vobsvr_rename_container(vobsvr_handle_t *handle, const char *old_pname,
                                     const char *new_pname) {
  vobsvr_rename_container_req_t q{next_header(handle), text_arg(old_pname), text_arg(new_pname)};
  Quiet quiet;
  // As in vobsvr_create_container, a name already taken is left for the caller to handle.
  quiet.status1 = TBS_ST_EEXIST;
  return pname_call(handle, VOBSVR_PROC_RENAME_CONTAINER, "vobsvr_rename_container",
                    "Rename Container", xdr_vobsvr_rename_container_req_t, q, quiet);
}

tbs_status_t vobsvr_fsync_container(vobsvr_handle_t *handle, const char *pname) {
  vobsvr_fsync_container_req_t q{next_header(handle), text_arg(pname)};
  return pname_call(handle, VOBSVR_PROC_FSYNC_CONTAINER, "vobsvr_fsync_container",
                    "Fsync Container", xdr_vobsvr_fsync_container_req_t, q);
}

tbs_status_t vobsvr_symlink(vobsvr_handle_t *handle, const char *text, const char *pname) {
  vobsvr_symlink_req_t q{next_header(handle), text_arg(text), text_arg(pname)};
  return pname_call(handle, VOBSVR_PROC_SYMLINK, "vobsvr_symlink", "Symlink",
                    xdr_vobsvr_symlink_req_t, q);
}

tbs_status_t vobsvr_protect_container(vobsvr_handle_t *handle, const char *pname,
                                      const credutl_sid_credentials_t *owner, uint32_t mode,
                                      const vob_eacl_obj_mappable_t *acl) {
  Quiet quiet;
  quiet.udp_too_long = true;
  if (handle->level < VOBSVR_LEVEL) {
    // The older request has no field for an ACL. Refusing here keeps the caller from believing
    // that an ACL was applied when it was not sent.
    if (!is_null_acl(acl)) return TBS_ST_VERSION_MISMATCH;
    vobsvr_protect_container_v8_req_t q{};
    if (!map_owner(handle, owner, &q.owner)) return TBS_ST_ERROR;
    q.hdr = next_header(handle);
    q.pname = text_arg(pname);
    q.mode = mode;
    return pname_call(handle, VOBSVR_PROC_PROTECT_CONTAINER_V8, "vobsvr_protect_container",
                      "Protect Container", xdr_vobsvr_protect_container_v8_req_t, q, quiet);
  }
  vobsvr_protect_container_req_t q{};
  MappedAcl mapped;
  if (!map_owner(handle, owner, &q.owner) || !mapped.map(handle, acl)) return TBS_ST_ERROR;
  q.hdr = next_header(handle);
  q.pname = text_arg(pname);
  q.mode = mode;
  q.acl = mapped.value;
  // Set just on this path, since the older request carries no ACL that could be too long.
  quiet.status1 = TBS_ST_ACL_TOO_LONG;
  return pname_call(handle, VOBSVR_PROC_PROTECT_CONTAINER, "vobsvr_protect_container",
                    "Protect Container", xdr_vobsvr_protect_container_req_t, q, quiet);
}

tbs_status_t vobsvr_protect_container_list(vobsvr_handle_t *handle, uint32_t count,
                                           const char *const *pnames,
                                           const credutl_sid_credentials_t *owner, uint32_t mode,
                                           const vob_eacl_obj_mappable_t *acl, int32_t *index) {
  vobsvr_protect_container_list_req_t q{};
  MappedAcl mapped;
  if (!map_owner(handle, owner, &q.owner) || !mapped.map(handle, acl)) return TBS_ST_ERROR;
  q.hdr = next_header(handle);
  q.mode = mode;
  q.acl = mapped.value;
  q.count = count;
  // The array and its strings are borrowed, not copied; they must stay valid until the call
  // returns.
  q.pnames = const_cast<char **>(pnames);
  vobsvr_protect_container_list_reply_t p{};
  Quiet quiet;
  quiet.status1 = TBS_ST_ACL_TOO_LONG;
  quiet.udp_too_long = true;
  // The level is not checked beforehand here. A server without this procedure is recognised by the
  // RPC error instead, which comes back as TBS_ST_VERSION_MISMATCH.
  quiet.proc_unavail = true;
  bool replied = false;
  quiet.replied = &replied;
  const tbs_status_t st =
      call(handle, VOBSVR_PROC_PROTECT_CONTAINER_LIST, "vobsvr_protect_container_list",
           "Protect Container", xdr_vobsvr_protect_container_list_req_t, q,
           xdr_vobsvr_protect_container_list_reply_t, p, quiet);
  // The index travels with every reply, whatever its status.
  if (index != nullptr && replied) *index = p.index;
  return st;
}

// Both forms return a result and a report text, which the caller frees with stg_free. The outputs
// are written when the status is 0 and left alone otherwise. A null report pointer skips the text.
tbs_status_t vobsvr_check_container_protections(vobsvr_handle_t *handle, const char *pname,
                                                const credutl_sid_credentials_t *owner,
                                                uint32_t mode, const vob_eacl_obj_mappable_t *acl,
                                                uint32_t *result, char **report) {
  Quiet quiet;
  quiet.udp_too_long = true;
  if (handle->level < VOBSVR_LEVEL) {
    if (!is_null_acl(acl)) return TBS_ST_VERSION_MISMATCH;
    vobsvr_check_container_protections_v8_req_t q{};
    if (!map_owner(handle, owner, &q.owner)) return TBS_ST_ERROR;
    q.hdr = next_header(handle);
    q.pname = text_arg(pname);
    q.mode = mode;
    vobsvr_check_container_protections_v8_reply_t p{};
    const tbs_status_t st =
        call(handle, VOBSVR_PROC_CHECK_PROTECTIONS_V8, "vobsvr_check_container_protections_v8",
             "Check Protections", xdr_vobsvr_check_container_protections_v8_req_t, q,
             xdr_vobsvr_check_container_protections_v8_reply_t, p, quiet);
    if (st == 0) {
      if (result != nullptr) *result = p.result;
      if (report != nullptr) *report = vobsvr_clnt_copy_text(p.report);
    }
    release(xdr_vobsvr_check_container_protections_v8_reply_t, p);
    return st;
  }
  // At the current level the ACL record itself is required, though the ACL pointer inside it may
  // be null.
  if (acl == nullptr) return TBS_ST_ERROR;
  vobsvr_check_container_protections_req_t q{};
  MappedAcl mapped;
  if (!map_owner(handle, owner, &q.owner) || !mapped.map(handle, acl)) return TBS_ST_ERROR;
  q.hdr = next_header(handle);
  q.pname = text_arg(pname);
  q.mode = mode;
  q.acl = mapped.value;
  vobsvr_check_container_protections_reply_t p{};
  const tbs_status_t st =
      call(handle, VOBSVR_PROC_CHECK_PROTECTIONS, "vobsvr_check_container_protections",
           "Check Protections", xdr_vobsvr_check_container_protections_req_t, q,
           xdr_vobsvr_check_container_protections_reply_t, p, quiet);
  if (st == 0) {
    if (result != nullptr) *result = p.result;
    if (report != nullptr) {
      *report = nullptr;
      // The server marks a report it had to cut. A closing line naming the host is then added, so
      // that a reader does not take the text for complete.
      if (p.report != nullptr && p.truncated != 0) {
        char tail[kReportBuffer];
        const int n = imsg_snprintf(tail, sizeof tail, vobsvr_clnt_table(), MSG_TRUNCATED,
                                    handle->host != nullptr ? handle->host : "");
        // If the message could not be formatted, tail is not used and the fixed text takes its
        // place.
        const std::string whole =
            std::string(p.report) + (n > 0 ? tail : "...\n<truncated by VOB server>\n");
        *report = vobsvr_clnt_copy_text(whole.c_str());
      } else {
        *report = vobsvr_clnt_copy_text(p.report);
      }
    }
  }
  release(xdr_vobsvr_check_container_protections_reply_t, p);
  return st;
}

tbs_status_t vobsvr_get_vob_owner(vobsvr_handle_t *handle, credutl_sid_credentials_t *owner) {
  vobsvr_null_req_t q = next_header(handle);
  vobsvr_get_vob_owner_reply_t p{};
  tbs_status_t st = call(handle, VOBSVR_PROC_GET_VOB_OWNER, "vobsvr_get_vob_owner",
                         "Get Vob Owner", xdr_vobsvr_null_req_t, q,
                         xdr_vobsvr_get_vob_owner_reply_t, p);
  if (st != 0) return st;
  // The reverse of map_owner: the server's identity is turned into a local one. Whatever the
  // mapping's error was, the caller sees TBS_ST_ERROR.
  const int mapped = credmap_remote_to_local_sid(&p.owner, handle->host, owner);
  return mapped == 0 ? 0 : TBS_ST_ERROR;
}

tbs_status_t vobsvr_feature_check(vobsvr_handle_t *handle, const char *name, int32_t value,
                                  int32_t *answer, char **text) {
  vobsvr_feature_check_req_t q{next_header(handle), text_arg(name), value};
  vobsvr_feature_check_reply_t p{};
  const tbs_status_t st =
      call(handle, VOBSVR_PROC_FEATURE_CHECK, "vobsvr_feature_check", "Feature Check",
           xdr_vobsvr_feature_check_req_t, q, xdr_vobsvr_feature_check_reply_t, p);
  // A failed call sets the answer to 0, while *text is left as it was.
  if (answer != nullptr) *answer = st == 0 ? p.answer : 0;
  if (text != nullptr && st == 0) *text = vobsvr_clnt_copy_text(p.text);
  release(xdr_vobsvr_feature_check_reply_t, p);
  return st;
}

tbs_status_t vobsvr_make_container_permanent(
    vobsvr_handle_t *handle, const char *tmp_pname, const char *perm_pname, int flag,
    uint32_t reserved, uint32_t capacity, int acl_enforced, const credutl_sid_credentials_t *owner,
    uint32_t mode, const vob_eacl_obj_mappable_t *acl, char *pname_out, uint64_t *size,
    struct timeval *time) {
  // The larger of the handle's time-out and 600 seconds is used: 30 gives 600, and 900 stays 900.
  // The value is passed for this call alone and the handle's own time-out does not change.
  const int wait = handle->timeout.tv_sec > kPermanentSeconds ? int(handle->timeout.tv_sec)
                                                               : kPermanentSeconds;
  Quiet quiet;
  quiet.status1 = TBS_ST_EEXIST;
  quiet.udp_too_long = true;
  vobsvr_make_container_permanent_reply_t p{};
  tbs_status_t st;
  if (handle->level < VOBSVR_LEVEL) {
    // The older request has no owner, mode or ACL. These arguments are ignored on this path unless
    // enforcement is asked for, which is refused.
    if (acl_enforced) return TBS_ST_VERSION_MISMATCH;
    vobsvr_make_container_permanent_v8_req_t q{next_header(handle), text_arg(tmp_pname),
                                               text_arg(perm_pname), flag != 0, reserved,
                                               capacity};
    st = call(handle, VOBSVR_PROC_MAKE_PERMANENT_V8, "vobsvr_make_container_permanent",
              "Make Container Permanent", xdr_vobsvr_make_container_permanent_v8_req_t, q,
              xdr_vobsvr_make_container_permanent_reply_t, p, quiet, timeval{wait, 0});
  } else {
    vobsvr_make_container_permanent_req_t q{};
    MappedAcl mapped;
    // Returning here skips release, which is fine because the reply is still empty.
    if (!map_owner(handle, owner, &q.owner) || !mapped.map(handle, acl)) return TBS_ST_ERROR;
    q.hdr = next_header(handle);
    q.tmp_pname = text_arg(tmp_pname);
    q.perm_pname = text_arg(perm_pname);
    q.flag = flag != 0;
    q.reserved = reserved;
    q.capacity = capacity;
    q.acl_enforced = acl_enforced != 0;
    q.mode = mode;
    q.acl = mapped.value;
    quiet.status2 = TBS_ST_ACL_TOO_LONG;
    // Both forms share one reply type, so the copying and release below serve either path. The
    // call stays inside this block because mapped owns the ACL that the request points to.
    st = call(handle, VOBSVR_PROC_MAKE_PERMANENT, "vobsvr_make_container_permanent",
              "Make Container Permanent", xdr_vobsvr_make_container_permanent_req_t, q,
              xdr_vobsvr_make_container_permanent_reply_t, p, quiet, timeval{wait, 0});
  }
  if (st == 0) {
    // Size and time are filled in even when the name turns out too long for the buffer, so they
    // can be valid beside a nonzero status.
    st = put_pname(p.pname, capacity, pname_out);
    if (size != nullptr) *size = p.size;
    if (time != nullptr) *time = p.time;
  }
  release(xdr_vobsvr_make_container_permanent_reply_t, p);
  return st;
}

tbs_status_t vobsvr_preserving_container(vobsvr_handle_t *handle, const char *pname,
                                         int *preserving) {
  vobsvr_preserving_container_req_t q{next_header(handle), text_arg(pname)};
  vobsvr_preserving_container_reply_t p{};
  const tbs_status_t st =
      call(handle, VOBSVR_PROC_PRESERVING_CONTAINER, "vobsvr_preserving_container",
           "Preserving Container", xdr_vobsvr_preserving_container_req_t, q,
           xdr_vobsvr_preserving_container_reply_t, p);
  if (st == 0 && preserving != nullptr) *preserving = p.preserving;
  return st;
}

tbs_status_t vobsvr_setup(vobsvr_handle_t *handle, int mode) {
  vobsvr_setup_req_t q{next_header(handle), mode};
  return pname_call(handle, VOBSVR_PROC_SETUP, "vobsvr_setup", "Setup", xdr_vobsvr_setup_req_t, q);
}

tbs_status_t vobsvr_protect_stg_check(vobsvr_handle_t *handle) {
  vobsvr_null_req_t q = next_header(handle);
  Quiet quiet;
  // The status itself is the answer to the check, so a refusal is not printed as a failure. An RPC
  // failure still is.
  quiet.all = true;
  return pname_call(handle, VOBSVR_PROC_PROTECT_STG_CHECK, "vobsvr_protect_stg_check", "",
                    xdr_vobsvr_null_req_t, q, quiet);
}

tbs_status_t vobsvr_unprotect_stg_check(vobsvr_handle_t *handle) {
  vobsvr_null_req_t q = next_header(handle);
  Quiet quiet;
  quiet.all = true;
  return pname_call(handle, VOBSVR_PROC_UNPROTECT_STG_CHECK, "vobsvr_unprotect_stg_check", "",
                    xdr_vobsvr_null_req_t, q, quiet);
}

tbs_status_t vobsvr_protect_stg_as_client(vobsvr_handle_t *handle,
                                          const credutl_sid_credentials_t *creds, uint32_t value,
                                          char *pipe_name) {
  return stg_as_client(handle, VOBSVR_PROC_PROTECT_STG_AS_CLIENT, "vobsvr_protect_stg_as_client",
                       creds, value, pipe_name);
}

tbs_status_t vobsvr_unprotect_stg_as_client(vobsvr_handle_t *handle,
                                            const credutl_sid_credentials_t *creds,
                                            uint32_t value, char *pipe_name) {
  return stg_as_client(handle, VOBSVR_PROC_UNPROTECT_STG_AS_CLIENT,
                       "vobsvr_unprotect_stg_as_client", creds, value, pipe_name);
}

tbs_status_t vobsvr_check_fs_acls(vobsvr_handle_t *handle, const char *pname,
                                  const vob_eacl_obj_mappable_t *acl, int32_t *answer) {
  vobsvr_check_fs_acls_req_t q{};
  MappedAcl mapped;
  // Just the ACL is mapped, as this request carries no owner. A null acl is accepted and sent as
  // the null record.
  if (!mapped.map(handle, acl)) return TBS_ST_ERROR;
  q.hdr = next_header(handle);
  q.pname = text_arg(pname);
  q.acl = mapped.value;
  vobsvr_check_fs_acls_reply_t p{};
  const tbs_status_t st =
      call(handle, VOBSVR_PROC_CHECK_FS_ACLS, "vobsvr_check_fs_acls", "Check FS ACLs",
           xdr_vobsvr_check_fs_acls_req_t, q, xdr_vobsvr_check_fs_acls_reply_t, p);
  // The answer is written when the status is 0; otherwise the caller's variable keeps its value.
  if (st == 0 && answer != nullptr) *answer = p.answer;
  return st;
}

}  // extern "C"
