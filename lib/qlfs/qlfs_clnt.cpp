// The file copy client: settings and the access policy, handles, the procedures and the
// mapping of RPC failures to statuses.
#include "qlfs/qlfs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>

#include "brokd/brokd_find.h"
#include "brokd/brokd_handle.h"
#include "brokd/brokd_hostinfo.h"
#include "brokd/brokd_reg.h"
#include "brokd/brokd_sock.h"
#include "credmap/credmap_auth.h"
#include "credmap/credmap_map.h"
#include "ks/cl.h"
#include "ks/imsg.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "nt/ntregy.h"
#include "qlfs/qlfs_sockutl.h"
#include "qlfs/qlfs_xfer.h"
#include "qlfs_msgs.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"

// Opens a connection to a copy server, found through the broker or at a given address, and then
// runs both RPC calls and file data over that one socket. The handle carries the state the
// procedures share: the client, its socket, the request counter and the attribute word the server
// sent. Opening connects, creates the client and makes a contact call that checks the protocol
// version. A retrieve or store is first answered by RPC, and the file's bytes then follow on the
// same socket. RPC failures are kept in last_error, which the attribute and address queries test
// before they answer.
struct qlfs_handle {
  // Limit for calls on this handle: the short contact limit while opening, the longer call limit
  // once contact succeeds.
  struct timeval timeout {};
  uint32_t naddrs = 0;
  struct sockaddr_in6 addrs[2] {};
  int socket = -1;
  CLIENT *client = nullptr;
  // Index in addrs of the address that accepted the connection; qlfs_get_addr reports that one.
  int addr_index = 0;
  uint32_t xid = 0;
  // Whether drop_connection must close the socket. It is cleared once a transfer has used the
  // socket up.
  bool socket_owned = false;
  uint32_t version = 0;
  uint32_t attribute = 0;
  // The last recorded RPC failure. Later successful calls do not clear it; only a successful
  // contact_fresh sets it back to RPC_SUCCESS.
  enum clnt_stat last_error = RPC_SUCCESS;
  tbs_uuid_t uuid {};
  std::string host;
};

