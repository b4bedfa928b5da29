// The datagram client of the kernel services: calls over a UDP socket, sent again each time the
// retry wait passes without the call's reply and given up when the call's time-out is spent.
// The RPC library's own datagram client takes a datagram that answers another call (a late
// reply to an earlier call, a duplicate) as a lost exchange: it sends the call again at once and
// counts a whole retry wait as spent, so a few stale replies use up a long time-out in
// milliseconds and feed the peer more calls to answer.  Here such a datagram is dropped and the
// wait goes on, against the deadlines of the call as a whole and of the next send.
#include <errno.h>
#include <netconfig.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
// After <time.h>: its time-stamping record needs struct timespec.
#include <linux/errqueue.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "nirpc_priv.h"

namespace {

// Default and largest buffer sizes, as the RPC library sizes a datagram client's.
constexpr u_int kDefaultBuffer = 8800;
constexpr u_int kLargestBuffer = 256 * 1024;

// The retry wait of a client nobody gave one, as the RPC library chooses it.
constexpr struct timeval kDefaultRetry = {15, 0};

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t to_ms(const struct timeval &tv) { return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000; }

xdrproc_t void_filter() {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
}

bool time_not_ok(const struct timeval *tv) {
  return tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec > 1000000;
}

struct DgClient {
  CLIENT client{};
  std::mutex lock;
  int fd = -1;
  bool close_fd = false;
  struct rpc_err error{};
  struct timeval total{};  // the time-out set with CLSET_TIMEOUT
  bool total_set = false;
  struct timeval retry = kDefaultRetry;
  uint32_t xid = 0;  // the last transaction id used; each call takes the one above
  uint32_t program = 0;
  uint32_t version = 0;
  struct sockaddr_storage address{};
  socklen_t address_length = 0;
  struct netbuf server{};
  std::vector<char> out;
  std::vector<char> in;
  std::string netid;
  std::string device;
};

DgClient *of(CLIENT *client) { return static_cast<DgClient *>(client->cl_private); }

uint32_t first_word(const char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return ntohl(v);
}

void free_verifier(struct rpc_msg *reply) {
  if (reply->rm_reply.rp_stat != MSG_ACCEPTED || reply->acpted_rply.ar_verf.oa_base == nullptr)
    return;
  XDR x{};
  x.x_op = XDR_FREE;
  (void)xdr_opaque_auth(&x, &reply->acpted_rply.ar_verf);
}

// Encodes the call with transaction id xid into the send buffer; its length, or 0 with the
// call's status set.
u_int encode_call(DgClient *c, CLIENT *cl, uint32_t xid, rpcproc_t proc, xdrproc_t args,
                  void *argsp) {
  XDR x;
  xdrmem_create(&x, c->out.data(), u_int(c->out.size()), XDR_ENCODE);
  struct rpc_msg call{};
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  call.rm_call.cb_prog = c->program;
  call.rm_call.cb_vers = c->version;
  u_int length = 0;
  if (xdr_callhdr(&x, &call) && xdr_u_int32_t(&x, &proc) && AUTH_MARSHALL(cl->cl_auth, &x) &&
      AUTH_WRAP(cl->cl_auth, &x, args, static_cast<caddr_t>(argsp)))
    length = XDR_GETPOS(&x);
  else
    c->error.re_status = RPC_CANTENCODEARGS;
  XDR_DESTROY(&x);
  return length;
}

bool send_call(DgClient *c, u_int length) {
  for (;;) {
    const ssize_t n =
        sendto(c->fd, c->out.data(), length, MSG_NOSIGNAL,
               reinterpret_cast<const struct sockaddr *>(&c->address), c->address_length);
    if (n == ssize_t(length)) return true;
    if (n < 0 && errno == EINTR) continue;
    c->error.re_status = RPC_CANTSEND;
    c->error.re_errno = n < 0 ? errno : EMSGSIZE;
    return false;
  }
}

// The error the network reported for a datagram of this call (an ICMP port unreachable, say),
// read off the socket's error queue; 0 when the queue held none for this call.  Errors about
// datagrams of earlier calls are dropped like their late replies, and the socket's pending
// error is cleared with them, so that it stops waking the wait.
int queued_error(DgClient *c, uint32_t xid) {
  int found = 0;
  for (;;) {
    char payload[4];
    char control[512];
    struct sockaddr_storage from;
    struct iovec iov = {payload, sizeof payload};
    struct msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(c->fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (found != 0 || n < 4 || first_word(payload) != xid) continue;
    for (struct cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
      if ((cm->cmsg_level == SOL_IP && cm->cmsg_type == IP_RECVERR) ||
          (cm->cmsg_level == SOL_IPV6 && cm->cmsg_type == IPV6_RECVERR)) {
        struct sock_extended_err e;
        memcpy(&e, CMSG_DATA(cm), sizeof e);
        found = int(e.ee_errno);
        break;
      }
    }
  }
  int pending = 0;
  socklen_t size = sizeof pending;
  (void)getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &pending, &size);
  return found;
}

enum class Got { reply, nothing, failed };

// Reads one datagram; Got::reply when it carries transaction id xid (its length in *length),
// Got::nothing when there was none or it answers another call, Got::failed with the call's
// status set when the socket fails.
Got receive(DgClient *c, uint32_t xid, u_int *length) {
  ssize_t n;
  do {
    n = recvfrom(c->fd, c->in.data(), c->in.size(), MSG_DONTWAIT, nullptr, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Got::nothing;
    // An error the network reported for an earlier datagram: what the queue says decides.
    if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)
      return Got::nothing;
    c->error.re_status = RPC_CANTRECV;
    c->error.re_errno = errno;
    return Got::failed;
  }
  if (n < 4 || first_word(c->in.data()) != xid) return Got::nothing;
  *length = u_int(n);
  return Got::reply;
}

enum clnt_stat dg_call(CLIENT *cl, rpcproc_t proc, xdrproc_t args, void *argsp, xdrproc_t results,
                       void *resultsp, struct timeval timeout) {
  DgClient *c = of(cl);
  std::lock_guard<std::mutex> guard(c->lock);
  const struct timeval whole = c->total_set ? c->total : timeout;
  const int64_t deadline = now_ms() + to_ms(whole);
  const int64_t retry = to_ms(c->retry);
  if (results == nullptr) results = void_filter();
  for (int refreshes = 2;;) {
    c->error = rpc_err{};
    c->error.re_status = RPC_SUCCESS;
    const uint32_t xid = ++c->xid;
    const u_int length = encode_call(c, cl, xid, proc, args, argsp);
    if (length == 0) return c->error.re_status;
    if (!send_call(c, length)) return c->error.re_status;
    // A call without a time-out is sent and not waited for.
    if (whole.tv_sec == 0 && whole.tv_usec == 0) return c->error.re_status = RPC_TIMEDOUT;

    // A retry wait of 0 would send without pause: the call is then sent once.
    int64_t next_send = retry > 0 ? now_ms() + retry : INT64_MAX;
    u_int got = 0;
    for (;;) {
      const int64_t now = now_ms();
      if (now >= deadline) return c->error.re_status = RPC_TIMEDOUT;
      if (now >= next_send) {
        if (!send_call(c, length)) return c->error.re_status;
        next_send = now + retry;
        continue;
      }
      const int64_t until = next_send < deadline ? next_send : deadline;
      const int64_t left = until - now;
      struct pollfd p = {c->fd, POLLIN, 0};
      const int ready = poll(&p, 1, left > 0x7fffffff ? 0x7fffffff : int(left));
      if (ready < 0) {
        if (errno == EINTR) continue;
        c->error.re_status = RPC_CANTRECV;
        c->error.re_errno = errno;
        return c->error.re_status;
      }
      if (ready == 0) continue;
      if (p.revents & POLLERR) {
        const int error = queued_error(c, xid);
        if (error != 0) {
          c->error.re_status = RPC_CANTRECV;
          c->error.re_errno = error;
          return c->error.re_status;
        }
      }
      if (!(p.revents & POLLIN)) continue;
      const Got r = receive(c, xid, &got);
      if (r == Got::failed) return c->error.re_status;
      if (r == Got::reply) break;
    }

    XDR x;
    xdrmem_create(&x, c->in.data(), got, XDR_DECODE);
    struct rpc_msg reply{};
    reply.acpted_rply.ar_verf = _null_auth;
    reply.acpted_rply.ar_results.where = nullptr;
    reply.acpted_rply.ar_results.proc = void_filter();
    if (!xdr_replymsg(&x, &reply)) {
      XDR_DESTROY(&x);
      return c->error.re_status = RPC_CANTDECODERES;
    }
    _seterr_reply(&reply, &c->error);
    if (c->error.re_status == RPC_SUCCESS) {
      if (!AUTH_VALIDATE(cl->cl_auth, &reply.acpted_rply.ar_verf)) {
        c->error.re_status = RPC_AUTHERROR;
        c->error.re_why = AUTH_INVALIDRESP;
      } else if (!AUTH_UNWRAP(cl->cl_auth, &x, results, static_cast<caddr_t>(resultsp))) {
        if (c->error.re_status == RPC_SUCCESS) c->error.re_status = RPC_CANTDECODERES;
      }
      free_verifier(&reply);
      XDR_DESTROY(&x);
      return c->error.re_status;
    }
    free_verifier(&reply);
    XDR_DESTROY(&x);
    // Credentials refused may be refreshed and the call sent afresh, within the same time-out.
    if (c->error.re_status != RPC_AUTHERROR || refreshes-- == 0 ||
        !AUTH_REFRESH(cl->cl_auth, &reply))
      return c->error.re_status;
  }
}

void dg_abort(CLIENT *) {}

void dg_geterr(CLIENT *cl, struct rpc_err *error) { *error = of(cl)->error; }

bool_t dg_freeres(CLIENT *, xdrproc_t results, void *resultsp) {
  XDR x{};
  x.x_op = XDR_FREE;
  return results(&x, resultsp);
}

void dg_destroy(CLIENT *cl) {
  DgClient *c = of(cl);
  if (c->close_fd && c->fd >= 0) close(c->fd);
  delete c;
}

bool_t dg_control(CLIENT *cl, u_int request, void *info) {
  DgClient *c = of(cl);
  std::lock_guard<std::mutex> guard(c->lock);
  switch (request) {
    case CLSET_FD_CLOSE:
      c->close_fd = true;
      return TRUE;
    case CLSET_FD_NCLOSE:
      c->close_fd = false;
      return TRUE;
    default:
      break;
  }
  if (info == nullptr) return FALSE;
  switch (request) {
    case CLSET_TIMEOUT:
      if (time_not_ok(static_cast<struct timeval *>(info))) return FALSE;
      c->total = *static_cast<struct timeval *>(info);
      c->total_set = true;
      return TRUE;
    case CLGET_TIMEOUT:
      *static_cast<struct timeval *>(info) = c->total;
      return TRUE;
    case CLSET_RETRY_TIMEOUT:
      if (time_not_ok(static_cast<struct timeval *>(info))) return FALSE;
      c->retry = *static_cast<struct timeval *>(info);
      return TRUE;
    case CLGET_RETRY_TIMEOUT:
      *static_cast<struct timeval *>(info) = c->retry;
      return TRUE;
    case CLGET_SERVER_ADDR:
      memcpy(info, &c->address, c->address_length);
      return TRUE;
    case CLGET_SVC_ADDR:
      *static_cast<struct netbuf *>(info) = c->server;
      return TRUE;
    case CLGET_FD:
      *static_cast<int *>(info) = c->fd;
      return TRUE;
    case CLGET_XID:
      *static_cast<uint32_t *>(info) = c->xid;
      return TRUE;
    case CLSET_XID:
      // The next call takes the id given.
      c->xid = *static_cast<uint32_t *>(info) - 1;
      return TRUE;
    case CLGET_VERS:
      *static_cast<uint32_t *>(info) = c->version;
      return TRUE;
    case CLSET_VERS:
      c->version = *static_cast<uint32_t *>(info);
      return TRUE;
    case CLGET_PROG:
      *static_cast<uint32_t *>(info) = c->program;
      return TRUE;
    case CLSET_PROG:
      c->program = *static_cast<uint32_t *>(info);
      return TRUE;
    default:
      return FALSE;
  }
}

CLIENT::clnt_ops g_dg_ops = {dg_call, dg_abort, dg_geterr, dg_freeres, dg_destroy, dg_control};

u_int buffer_size(u_int asked) {
  if (asked == 0) return kDefaultBuffer;
  if (asked > kLargestBuffer) return kLargestBuffer;
  return (asked + 3) & ~3u;
}

void creation_failed(enum clnt_stat status, int error) {
  rpc_createerr.cf_stat = status;
  rpc_createerr.cf_error.re_errno = error;
}

}  // namespace

