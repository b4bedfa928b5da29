// Broker handles over a process-wide cache of per-host connections: ten buckets, an idle list
// of at most five connections (two of them with an open client) and a sweep timer that closes
// what has been idle for over a minute.
#include "brokd/brokd_handle.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "brokd/brokd.h"
#include "brokd/brokd_sock.h"
#include "brokd_conn.h"
#include "brokd_msgs.h"
#include "credmap/credmap_auth.h"
#include "ks/cl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/nirpc.h"
#include "ks/pfm.h"
#include "ks/rt.h"
#include "ks/sysutl.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"

// Hands out broker handles that share cached connections, so that repeated calls to a host can
// skip resolving it, opening a client and greeting the broker. A get searches by host, protocol
// and credentials, lets connect_handle build or refresh the connection, and enters it in a bucket
// once it works. The release of the last handle moves it to the idle list, where limits and a
// timer remove it. Buckets, idle list and counts are changed between pfm_inhibit and pfm_enable. A
// connection in a bucket without references is on the idle list.
struct brokd_conn {
  uint32_t xid = 0;
  int64_t client_id = 0;
  brokd_addr_t addr{};
  CLIENT *client = nullptr;
  char *host = nullptr;
  // Time of the last good handshake; 0 makes contact do a new one.
  int64_t last_contact = 0;
  // Set just before the connection joins the end of the idle list, which keeps that list in order
  // of release.
  int64_t released = 0;
  brokd_conn *next = nullptr;       // in the bucket
  brokd_conn *lru_prev = nullptr;   // on the idle list
  brokd_conn *lru_next = nullptr;
  // Handles that hold the connection. It may be destroyed only at 0.
  int32_t refs = 0;
  // -1 while the connection is in no bucket; brokd_free_handle then destroys it instead of keeping
  // it idle.
  int bucket = -1;
  int socket = -1;
  int protocol = BROKD_PROTO_UDP;
  int own_creds = 0;
  clnt_hostinfo_t *hostinfo = nullptr;  // the broker's host information, kept with it
  int generic = 0;
  int version = BROKD_PROTOCOL_VERSION;
  bool client_closes_fd = false;  // the RPC client closes the socket when destroyed
};

namespace {

constexpr int kBrokdHandleBuckets = 10;
constexpr int kMaxIdle = 5;
constexpr int kMaxIdleWithClient = 2;
constexpr int kContactAge = 5;   // seconds between contact handshakes of a connection
constexpr int kIdleAge = 60;     // seconds an idle connection is kept
// One more than kIdleAge, because the sweep closes only what was released strictly before its
// limit. Released at 100 and swept at 161, a connection meets the limit 101 and goes.
constexpr int kSweepDelay = 61;  // seconds from a release to the sweep
constexpr int kBrokdHandleCommonOperationFailed = 46;
constexpr int kUdpRetryWait = 3;
constexpr uint32_t kBrokdHandleComponentBroker = 0x1;  // "brokd_server.exe" installed

// The state shared by all handles of the process. idle_count and idle_with_client must match the
// idle list at each change, since the limits are enforced from them and not by counting.
struct Cache {
  brokd_conn *buckets[kBrokdHandleBuckets] = {};
  brokd_conn idle;  // sentinel
  int idle_count = 0;
  int idle_with_client = 0;
  rt_event *sweep = nullptr;
  char *local_name = nullptr;
  bool local_addr_known = false;
  brokd_addr_t local_addr{};
  // An empty list is the sentinel linked to itself, so linking and unlinking need no test for the
  // ends.
  Cache() { idle.lru_prev = idle.lru_next = &idle; }
};

Cache &cache() {
  static Cache *c = new Cache;  // lives for the process, as handles may outlive statics
  return *c;
}

const imsg_msg_table_t *brokd_handle_table() { return brokd::table(); }

using brokd::now;

int bucket_of(const char *host, int protocol) {
  // The protocol seeds the hash, and each character is added after a rotation by 5 bits. For a
  // protocol value of 17 and the host "a" (97) this is 17 * 32 + 97 = 641, so bucket 1.
  uint32_t h = static_cast<uint32_t>(protocol);
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(host); *p; ++p)
    h = ((h << 5) | (h >> 27)) + *p;
  return static_cast<int>(h % kBrokdHandleBuckets);
}