namespace {

constexpr const char *kQlfsClntSub = qlfs::kClntSubsystem;
// Attempts per program in attempt_program, counting those where the server refused, reset or timed
// out.
constexpr int kAttempts = 4;
constexpr int kHostinfoTimeout = 40;
constexpr struct timeval kContactTimeout = {15, 0};
constexpr struct timeval kCallTimeout = {300, 0};

// --- Settings: read once, kept for the life of the process ---

struct Settings {
  bool read = false;
  uint32_t disabled = 0;
  uint32_t data_timeout = 480;
  int32_t allowed = QLFS_SERVER_TYPE_OTHER;
  uint32_t use_unshared = 0;
  int xfer_bufsize = 32768;
};
Settings g_settings;

// Any nonzero result from the lookup yields the fallback, so a missing parameter is not an error.
uint32_t param(int number, uint32_t fallback) {
  uint32_t v = 0;
  return ntregy_get_param(number, sizeof v, &v, nullptr) == 0 ? v : fallback;
}

// The first call loads everything and later calls return the same record, so changes to the
// parameters or the environment after that have no effect.
const Settings &settings() {
  Settings &s = g_settings;
  if (s.read) return s;
  s.read = true;
  s.disabled = param(NTREGY_PARAM_DISABLE_QLFS_CLIENT, 0);
  QLFS_TRACE(kQlfsClntSub, 2, "DisableQlfsClient=%u\n", -1, s.disabled);
  s.data_timeout = param(NTREGY_PARAM_QLFS_CLIENT_DATA_TIMEOUT, 480);
  QLFS_TRACE(kQlfsClntSub, 2, "QlfsClientDataTimeout=%u\n", -1, s.data_timeout);
  s.allowed = int32_t(param(NTREGY_PARAM_QLFS_CLIENT_ALLOWED_SERVER_TYPE, 1));
  QLFS_TRACE(kQlfsClntSub, 2, "QlfsClientAllowedServerType=0x%x\n", -1, unsigned(s.allowed));
  s.use_unshared = param(NTREGY_PARAM_QLFS_CLIENT_USE_UNSHARED_SERVER, 0);
  QLFS_TRACE(kQlfsClntSub, 2, "QlfsClientUseUnsharedServer=%u\n", -1, s.use_unshared);
  // The environment is read after the parameters and so wins over them.
  if (const char *e = getenv("QUILLON_QLFS_SERVER_TYPE")) {
    // Base 0 lets the value be written in decimal, octal or hexadecimal, so 0x10 and 16 mean the
    // same.
    s.allowed = int32_t(strtol(e, nullptr, 0));
    // The variable decides the disabled flag too: 0 turns the client off, and any other value
    // turns it on even if the parameter had disabled it.
    s.disabled = s.allowed == 0 ? 1 : 0;
    QLFS_TRACE(kQlfsClntSub, 2, "%s=0x%x\n", -1, "QUILLON_QLFS_SERVER_TYPE", unsigned(s.allowed));
  }
  if (const char *e = getenv("QUILLON_QLFS_XFER_BUFSIZE")) {
    s.xfer_bufsize = int(strtol(e, nullptr, 0));
    QLFS_TRACE(kQlfsClntSub, 2, "%s=%d\n", -1, "QUILLON_QLFS_XFER_BUFSIZE", s.xfer_bufsize);
  }
  return s;
}

// Matches the host's system name against the allowed bits; one matching bit is enough. "Windows
// NT" must match whole, while "Windows 95" and "Windows 98" both pass by the prefix "Windows 9".
// Any name that does not begin with "Windows" counts as other, and an unknown name is refused.
bool type_allowed(int32_t allowed, const char *os) {
  if (os == nullptr) return false;
  const bool windows = strncmp(os, "Windows", 7) == 0;
  if ((allowed & QLFS_SERVER_TYPE_OTHER) && !windows) return true;
  if ((allowed & QLFS_SERVER_TYPE_NT) && strcmp(os, "Windows NT") == 0) return true;
  if ((allowed & QLFS_SERVER_TYPE_WIN9X) && strncmp(os, "Windows 9", 9) == 0) return true;
  return false;
}

// --- RPC ---

int rpc_status(enum clnt_stat st) {
  // Timeouts and authentication errors keep a status of their own; the remaining RPC failures
  // share the general error.
  if (st == RPC_TIMEDOUT) return TBS_ST_TIMED_OUT;
  if (st == RPC_AUTHERROR) return 1063;
  return TBS_ST_ERROR;
}

template <class F>
xdrproc_t xp(F *filter) {
  // The step through void (*)() marks the change of function type as deliberate, which keeps
  // compilers from warning about the cast.
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(filter));
}

void print_rpc(CLIENT *cl, const char *what) {
  // The RPC text is passed as an argument, not as the format, so a percent sign in it is printed
  // as it stands.
  imsg_print(IMSG_KIND_ERROR, "%s\n", -1, clnt_sperror(cl, what));
}

// Takes the current number and advances the counter, so requests on one handle are numbered 0, 1,
// 2 and so on, across reconnections as well.
qlfs_hdr_req_t next_header(qlfs_handle *h) {
  qlfs_hdr_req_t hdr{0, h->xid};
  ++h->xid;
  return hdr;
}

// The RPC errno of the client's last error.
int rpc_errno(CLIENT *cl) {
  struct rpc_err e {};
  clnt_geterr(cl, &e);
  return e.re_errno;
}

// Returns the handle to its unconnected state, ready for another open_client. It may be called at
// any stage, even with no client or socket, because each part is tested and then cleared.
void drop_connection(qlfs_handle *h) {
  if (h->client != nullptr) {
    // Destroying the client does not release its credentials, and they can only be reached through
    // it, so they go first.
    if (h->client->cl_auth != nullptr) auth_destroy(h->client->cl_auth);
    h->client->cl_auth = nullptr;
    clnt_destroy(h->client);
    h->client = nullptr;
  }
  if (h->socket_owned && h->socket >= 0) close(h->socket);
  h->socket = -1;
  h->socket_owned = false;
}

// Accepts null, which the failure paths rely on when the handle was never allocated.
void free_handle(qlfs_handle *h) {
  if (h == nullptr) return;
  pfm_inhibit();
  drop_connection(h);
  delete h;
  pfm_enable();
}