namespace ks {

CLIENT *nirpc_dg_create(int fd, const struct sockaddr *address, socklen_t length,
                        rpcprog_t program, rpcvers_t version, u_int send_size, u_int receive_size,
                        const char *netid, const char *device) {
  if (length > sizeof(struct sockaddr_storage) || length < sizeof(sa_family_t)) {
    creation_failed(RPC_UNKNOWNADDR, 0);
    return nullptr;
  }
  // Only a datagram socket carries the calls; a caller's descriptor of anything else is refused
  // as the RPC library refuses it.
  int type = 0;
  socklen_t type_size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_DGRAM) {
    creation_failed(RPC_TLIERROR, 0);
    return nullptr;
  }
  auto *c = new (std::nothrow) DgClient;
  if (c == nullptr) {
    creation_failed(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  try {
    c->out.resize(buffer_size(send_size));
    c->in.resize(buffer_size(receive_size));
    c->netid = netid;
    c->device = device;
  } catch (const std::bad_alloc &) {
    delete c;
    creation_failed(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  c->fd = fd;
  c->program = uint32_t(program);
  c->version = uint32_t(version);
  memcpy(&c->address, address, length);
  c->address_length = length;
  c->server.buf = &c->address;
  c->server.len = c->server.maxlen = length;
  struct timeval now;
  gettimeofday(&now, nullptr);
  c->xid = uint32_t(getpid()) ^ uint32_t(now.tv_sec) ^ uint32_t(now.tv_usec);
  // The network's refusals (no server on the port) end a call at once instead of at its
  // time-out.
  int on = 1;
  if (address->sa_family == AF_INET6)
    (void)setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
  else
    (void)setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
  c->client.cl_auth = authnone_create();
  c->client.cl_ops = &g_dg_ops;
  c->client.cl_private = reinterpret_cast<caddr_t>(c);
  c->client.cl_netid = c->netid.data();
  c->client.cl_tp = c->device.data();
  return &c->client;
}

CLIENT *nirpc_dg_adopt(CLIENT *client) {
  if (client == nullptr || client->cl_ops == &g_dg_ops || client->cl_netid == nullptr)
    return client;
  struct netconfig *nconf = getnetconfigent(client->cl_netid);
  const bool datagram = nconf != nullptr && nconf->nc_semantics == NC_TPI_CLTS;
  if (nconf != nullptr) freenetconfigent(nconf);
  int fd = -1;
  struct netbuf server{};
  uint32_t program = 0, version = 0;
  struct timeval retry = kDefaultRetry;
  if (!datagram || !clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&fd)) ||
      !clnt_control(client, CLGET_SVC_ADDR, reinterpret_cast<char *>(&server)) ||
      !clnt_control(client, CLGET_PROG, reinterpret_cast<char *>(&program)) ||
      !clnt_control(client, CLGET_VERS, reinterpret_cast<char *>(&version)) ||
      !clnt_control(client, CLGET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry)))
    return client;
  CLIENT *own = nirpc_dg_create(fd, static_cast<const struct sockaddr *>(server.buf),
                                socklen_t(server.len), program, version, 0, 0, client->cl_netid,
                                client->cl_tp != nullptr ? client->cl_tp : "");
  if (own == nullptr) return client;
  clnt_control(own, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
  clnt_control(client, CLSET_FD_NCLOSE, nullptr);
  clnt_destroy(client);
  clnt_control(own, CLSET_FD_CLOSE, nullptr);
  return own;
}

}  // namespace ks