// Credentials are part of the key: a connection with the caller's own identity must not serve a
// get that asked for nobody's.
bool same_key(const brokd_conn *c, const char *host, int protocol, int own_creds) {
  return c->protocol == protocol && c->own_creds == own_creds && c->host != nullptr &&
         strcasecmp(c->host, host) == 0;
}

void idle_unlink(brokd_conn *c) {
  Cache &k = cache();
  c->lru_prev->lru_next = c->lru_next;
  c->lru_next->lru_prev = c->lru_prev;
  c->lru_prev = c->lru_next = nullptr;
  --k.idle_count;
  // The count goes by the client as it is now, so a connection has to be unlinked before its
  // client is closed, or the count would stay too high.
  if (c->client != nullptr) --k.idle_with_client;
}

void idle_append(brokd_conn *c) {
  Cache &k = cache();
  c->lru_prev = k.idle.lru_prev;
  c->lru_next = &k.idle;
  k.idle.lru_prev->lru_next = c;
  k.idle.lru_prev = c;
  ++k.idle_count;
  if (c->client != nullptr) ++k.idle_with_client;
}

void table_unlink(brokd_conn *c) {
  if (c->bucket < 0) return;
  // The walk goes by the address of each link, so the first connection of a bucket is removed like
  // a later one.
  for (brokd_conn **p = &cache().buckets[c->bucket]; *p; p = &(*p)->next) {
    if (*p == c) {
      *p = c->next;
      break;
    }
  }
  c->next = nullptr;
  c->bucket = -1;
}

void close_client(brokd_conn *c) {
  if (c->client != nullptr) {
    // The credentials are reached through the client, and clnt_destroy does not release them, so
    // they go first.
    if (c->client->cl_auth != nullptr) auth_destroy(c->client->cl_auth);
    clnt_destroy(c->client);
    c->client = nullptr;
    // The client has just closed this socket. Closing the number again could hit a descriptor
    // opened elsewhere in the meantime.
    if (c->client_closes_fd) c->socket = -1;
    c->client_closes_fd = false;
  }
  if (c->socket != -1) close(c->socket);
  c->socket = -1;
}

void free_hostinfo(brokd_conn *c) {
  if (c->hostinfo == nullptr) return;
  brokd_hostinfo_free(c->hostinfo);
  delete c->hostinfo;
  c->hostinfo = nullptr;
}

// Unlinks the connection from the table; destroys it only when no handle holds it.
void destroy_conn(brokd_conn *c) {
  table_unlink(c);
  // Others still use it: it is now out of the table, so no new get finds it, and the release of
  // its last handle destroys it.
  if (c->refs > 0) return;
  close_client(c);
  std::free(c->host);
  free_hostinfo(c);
  delete c;
}

// Closes idle connections released before `limit`, oldest first.
void close_idle_before(int64_t limit) {
  Cache &k = cache();
  // The list is in order of release, so the first connection that is young enough ends the search.
  while (k.idle.lru_next != &k.idle && k.idle.lru_next->released < limit) {
    brokd_conn *c = k.idle.lru_next;
    idle_unlink(c);
    destroy_conn(c);
  }
}

void schedule_sweep(int seconds);

void sweep(void *) {
  Cache &k = cache();
  if (k.sweep == nullptr)
    pfm_assert_fail("brokd_handle_cache_close_h != NULL", __FILE__, __LINE__);
  pfm_inhibit();
  // This timer has fired and its handle is spent; NULL lets a release or the line below set a new
  // one.
  k.sweep = nullptr;
  close_idle_before(now() - kIdleAge);
  // Timed for the oldest connection left. Released at 130 and looked at now, at 161, it gives 130
  // - 161 + 61 = 30 seconds, so the next sweep comes at 191 with the limit 131.
  if (k.idle.lru_next != &k.idle) schedule_sweep(static_cast<int>(k.idle.lru_next->released - now() + kSweepDelay));
  pfm_enable();
}