socklen_t address_size(const struct sockaddr_in6 &a) {
  return a.sin6_family == AF_INET ? socklen_t(sizeof(struct sockaddr_in))
                                  : socklen_t(sizeof(struct sockaddr_in6));
}

// With done the handle is ready for use. With retry the connection has been dropped and the caller
// may open another. With failed, *status says why.
enum class Contact { done, retry, failed };

// Contact on a fresh client: the attempt's outcome, *status on failure.
Contact contact_fresh(qlfs_handle *h, bool soft_errors, int *status) {
  // A server that is still starting should fail quickly, so the short limit applies until contact
  // succeeds.
  h->timeout = kContactTimeout;
  AUTH *auth = credmap_auth_create_default(h->host.c_str());
  if (auth == nullptr) {
    *status = TBS_ST_ERROR;
    return Contact::failed;
  }
  h->client->cl_auth = auth;
  qlfs_contact_req_t req{next_header(h), QLFS_PROTOCOL_VERSION, h->uuid};
  qlfs_contact_reply_t reply{};
  const enum clnt_stat st =
      clnt_call(h->client, QLFS_CONTACT, xp(xdr_qlfs_contact_req_t), reinterpret_cast<caddr_t>(&req),
                xp(xdr_qlfs_contact_reply_t), reinterpret_cast<caddr_t>(&reply), h->timeout);
  if (st != RPC_SUCCESS) {
    // A reset seen while sending or receiving is treated like a timeout: the server went away or
    // is not ready. Its errno must be read before drop_connection destroys the client that holds
    // it.
    const bool reset = (st == RPC_CANTSEND || st == RPC_CANTRECV) && rpc_errno(h->client) == ECONNRESET;
    if (reset || st == RPC_TIMEDOUT) {
      pfm_inhibit();
      drop_connection(h);
      pfm_enable();
      // With soft errors there is no second attempt, so the caller gets "not found" at once and
      // Contact::retry is never returned.
      if (soft_errors) {
        *status = TBS_ST_NOT_FOUND;
        return Contact::failed;
      }
      return Contact::retry;
    }
    print_rpc(h->client, "qlfs_contact call failed");
    h->last_error = st;
    *status = soft_errors ? rpc_status(st) : TBS_ST_ERROR;
    return Contact::failed;
  }
  // The RPC itself worked, but the server refused; its own status is passed on unchanged.
  if (reply.hdr.status != 0) {
    *status = reply.hdr.status;
    return Contact::failed;
  }
  if (reply.version != QLFS_PROTOCOL_VERSION) {
    *status = TBS_ST_VERSION_MISMATCH;
    return Contact::failed;
  }
  // Only now does the handle count as open: the longer limit applies, and the version and
  // attribute come from the server's reply.
  h->timeout = kCallTimeout;
  h->version = reply.version;
  h->attribute = reply.attribute;
  h->last_error = RPC_SUCCESS;
  return Contact::done;
}

// Connects to one address and makes the RPC client: 0, ECONNREFUSED/ECONNRESET for a server
// that is not answering, or another error number (client creation failures: -1).
int open_client(qlfs_handle *h, const struct sockaddr_in6 &address, uint32_t program) {
  int error = 0;
  const int s = qlfs_sockutl_connect(reinterpret_cast<const struct sockaddr *>(&address), &error);
  if (s < 0) return error;
  // The handle takes the socket before the client is created, so if creation fails drop_connection
  // or free_handle still closes it.
  h->socket = s;
  h->socket_owned = true;
  struct sockaddr_in6 a = address;
  int sock = s;
  h->client = ks_clnttcp_create_sockaddr(reinterpret_cast<struct sockaddr *>(&a), program,
                                         QLFS_VERSION, &sock, 0, 0);
  if (h->client != nullptr) return 0;
  // The errno is meaningful only for a system error. Other creation failures give 0 here, and so
  // are printed and returned as -1.
  const int e = rpc_createerr.cf_stat == RPC_SYSTEMERROR ? rpc_createerr.cf_error.re_errno : 0;
  if (e == ECONNREFUSED || e == ECONNRESET) return e;
  imsg_print(IMSG_KIND_ERROR, "%s", -1, clnt_spcreateerror("ks_clnttcp_create_sockaddr"));
  return -1;
}

bool not_answering(int e) { return e == ECONNREFUSED || e == ECONNRESET; }

// The attempts of qlfs_get_handle_flags against one program.
int attempt_program(qlfs_handle *h, brokd_handle_t *broker, uint32_t program,
                    const char *storage_path, bool *find_failed) {
  *find_failed = false;
  // Refusals, resets and contact timeouts all count towards the same limit. Other errors end the
  // attempts at once.
  int unanswered = 0;
  while (unanswered < kAttempts) {
    brokd_rpc_trait_t trait{program, QLFS_VERSION, BROKD_PROTO_TCP};
    brokd_server_addr_t addr{};
    // The broker is asked again on every attempt, so a server that has since moved or restarted is
    // found at its current address.
    const int found = brokd_find_server(broker, &trait, &h->uuid, storage_path, &addr);
    if (found != 0) {
      *find_failed = true;
      return found;
    }
    // The handle has room for two addresses, so a larger count is cut to 2.
    h->naddrs = addr.count > 2 ? 2 : addr.count;
    for (uint32_t i = 0; i < h->naddrs; ++i) h->addrs[i] = addr.addr[i];
    bool client = false;
    for (uint32_t i = 0; i < h->naddrs && !client; ++i) {
      const int e = open_client(h, h->addrs[i], program);
      if (e == 0) {
        client = true;
        h->addr_index = int(i);
      } else if (not_answering(e)) {
        // The half-open connection is released before the next attempt, which would otherwise
        // overwrite the socket and leave it open.
        pfm_inhibit();
        drop_connection(h);
        pfm_enable();
        break;
      } else if (e == -1) {
        // open_client has already printed the reason for -1; other values are error numbers and
        // are translated.
        return TBS_ST_ERROR;
      } else {
        return int(tbs_errno2status(e));
      }
    }
    if (!client) {
      ++unanswered;
      continue;
    }
    int status = 0;
    const Contact c = contact_fresh(h, false, &status);
    if (c == Contact::done) return 0;
    if (c == Contact::failed) return status;
    ++unanswered;
  }
  imsg_print(IMSG_KIND_ERROR, qlfs::table(), qlfs::MSG_START_TIMED_OUT, h->host.c_str());
  imsg_print(IMSG_KIND_ERROR, qlfs::table(), qlfs::MSG_SEE_LOGS, h->host.c_str());
  return TBS_ST_ERROR;
}

void print_cant_contact(int status, int quiet, const char *host) {
  // Quiet suppresses only the two outcomes a probing caller may expect, a missing server and a
  // version mismatch. Other failures are still printed.
  if (quiet && (status == TBS_ST_NOT_FOUND || status == TBS_ST_VERSION_MISMATCH)) return;
  imsg_print(IMSG_KIND_ERROR, qlfs::table(), qlfs::MSG_CANT_CONTACT, host);
}

// The end of opening a handle: on failure message 11 (by the quiet rule) and the partial
// handle freed, else the handle handed out.
int hand_out(qlfs_handle *h, int status, int quiet, const char *host, qlfs_handle_t **handle) {
  // The caller's pointer is set only on success; both openers set it to null at the start, so it
  // stays null on failure.
  if (status != 0) {
    print_cant_contact(status, quiet, host);
    free_handle(h);
    return status;
  }
  *handle = h;
  return 0;
}

// A zero-filled handle for `host`, allocated inside the inhibit bracket; NULL without memory,
// after logging the failure as an internal error.
qlfs_handle *new_handle(const char *host, const tbs_uuid_t *uuid) {
  pfm_inhibit();
  auto *h = new (std::nothrow) qlfs_handle;
  pfm_enable();
  if (h != nullptr) {
    // Copying the host name can also run out of memory. The exception is caught here, so callers
    // see a null handle in both cases.
    try {
      h->host = host ? host : "";
    } catch (const std::bad_alloc &) {
      delete h;
      h = nullptr;
    }
  }
  if (h == nullptr) {
    tbs_log_int_error(kQlfsClntSub, _tbs_cmsg_tbs_msg_table_adr(),
                      qlfs::kCmsgUnableToAllocateStorage, __FILE__, __LINE__, nullptr);
    return nullptr;
  }
  h->uuid = *uuid;
  return h;
}