void schedule_sweep(int seconds) {
  Cache &k = cache();
  k.sweep = rt_sched(sweep, nullptr, seconds);
  // A timer that cannot be set is only logged. The handle stays NULL, so the next connection to
  // become idle tries again.
  if (k.sweep == nullptr)
    tbs_log_int_error(brokd::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                      kBrokdHandleCommonOperationFailed, __FILE__, __LINE__, nullptr, "rt_sched",
                      tbs_strerror(BROKD_STATUS_NO_SERVER));
}

// The identity of calls: the caller's own for the host, or nobody (-2/-2).
AUTH *make_auth(const char *host, bool own) {
  return own ? credmap_auth_create_default(host) : credmap_authunix_create_nobody();
}

// Resolves the connection's host into its address record (step of a new connection).
int resolve(brokd_conn *c, const char *host, bool quiet) {
  Cache &k = cache();
  // Compares pointers, not texts: brokd_get_handle_common puts k.local_name itself in place of
  // this host's name.
  const bool local = k.local_name != nullptr && host == k.local_name;
  if (local && k.local_addr_known) {
    c->host = strdup(host);
    c->addr = k.local_addr;
    return c->host ? 0 : BROKD_STATUS_NO_SERVER;
  }
  addrinfo *list = nullptr;
  const int rc = sysutl_host_addr(host, nullptr, 0, &list);
  if (rc != 0) {
    // Only an unknown name is reported as not found, and a temporary failure as worth another try;
    // the rest counts as no server.
    const int status = rc == EAI_NONAME || rc == EAI_FAIL ? BROKD_STATUS_NOT_FOUND
                       : rc == EAI_AGAIN                  ? BROKD_STATUS_TRY_AGAIN
                                                          : BROKD_STATUS_NO_SERVER;
    if (!quiet)
      imsg_print(IMSG_KIND_ERROR, brokd_handle_table(), brokd::MSG_UNKNOWN_HOST, host,
                 gai_strerror(rc));
    return status;
  }
  c->host = strdup(host);
  bool v4 = false, v6 = false;
  for (addrinfo *a = list; a != nullptr && !(v4 && v6); a = a->ai_next) {
    // Takes the first address of each family and no more, so at most two entries are filled, in
    // the order the resolver gave them.
    if ((a->ai_family == AF_INET && !v4) || (a->ai_family == AF_INET6 && !v6)) {
      (a->ai_family == AF_INET ? v4 : v6) = true;
      std::memset(&c->addr.addr[c->addr.count], 0, sizeof c->addr.addr[0]);
      std::memcpy(&c->addr.addr[c->addr.count], a->ai_addr, a->ai_addrlen);
      ++c->addr.count;
    }
  }
  freeaddrinfo(list);
  if (c->host == nullptr) return BROKD_STATUS_NO_SERVER;
  if (local) {
    // This host's addresses are kept for the life of the process, without ports, which
    // connect_handle fills in later.
    k.local_addr = c->addr;
    k.local_addr_known = true;
  }
  return 0;
}