// Prints and records a failure. A success leaves last_error alone, so an earlier failure remains
// visible through qlfs_geterror.
bool rpc_ok(qlfs_handle *h, enum clnt_stat st, const char *what) {
  if (st == RPC_SUCCESS) return true;
  print_rpc(h->client, what);
  h->last_error = st;
  return false;
}

// After a failed transfer the driver has closed the socket; after a stream of unknown size it
// is half-closed and serves no further request.  Either way the handle no longer owns it.
void after_transfer(qlfs_handle *h, int status, const tbs_fstat_db_t &fstat) {
  if (status != 0 || fstat.type == 0) {
    // Closed here only after a successful transfer. After a failed one the descriptor is already
    // closed, and its number may since belong to another file.
    if (status == 0) close(h->socket);
    h->socket_owned = false;
    h->socket = -1;
  }
}

// Only an unshared server gets the configured block size; for a shared one 0 is passed to the
// transfer.
int xfer_block(const qlfs_handle *h) {
  return (h->attribute & QLFS_ATTR_UNSHARED) ? settings().xfer_bufsize : 0;
}

}  // namespace

int qlfs_access_enabled(const char *host, void *, int *enabled) {
  *enabled = 0;
  const Settings &s = settings();
  // A disabled client is not an error: the result is 0 with *enabled left at 0.
  if (s.disabled != 0 || s.allowed == 0) {
    QLFS_TRACE(kQlfsClntSub, 2, "QLFS client disabled\n", -1);
    return 0;
  }
  // When every type is allowed the host's system does not matter, so the broker is not asked.
  if (s.allowed == QLFS_SERVER_TYPE_ALL) {
    *enabled = 1;
    return 0;
  }
  clnt_hostinfo_t info{};
  const int status = brokd_hostinfo_timeout(host, kHostinfoTimeout, &info);
  if (status != 0) {
    QLFS_TRACE(kQlfsClntSub, 1, "brokd_hostinfo(): %s\n", -1, tbs_strerror(status));
    return status;
  }
  *enabled = type_allowed(s.allowed, info.os_name) ? 1 : 0;
  // The system name belongs to info, so it must be compared before this call.
  brokd_hostinfo_free(&info);
  if (!*enabled)
    QLFS_TRACE(kQlfsClntSub, 2, "Not in AllowedServerType (0x%x)\n", -1, unsigned(s.allowed));
  return 0;
}

int qlfs_get_handle(const char *host, const tbs_uuid_t *uuid, const char *storage_path,
                    int quiet, qlfs_handle_t **handle) {
  return qlfs_get_handle_flags(host, uuid, storage_path, 0, quiet, handle);
}

int qlfs_get_handle_flags(const char *host, const tbs_uuid_t *uuid, const char *storage_path,
                          int flags, int quiet, qlfs_handle_t **handle) {
  *handle = nullptr;
  int enabled = 0;
  int status = qlfs_access_enabled(host, nullptr, &enabled);
  if (status != 0) return status;
  // A host barred by the policy looks to the caller like one with no server, so it can fall back
  // in the same way.
  if (!enabled) return TBS_ST_NOT_FOUND;
  // The caller's flag and the setting must both ask for an unshared server; otherwise the shared
  // program is used from the start.
  const bool unshared = (flags & QLFS_FLAG_UNSHARED) != 0 && settings().use_unshared != 0;
  qlfs_handle *h = nullptr;
  brokd_handle_t *broker = nullptr;
  cl_rec_t rec{};
  // The handle and broker are declared outside both functions, so the second can release whatever
  // the first had obtained when it was cut short.
  ks::pfm_protect(
      rec, 0,
      [&] {
        h = new_handle(host, uuid);
        if (h == nullptr) {
          status = TBS_ST_ERROR;
          return;
        }
        if (brokd_get_handle_prim(host, 0, &broker) != 0) {
          // Cleared so that neither release below acts on a handle that was not obtained.
          broker = nullptr;
          imsg_print(IMSG_KIND_ERROR, qlfs::table(), qlfs::MSG_NO_BROKD);
          status = TBS_ST_NOT_FOUND;
          return;
        }
        uint32_t program = unshared ? QLFS_PROGRAM_UNSHARED : QLFS_PROGRAM_SHARED;
        for (;;) {
          bool find_failed = false;
          status = attempt_program(h, broker, program, storage_path, &find_failed);
          if (!find_failed) break;
          // Falls back at most once: the program is then the shared one, and this test can no
          // longer hold.
          if (program == QLFS_PROGRAM_UNSHARED && status == TBS_ST_NOT_FOUND) {
            QLFS_TRACE(kQlfsClntSub, 2,
                       "Couldn't find an unsharable QLFS server. Trying a shared one...\n", -1);
            program = QLFS_PROGRAM_SHARED;
            continue;
          }
          if (!(quiet && status == TBS_ST_NOT_FOUND)) {
            imsg_print(IMSG_KIND_ERROR, qlfs::table(), qlfs::MSG_PROBLEM_STARTING, host);
            imsg_print(IMSG_KIND_ERROR, qlfs::table(), qlfs::MSG_SEE_LOGS, host);
          }
          break;
        }
      },
      [&](int) {
        free_handle(h);
        if (broker != nullptr) brokd_free_handle(broker);
      });
  // Normal end of the body, including its early returns. The broker is needed only to find the
  // server, so it is released whether or not the handle opened.
  if (broker != nullptr) brokd_free_handle(broker);
  return hand_out(h, status, quiet, host, handle);
}

// Opens a handle at a known address without the broker, in a single attempt: a server that
// refuses, resets or times out gives TBS_ST_NOT_FOUND.
int qlfs_get_handle_addr(const struct sockaddr *address, const char *host,
                         const tbs_uuid_t *uuid, int quiet, qlfs_handle_t **handle) {
  *handle = nullptr;
  int status = 0;
  qlfs_handle *h = nullptr;
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0,
      [&] {
        h = new_handle(host, uuid);
        if (h == nullptr) {
          status = TBS_ST_ERROR;
          return;
        }
        h->naddrs = 1;
        // Copies only as much as the caller's address family provides; reading a full IPv6 address
        // from an IPv4 one would run past its end.
        memcpy(&h->addrs[0], address,
               address->sa_family == AF_INET ? sizeof(struct sockaddr_in)
                                             : sizeof(struct sockaddr_in6));
        const int e = open_client(h, h->addrs[0], QLFS_PROGRAM_SHARED);
        if (e != 0) {
          status = not_answering(e) ? TBS_ST_NOT_FOUND
                   : e == -1        ? TBS_ST_ERROR
                                    : int(tbs_errno2status(e));
          return;
        }
        // The outcome can be ignored: with soft errors it is done or failed, and status stays 0
        // unless it failed.
        contact_fresh(h, true, &status);
      },
      [&](int) { free_handle(h); });
  return hand_out(h, status, quiet, host, handle);
}

// Checks that an open handle's server still answers, using the short contact limit whatever the
// handle's own timeout. A failure is recorded even when quiet, but the connection is kept.
int qlfs_contact(qlfs_handle_t *h, int quiet) {
  if (h == nullptr || h->client == nullptr) return TBS_ST_EINVAL;
  qlfs_contact_req_t req{next_header(h), QLFS_PROTOCOL_VERSION, h->uuid};
  qlfs_contact_reply_t reply{};
  const enum clnt_stat st = clnt_call(h->client, QLFS_CONTACT, xp(xdr_qlfs_contact_req_t),
                                      reinterpret_cast<caddr_t>(&req),
                                      xp(xdr_qlfs_contact_reply_t),
                                      reinterpret_cast<caddr_t>(&reply), kContactTimeout);
  if (st != RPC_SUCCESS) {
    if (!quiet) print_rpc(h->client, "qlfs_contact call failed");
    h->last_error = st;
    return rpc_status(st);
  }
  if (reply.hdr.status != 0) return reply.hdr.status;
  // Refreshed before the version is compared, so it is updated even when the result is a mismatch.
  h->attribute = reply.attribute;
  return reply.version == QLFS_PROTOCOL_VERSION ? 0 : TBS_ST_VERSION_MISMATCH;
}