// Opens the RPC client of the connection (the address kept first that takes a socket).
int open_client(brokd_conn *c, uint32_t program) {
  // A new client starts a new series of calls: the handshake is due again, and the transaction
  // numbers restart at 0 under a new client id.
  c->last_contact = 0;
  c->xid = 0;
  c->client_id = sysutl_sock_port_uniquifier();
  const int type = c->protocol == BROKD_PROTO_UDP ? BROKD_SOCK_DGRAM : BROKD_SOCK_STREAM;
  brokd_socket_desc_t desc{};
  sockaddr *target = nullptr;
  for (uint32_t i = 0; i < c->addr.count && target == nullptr; ++i) {
    sockaddr *a = reinterpret_cast<sockaddr *>(&c->addr.addr[i]);
    // An address counts as usable as soon as a socket of its family can be had; whether the broker
    // answers there shows only later.
    if (brokd_alloc_socket(a->sa_family, &desc, type, BROKD_PROGRAM, 1, 1) == 0) target = a;
  }
  if (target == nullptr) return BROKD_STATUS_NO_SERVER;
  c->socket = desc.socket;
  if (imsg_should_trace(brokd::kSubsystem, 4)) {
    uint16_t port = 0;
    sysutl_sockaddr_get_port(reinterpret_cast<sockaddr *>(&desc.address), &port);
    imsg_print(IMSG_KIND_TRACE, "handle port allocated was %d\n", -1,
               static_cast<int>(ntohs(port)));
  }
  if (c->protocol == BROKD_PROTO_UDP) {
    timeval wait{kUdpRetryWait, 0};
    c->client = ks_clntudp_create_sockaddr(target, BROKD_PROGRAM, BROKD_VERSION, wait, &c->socket);
    if (c->client == nullptr) {
      ks_clnt_pcreateerror("rpcudp_create");
      return BROKD_STATUS_NO_SERVER;
    }
  } else if (c->protocol == BROKD_PROTO_TCP) {
    uint16_t low = 0, high = 0;
    int strict = 0;
    // With a strict port range the connection must start from a socket that brokd_alloc_socket
    // bound, so it is connected here and handed to the client. Otherwise the client is left to
    // make its own.
    if (brokd_bindport_has_port_range(c->generic ? program : 0, &low, &high, &strict) && strict) {
      close(c->socket);
      c->socket = -1;
      if (brokd_alloc_socket(target->sa_family, &desc, type, BROKD_PROGRAM, 1, 1) != 0)
        return BROKD_STATUS_NO_SERVER;
      c->socket = desc.socket;
      if (connect(c->socket, target, target->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                    : sizeof(sockaddr_in)) != 0) {
        imsg_print(IMSG_KIND_ERROR, brokd_handle_table(), brokd::MSG_CONNECT_FAILED,
                   imsg_strerror(errno));
        return BROKD_STATUS_NO_SERVER;
      }
      c->client = ks_clnttcp_create_sockaddr(target, BROKD_PROGRAM, BROKD_VERSION, &c->socket, 0, 0);
      if (c->client != nullptr) {
        clnt_control(c->client, CLSET_FD_CLOSE, nullptr);
        // Must go with the control call above, so that close_client leaves the closing of the
        // socket to the client.
        c->client_closes_fd = true;
      }
    } else {
      // The helper makes its own socket, so the one used to pick the address is given up first.
      close(c->socket);
      c->socket = -1;
      c->client = sysutl_clnttcp_create_ext(target, BROKD_PROGRAM, BROKD_VERSION, &c->socket, 0, 0);
      // The client made this socket itself and closes it when it is destroyed.
      if (c->client != nullptr) c->client_closes_fd = true;
    }
    if (c->client == nullptr) {
      ks_clnt_pcreateerror("rpctcp_create");
      return BROKD_STATUS_NO_SERVER;
    }
  } else {
    pfm_panic(__FILE__, __LINE__);
  }
  sysutl_set_cloexec_other(c->socket, 1);
  return 0;
}

}  // namespace

int64_t brokd::now() { return unix_nt_time(nullptr); }

const char *brokd::conn_host(const brokd_handle_t *handle) {
  return handle->conn != nullptr ? handle->conn->host : nullptr;
}

bool brokd::conn_hostinfo_copy(const brokd_handle_t *handle, clnt_hostinfo_t *out) {
  // The copy is made under the bracket: another thread may free the record as it releases.
  pfm_inhibit();
  const clnt_hostinfo_t *kept = handle->conn->hostinfo;
  const bool copied = kept != nullptr && hostinfo_copy(kept, out);
  pfm_enable();
  return copied;
}