int qlfs_exit(qlfs_handle_t *h) {
  if (h == nullptr || h->client == nullptr) return TBS_ST_EINVAL;
  qlfs_null_req_t req{next_header(h)};
  qlfs_null_reply_t reply{};
  const enum clnt_stat st =
      clnt_call(h->client, QLFS_EXIT, xp(xdr_qlfs_null_req_t), reinterpret_cast<caddr_t>(&req),
                xp(xdr_qlfs_null_reply_t), reinterpret_cast<caddr_t>(&reply), h->timeout);
  if (!rpc_ok(h, st, "qlfs_exit call failed")) return rpc_status(st);
  return reply.hdr.status;
}

int qlfs_retrieve_file(qlfs_handle_t *h, const char *remote, const char *local,
                       tbs_fstat_db_t *fstat) {
  if (h == nullptr || h->client == nullptr) return TBS_ST_EINVAL;
  // The request record wants a plain char pointer, but encoding only reads the name, so dropping
  // const does no harm.
  qlfs_retrieve_req_t req{next_header(h), const_cast<char *>(remote)};
  qlfs_retrieve_reply_t reply{};
  const enum clnt_stat st = clnt_call(h->client, QLFS_RETRIEVE, xp(xdr_qlfs_retrieve_req_t),
                                      reinterpret_cast<caddr_t>(&req),
                                      xp(xdr_qlfs_retrieve_reply_t),
                                      reinterpret_cast<caddr_t>(&reply), h->timeout);
  if (!rpc_ok(h, st, "qlfs_retrieve_file call failed")) {
    QLFS_TRACE(kQlfsClntSub, 1, "Failed to copy %s:%s to %s\n", -1, h->host.c_str(), remote, local);
    return rpc_status(st);
  }
  int status = reply.hdr.status;
  if (status == 0) {
    *fstat = reply.fstat;
    // The record describes owners as the server's host knows them; they are mapped to local ones
    // before the file is written.
    credmap_fstat_db_remote_to_local(h->host.c_str(), fstat);
    const bool unshared = (h->attribute & QLFS_ATTR_UNSHARED) != 0;
    QLFS_TRACE(kQlfsClntSub, 4, "(qlfs_retrieve_file) %sshared %s:%s (%I64u bytes) -> %s\n", -1,
               unshared ? "un" : "", h->host.c_str(), remote, uint64_t(fstat->size), local);
    // The file's bytes follow the reply on the RPC socket, so no other call may be made on this
    // handle until the transfer ends.
    status = qlfs_xfer_file(h->socket, local, 0, 1, fstat, xfer_block(h), settings().data_timeout,
                            nullptr, nullptr);
    after_transfer(h, status, *fstat);
  }
  if (status != 0)
    QLFS_TRACE(kQlfsClntSub, 2, "Failed to copy %s:%s (%I64u bytes) to %s: %s at %s\n", -1,
               h->host.c_str(), remote, uint64_t(reply.fstat.size), local, tbs_strerror(status),
               qlfs::now_text());
  return status;
}

int qlfs_store_file(qlfs_handle_t *h, const char *local, const char *remote,
                    const tbs_fstat_db_t *fstat) {
  if (h == nullptr || h->client == nullptr) return TBS_ST_EINVAL;
  // The server gets its own host's owners; the expected size comes from the caller's record.
  qlfs_store_req_t req{next_header(h), const_cast<char *>(remote), *fstat};
  credmap_fstat_db_local_to_remote(h->host.c_str(), &req.fstat);
  qlfs_store_reply_t reply{};
  const enum clnt_stat st =
      clnt_call(h->client, QLFS_STORE, xp(xdr_qlfs_store_req_t), reinterpret_cast<caddr_t>(&req),
                xp(xdr_qlfs_store_reply_t), reinterpret_cast<caddr_t>(&reply), h->timeout);
  if (!rpc_ok(h, st, "qlfs_store_file call failed")) {
    QLFS_TRACE(kQlfsClntSub, 1, "Failed to copy %s to %s:%s\n", -1, local, h->host.c_str(), remote);
    return rpc_status(st);
  }
  int status = reply.hdr.status;
  // The server refused, so no data is sent and the connection stays in step for the next call.
  if (status != 0) return status;
  const bool unshared = (h->attribute & QLFS_ATTR_UNSHARED) != 0;
  QLFS_TRACE(kQlfsClntSub, 4, "(qlfs_store_file) %s (%I64u bytes) -> %sshared %s:%s\n", -1, local,
             uint64_t(fstat->size), unshared ? "un" : "", h->host.c_str(), remote);
  // Uses the caller's record, not the copy in req whose owners were mapped for the server.
  status = qlfs_xfer_file(h->socket, local, 1, 0, fstat, xfer_block(h), settings().data_timeout,
                          nullptr, nullptr);
  after_transfer(h, status, *fstat);
  if (status != 0)
    QLFS_TRACE(kQlfsClntSub, 2, "Failed to copy %s (%I64u bytes) to %s:%s: %s at %s\n", -1, local,
               uint64_t(fstat->size), h->host.c_str(), remote, tbs_strerror(status),
               qlfs::now_text());
  return status;
}

int qlfs_get_fstat(qlfs_handle_t *h, const char *remote, int32_t flag, tbs_fstat_db_t *fstat) {
  if (h == nullptr || h->client == nullptr) return TBS_ST_EINVAL;
  qlfs_get_fstat_req_t req{next_header(h), flag, const_cast<char *>(remote)};
  qlfs_get_fstat_reply_t reply{};
  const enum clnt_stat st = clnt_call(h->client, QLFS_GET_FSTAT, xp(xdr_qlfs_get_fstat_req_t),
                                      reinterpret_cast<caddr_t>(&req),
                                      xp(xdr_qlfs_get_fstat_reply_t),
                                      reinterpret_cast<caddr_t>(&reply), h->timeout);
  if (!rpc_ok(h, st, "qlfs_get_fstat_file call failed")) return rpc_status(st);
  // The caller's record is written only on success, with the owners already mapped to local ones.
  if (reply.hdr.status == 0) {
    *fstat = reply.fstat;
    credmap_fstat_db_remote_to_local(h->host.c_str(), fstat);
  }
  return reply.hdr.status;
}

int qlfs_get_attribute(qlfs_handle_t *h, int *attribute) {
  if (h == nullptr) return TBS_ST_EINVAL;
  // After a recorded RPC failure the stored attribute is no longer reported.
  if (h->last_error != RPC_SUCCESS) return TBS_ST_ERROR;
  *attribute = int(h->attribute);
  return 0;
}

int qlfs_get_addr(qlfs_handle_t *h, struct sockaddr_in6 *address) {
  // The address of an unshared server is not given out; such a handle is answered as an invalid
  // argument.
  if (h == nullptr || (h->attribute & QLFS_ATTR_UNSHARED)) return TBS_ST_EINVAL;
  if (h->last_error != RPC_SUCCESS) return TBS_ST_ERROR;
  // An IPv4 address fills only the first part of the record, so the rest is cleared beforehand.
  memset(address, 0, sizeof *address);
  memcpy(address, &h->addrs[h->addr_index], address_size(h->addrs[h->addr_index]));
  return 0;
}

int qlfs_handle_set_credentials(qlfs_handle_t *h, const credutl_sid_credentials_t *credentials) {
  if (h == nullptr) return TBS_ST_EINVAL;
  // The new credentials are made before the old ones are touched, so a failure leaves the handle
  // usable as it was. A handle without a client takes the same failure path.
  AUTH *auth = h->client != nullptr ? credmap_auth_create(h->host.c_str(), credentials) : nullptr;
  if (auth == nullptr) {
    // The handle keeps its identity; the caller learns that it was not replaced.
    char user[CREDUTL_SID_STR_SIZE], group[CREDUTL_SID_STR_SIZE];
    QLFS_TRACE(kQlfsClntSub, 2, "qlfs_handle_set_credentials(%s,%s) failed\n", -1,
               credutl_sid_to_str_raw(&credentials->usid, user),
               credutl_sid_to_str_raw(&credentials->gsid, group));
    return TBS_ST_ERROR;
  }
  if (h->client->cl_auth != nullptr) auth_destroy(h->client->cl_auth);
  h->client->cl_auth = auth;
  return 0;
}

int qlfs_geterror(qlfs_handle_t *h) {
  if (h == nullptr) return TBS_ST_EINVAL;
  // Reports the recorded failure through the same mapping the procedures use, without contacting
  // the server.
  return h->last_error == RPC_SUCCESS ? 0 : rpc_status(h->last_error);
}

void qlfs_free_handle(qlfs_handle_t *h) { free_handle(h); }