bool brokd::conn_hostinfo_keep(const brokd_handle_t *handle, const clnt_hostinfo_t *info) {
  // The copy is finished before the bracket is entered, so the old record is replaced in one short
  // step. If the copy fails, the connection keeps the record it had.
  auto *copy = new (std::nothrow) clnt_hostinfo_t{};
  if (copy == nullptr || !hostinfo_copy(info, copy)) {
    delete copy;
    return false;
  }
  pfm_inhibit();
  brokd_conn *c = handle->conn;
  if (c->hostinfo != nullptr) {
    brokd_hostinfo_free(c->hostinfo);
    delete c->hostinfo;
  }
  c->hostinfo = copy;
  pfm_enable();
  return true;
}

namespace {

// The contact handshake: 0, or the status that ends the get (BROKD_STATUS_CALL_FAILED for an
// RPC failure, which the caller may retry on a fresh connection).
int contact(brokd_handle_t *h, bool quiet) {
  brokd_conn *c = h->conn;
  // A recent handshake is good enough: after one at 100, a get at 104 skips it and a get at 105
  // repeats it.
  if (now() < c->last_contact + kContactAge) return 0;
  brokd_contact_req_t req{};
  brokd_next_hdr_req(h, &req.hdr);
  req.version = BROKD_PROTOCOL_VERSION;
  brokd_contact_reply_t reply{};
  const enum clnt_stat st =
      clnt_call(c->client, BROKD_PROC_CONTACT, reinterpret_cast<xdrproc_t>(xdr_brokd_contact_req_t),
                reinterpret_cast<caddr_t>(&req),
                reinterpret_cast<xdrproc_t>(xdr_brokd_contact_reply_t),
                reinterpret_cast<caddr_t>(&reply), brokd_handle_timeout(h));
  if (st != RPC_SUCCESS) {
    if (!quiet && st != RPC_TIMEDOUT) ks_clnt_perror(c->client, "brokd_contact call failed");
    return BROKD_STATUS_CALL_FAILED;
  }
  // BROKD_STATUS_NO_PROCEDURE is let through, because the version in the reply then decides
  // whether the two sides can talk.
  if (reply.hdr.status != 0 && reply.hdr.status != BROKD_STATUS_NO_PROCEDURE)
    return reply.hdr.status;
  if (reply.version != BROKD_PROTOCOL_VERSION && reply.version != BROKD_PROTOCOL_VERSION_OLD)
    return -BROKD_STATUS_NO_PROCEDURE;  // final: not retried
  // Kept for brokd_find_server, which chooses the form of its request by it.
  c->version = static_cast<int>(reply.version);
  c->last_contact = now();
  return 0;
}

// Why the connection to this host cannot be made: 91/92, or 0 when it may be.
int local_refusal(const char *host) {
  // Only this host can be refused here, since its installed components can be examined; another
  // host is simply tried.
  if (!fileutl_is_localhost(host)) return 0;
  if (tbs_product_comp_test(kBrokdHandleComponentBroker) & kBrokdHandleComponentBroker) return 0;
  return (nt_osinfo() & (NT_OS_WIN95 | NT_OS_WIN98)) ? brokd::MSG_WIN9X : brokd::MSG_CLIENT_ONLY;
}

// Builds (or brings up to date) the handle's connection.  Returns 0, a final status, or
// -status for a contact failure that may be retried on a new connection.
int connect_handle(brokd_handle_t *h, const char *host, bool quiet, uint32_t program,
                   int *refusal) {
  brokd_conn *c = h->conn;
  // A missing host name marks a new connection. A cached one keeps its addresses and ports even
  // after its client was closed to save sockets.
  if (c->host == nullptr) {
    if (int rc = resolve(c, host, quiet)) return rc;
    *refusal = local_refusal(host);
    // Negative, so that the get prints the refusal message. The connection is in no bucket yet, so
    // there is no second attempt.
    if (*refusal) return -BROKD_STATUS_CALL_FAILED;
    uint16_t port = 0;
    brokd_get_port(host, &port);
    for (uint32_t i = 0; i < c->addr.count; ++i)
      sysutl_sockaddr_set_port(reinterpret_cast<sockaddr *>(&c->addr.addr[i]), port);
  }
  // Reached by new connections and by cached ones whose client was closed while they were idle.
  if (c->client == nullptr) {
    if (open_client(c, program) != 0) return -BROKD_STATUS_NO_SERVER;
    c->client->cl_auth = make_auth(host, c->own_creds != 0);
    if (c->client->cl_auth == nullptr) return BROKD_STATUS_NO_SERVER;
    pfm_inhibit();
    for (brokd_conn *o = cache().buckets[bucket_of(host, c->protocol)]; o; o = o->next) {
      if (o != c && same_key(o, host, c->protocol, c->own_creds)) {
        // Another connection with the same key may have greeted the broker a moment ago. Its time
        // lets contact skip the handshake, and its version has to come along because contact will
        // then not learn it.
        c->last_contact = o->last_contact;
        c->version = o->version;
        break;
      }
    }
    pfm_enable();
  }
  const int rc = contact(h, quiet);
  // The signs are turned round here: a failed call becomes negative, which the get may retry,
  // while contact's negative status becomes positive and final.
  if (rc == BROKD_STATUS_CALL_FAILED) return -rc;
  return rc < 0 ? -rc : rc;
}

// Drops the handle's connection and the handle itself.
void release_failed(brokd_handle_t *h) {
  pfm_inhibit();
  if (h->conn != nullptr) {
    table_unlink(h->conn);
    // The reference goes before the destroy, which would otherwise stop at the count. If other
    // handles share the connection, it lives on outside the table until they are released.
    --h->conn->refs;
    destroy_conn(h->conn);
    h->conn = nullptr;
  }
  delete h;
  pfm_enable();
}

}  // namespace

extern "C" {

bool_t xdr_brokd_hdr_req_t(XDR *xdrs, brokd_hdr_req_t *req) {
  return orvex_xdr_int64(xdrs, &req->client_id) && xdr_u_int(xdrs, &req->xid);
}
bool_t xdr_brokd_hdr_reply_t(XDR *xdrs, brokd_hdr_reply_t *reply) {
  return xdr_u_int(xdrs, &reply->xid) && xdr_int(xdrs, &reply->status);
}
bool_t xdr_brokd_contact_req_t(XDR *xdrs, brokd_contact_req_t *req) {
  return xdr_brokd_hdr_req_t(xdrs, &req->hdr) && xdr_u_int(xdrs, &req->version);
}
bool_t xdr_brokd_contact_reply_t(XDR *xdrs, brokd_contact_reply_t *reply) {
  return xdr_brokd_hdr_reply_t(xdrs, &reply->hdr) && xdr_u_int(xdrs, &reply->version);
}
bool_t xdr_brokd_null_req_t(XDR *xdrs, brokd_null_req_t *req) {
  return xdr_brokd_hdr_req_t(xdrs, req);
}
bool_t xdr_brokd_null_reply_t(XDR *xdrs, brokd_null_reply_t *reply) {
  return xdr_brokd_hdr_reply_t(xdrs, reply);
}

int brokd_get_handle_common(const char *host, int protocol, int own_creds,
                            brokd_handle_t **handle, int timeout_sec, int quiet, int generic,
                            uint32_t program) {
  *handle = nullptr;
  Cache &k = cache();
  if (host == nullptr || host[0] == '\0') {
    if (k.local_name == nullptr) {
      const char *name = sysutl_myhostname();
      if (name == nullptr || name[0] == '\0') {
        if (!quiet)
          imsg_print_shared(IMSG_KIND_ERROR, brokd::kSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                            kBrokdHandleCommonOperationFailed, "gethostname", imsg_strerror(errno));
        return BROKD_STATUS_NOT_FOUND;
      }
      k.local_name = strdup(name);
      if (k.local_name == nullptr) return BROKD_STATUS_NO_SERVER;
    }
    host = k.local_name;
  } else if (k.local_name != nullptr && std::strcmp(host, k.local_name) == 0) {
    host = k.local_name;
  }
  const int bucket = bucket_of(host, protocol);
  // No exception leaves a get: memory that runs out is a failure of the get.
  auto *h = new (std::nothrow) brokd_handle_t{nullptr, timeout_sec, 0};
  if (h == nullptr) return BROKD_STATUS_NO_SERVER;
  pfm_inhibit();
  for (brokd_conn *c = k.buckets[bucket]; c; c = c->next) {
    if (same_key(c, host, protocol, own_creds)) {
      // A count of 0 means that the connection was on the idle list; it must leave it before a
      // sweep can close it under the new handle.
      if (c->refs++ == 0) idle_unlink(c);
      h->conn = c;
      break;
    }
  }
  pfm_enable();
  int refusal = 0;
  int status = 0;
  // Runs at most twice: only a failure of a connection from the table leads to a second turn, and
  // that turn starts with a fresh one.
  for (int attempt = 0;; ++attempt) {
    if (h->conn == nullptr) {
      auto *c = new (std::nothrow) brokd_conn;
      if (c == nullptr) {
        status = BROKD_STATUS_NO_SERVER;
        break;
      }
      c->protocol = protocol;
      c->own_creds = own_creds;
      c->generic = generic;
      c->refs = 1;
      h->conn = c;
    }
    status = connect_handle(h, host, quiet != 0, program, &refusal);
    // Zero is success and a positive status is final; only a negative one goes on to the retry or
    // the message.
    if (status >= 0) break;
    status = -status;
    if (h->conn->bucket >= 0 && attempt == 0) {
      // A cached connection that failed has gone bad: build a new one, once.
      pfm_inhibit();
      brokd_conn *bad = h->conn;
      table_unlink(bad);
      --bad->refs;
      destroy_conn(bad);
      h->conn = nullptr;
      pfm_enable();
      continue;
    }
    if (!quiet)
      imsg_print(IMSG_KIND_ERROR, brokd_handle_table(),
                 refusal ? refusal : brokd::MSG_CANT_CONTACT_BROKD, host);
    break;
  }
  if (status != 0) {
    release_failed(h);
    return status;
  }
  pfm_inhibit();
  // Entered in the table only after it has worked, so a failed connection is not offered to
  // others. One found in the table is there already.
  if (h->conn->bucket < 0) {
    h->conn->next = k.buckets[bucket];
    k.buckets[bucket] = h->conn;
    h->conn->bucket = bucket;
  }
  pfm_enable();
  *handle = h;
  return 0;
}

int brokd_get_handle(const char *host, brokd_handle_t **handle) {
  return brokd_get_handle_common(host, BROKD_PROTO_UDP, 0, handle, BROKD_DEFAULT_TIMEOUT, 0, 0, 0);
}
int brokd_get_handle_prim(const char *host, int own_creds, brokd_handle_t **handle) {
  return brokd_get_handle_common(host, BROKD_PROTO_UDP, own_creds, handle,
                                 BROKD_DEFAULT_TIMEOUT, 0, 0, 0);
}
int brokd_get_handle_proto(const char *host, int protocol, brokd_handle_t **handle) {
  return brokd_get_handle_common(host, protocol, 0, handle, BROKD_DEFAULT_TIMEOUT, 0, 0, 0);
}
int brokd_get_handle_prim_proto(const char *host, int protocol, int own_creds, int quiet,
                                brokd_handle_t **handle) {
  return brokd_get_handle_common(host, protocol, own_creds, handle, BROKD_DEFAULT_TIMEOUT,
                                 quiet, 0, 0);
}
// The mark and the program are used when a TCP client is opened, to look up the port range of that
// service.
int brokd_get_generic_service_handle(const char *host, int protocol, uint32_t program,
                                     brokd_handle_t **handle) {
  return brokd_get_handle_common(host, protocol, 0, handle, BROKD_DEFAULT_TIMEOUT, 0, 1,
                                 program);
}
int brokd_get_handle_udp(const char *host, int own_creds, brokd_handle_t **handle,
                         int timeout_sec, int quiet) {
  return brokd_get_handle_common(host, BROKD_PROTO_UDP, own_creds, handle, timeout_sec, quiet,
                                 0, 0);
}

void brokd_free_handle(brokd_handle_t *handle) {
  if (handle == nullptr) return;
  Cache &k = cache();
  pfm_inhibit();
  brokd_conn *c = handle->conn;
  if (c != nullptr) {
    // More releases than gets means that the counts can no longer be relied on, so the process
    // stops.
    if (--c->refs < 0) pfm_panic(__FILE__, __LINE__);
    if (c->refs == 0) {
      if (c->bucket < 0) {
        // It was taken out of the table while in use, so nobody can find it again and idling would
        // serve no purpose.
        destroy_conn(c);
      } else {
        c->released = now();
        idle_append(c);
        // The connection just appended is the newest, so the oldest ones make room for it.
        while (k.idle_count > kMaxIdle) {
          brokd_conn *old = k.idle.lru_next;
          idle_unlink(old);
          destroy_conn(old);
        }
        // Over the limit of open clients, the oldest connections lose their client and socket but
        // stay cached with their addresses; connect_handle opens a client again when one is
        // reused.
        for (brokd_conn *o = k.idle.lru_next;
             o != &k.idle && k.idle_with_client > kMaxIdleWithClient; o = o->lru_next) {
          if (o->client != nullptr) {
            close_client(o);
            // The connection stays on the list, so the count is corrected here; idle_unlink will
            // later find no client and leave it alone.
            --k.idle_with_client;
          }
          free_hostinfo(o);
        }
        if (k.sweep == nullptr) schedule_sweep(kSweepDelay);
      }
    }
  }
  delete handle;
  pfm_enable();
}

void brokd_free_cached_handles(void) {
  pfm_inhibit();
  close_idle_before(now() - kIdleAge);
  pfm_enable();
}

CLIENT *brokd_get_rpc_clnt(const brokd_handle_t *handle) { return handle->conn->client; }

void brokd_get_addr(const brokd_handle_t *handle, brokd_addr_t *addr) {
  *addr = handle->conn->addr;
}

int brokd_get_server_protocol_version(const brokd_handle_t *handle) {
  return handle->conn->version;
}

int brokd_get_port(const char *, uint16_t *port) {
  // Kept in network byte order. Zero means not looked up yet, so the services file is consulted
  // once and the result serves every host.
  static uint16_t kept = 0;
  if (kept == 0) {
    uint16_t found = htons(BROKD_DEFAULT_PORT);
    // The first service name that is known wins; if neither is, the default port stands.
    for (const char *service : {"brokd", "quillon"}) {
      addrinfo *list = nullptr;
      if (sysutl_host_addr("127.0.0.1", service, SOCK_DGRAM, &list) == 0 && list != nullptr) {
        uint16_t p = 0;
        sysutl_sockaddr_get_port(list->ai_addr, &p);
        freeaddrinfo(list);
        found = p;
        break;
      }
      if (list) freeaddrinfo(list);
    }
    kept = found;
  }
  *port = kept;
  return 0;
}

void brokd_next_hdr_req(const brokd_handle_t *handle, brokd_hdr_req_t *hdr) {
  hdr->client_id = handle->conn->client_id;
  // The number is used and then advanced, so the first call on a new client carries 0 and calls
  // sharing the connection get different ones.
  hdr->xid = handle->conn->xid++;
}

int brokd_handle_is_generic(const brokd_handle_t *handle) { return handle->conn->generic; }

struct timeval brokd_handle_timeout(const brokd_handle_t *handle) {
  return timeval{handle->timeout_sec, handle->timeout_usec};
}

int brokerclient_sprint_verid(char *buffer, size_t size) {
  // The width 33 fills the star in the format, so the 12 characters of the name are followed by 21
  // blanks. As with snprintf, the result is the full length even when the buffer was too small to
  // hold it.
  return std::snprintf(buffer, size, "%-*s %s (%s)\n", 33, "brokerclient", "8.0.1.15",
                       "Thu Aug 10 14:17:57 2017");
}

void brokerclient_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "brokerclient", "8.0.1.15",
             "Thu Aug 10 14:17:57 2017");
}

}  // extern "C"
