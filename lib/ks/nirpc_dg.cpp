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

#include "nirpc_frame.h"
#include "nirpc_priv.h"

namespace {

// Default and largest buffer sizes, as the RPC library sizes a datagram client's.
constexpr u_int kNirpcDgDefaultBuffer = 8800;
constexpr u_int kNirpcDgLargestBuffer = 256 * 1024;

// The retry wait of a client nobody gave one, as the RPC library chooses it.
constexpr struct timeval kDefaultRetry = {15, 0};

struct DgClient : ks::NirpcClient {
  struct timeval retry = kDefaultRetry;
  std::vector<char> out;
  std::vector<char> in;
};

DgClient *nirpc_dg_of(CLIENT *client) { return static_cast<DgClient *>(ks::nirpc_of(client)); }

uint32_t first_word(const char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return ntohl(v);
}

// Encodes the call with transaction id xid into the send buffer; its length, or 0 with the
// call's status set.
u_int encode_call(DgClient *c, uint32_t xid, rpcproc_t proc, xdrproc_t args, void *argsp) {
  XDR x;
  xdrmem_create(&x, c->out.data(), u_int(c->out.size()), XDR_ENCODE);
  u_int length = 0;
  if (ks::nirpc_put_call(&x, *c, xid, proc, args, argsp))
    length = XDR_GETPOS(&x);
  else
    c->error.re_status = RPC_CANTENCODEARGS;
  XDR_DESTROY(&x);
  return length;
}

bool nirpc_dg_send_call(DgClient *c, u_int length) {
  for (;;) {
    const ssize_t n =
        sendto(c->fd, c->out.data(), length, MSG_NOSIGNAL,
               reinterpret_cast<const struct sockaddr *>(&c->address), socklen_t(c->server.len));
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

enum class NirpcDgGot { reply, nothing, failed };

// Reads one datagram; Got::reply when it carries transaction id xid (its length in *length),
// Got::nothing when there was none or it answers another call, Got::failed with the call's
// status set when the socket fails.
NirpcDgGot receive(DgClient *c, uint32_t xid, u_int *length) {
  ssize_t n;
  do {
    n = recvfrom(c->fd, c->in.data(), c->in.size(), MSG_DONTWAIT, nullptr, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NirpcDgGot::nothing;
    // An error the network reported for an earlier datagram: what the queue says decides.
    if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)
      return NirpcDgGot::nothing;
    c->error.re_status = RPC_CANTRECV;
    c->error.re_errno = errno;
    return NirpcDgGot::failed;
  }
  if (n < 4 || first_word(c->in.data()) != xid) return NirpcDgGot::nothing;
  *length = u_int(n);
  return NirpcDgGot::reply;
}

enum clnt_stat dg_call(CLIENT *cl, rpcproc_t proc, xdrproc_t args, void *argsp, xdrproc_t results,
                       void *resultsp, struct timeval timeout) {
  DgClient *c = nirpc_dg_of(cl);
  std::lock_guard<std::mutex> guard(c->lock);
  const struct timeval whole = c->timeout_set ? c->timeout : timeout;
  const int64_t deadline = ks::nirpc_now_ms() + ks::nirpc_to_ms(whole);
  const int64_t retry = ks::nirpc_to_ms(c->retry);
  if (results == nullptr) results = ks::nirpc_void_filter();
  for (int refreshes = 2;;) {
    c->error = rpc_err{};
    c->error.re_status = RPC_SUCCESS;
    const uint32_t xid = c->next_xid();
    const u_int length = encode_call(c, xid, proc, args, argsp);
    if (length == 0) return c->error.re_status;
    if (!nirpc_dg_send_call(c, length)) return c->error.re_status;
    // A call without a time-out is sent and not waited for.
    if (whole.tv_sec == 0 && whole.tv_usec == 0) return c->error.re_status = RPC_TIMEDOUT;

    // A retry wait of 0 would send without pause: the call is then sent once.
    int64_t next_send = retry > 0 ? ks::nirpc_now_ms() + retry : INT64_MAX;
    u_int got = 0;
    for (;;) {
      const int64_t now = ks::nirpc_now_ms();
      if (now >= deadline) return c->error.re_status = RPC_TIMEDOUT;
      if (now >= next_send) {
        if (!nirpc_dg_send_call(c, length)) return c->error.re_status;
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
      const NirpcDgGot r = receive(c, xid, &got);
      if (r == NirpcDgGot::failed) return c->error.re_status;
      if (r == NirpcDgGot::reply) break;
    }

    XDR x;
    xdrmem_create(&x, c->in.data(), got, XDR_DECODE);
    struct rpc_msg reply = ks::nirpc_empty_reply();
    if (!xdr_replymsg(&x, &reply)) {
      XDR_DESTROY(&x);
      return c->error.re_status = RPC_CANTDECODERES;
    }
    const bool settled = ks::nirpc_take_reply(c, &reply, &x, results, resultsp, nullptr);
    XDR_DESTROY(&x);
    if (settled) return c->error.re_status;
    // Credentials refused may be refreshed and the call sent afresh, within the same time-out.
    if (c->error.re_status != RPC_AUTHERROR || refreshes-- == 0 ||
        !AUTH_REFRESH(cl->cl_auth, &reply))
      return c->error.re_status;
  }
}

void dg_destroy(CLIENT *cl) {
  DgClient *c = nirpc_dg_of(cl);
  ks::nirpc_close_owned(c);
  delete c;
}

bool_t dg_control(CLIENT *cl, u_int request, void *info) {
  DgClient *c = nirpc_dg_of(cl);
  std::lock_guard<std::mutex> guard(c->lock);
  if (info != nullptr && request == CLSET_RETRY_TIMEOUT) {
    if (ks::nirpc_time_not_ok(static_cast<struct timeval *>(info))) return FALSE;
    c->retry = *static_cast<struct timeval *>(info);
    return TRUE;
  }
  if (info != nullptr && request == CLGET_RETRY_TIMEOUT) {
    *static_cast<struct timeval *>(info) = c->retry;
    return TRUE;
  }
  return ks::nirpc_control(c, request, info);
}

CLIENT::clnt_ops g_dg_ops = {dg_call,    ks::nirpc_abort, ks::nirpc_geterr, ks::nirpc_freeres,
                             dg_destroy, dg_control};

u_int buffer_size(u_int asked) {
  if (asked == 0) return kNirpcDgDefaultBuffer;
  if (asked > kNirpcDgLargestBuffer) return kNirpcDgLargestBuffer;
  return (asked + 3) & ~3u;
}

bool datagram(unsigned long semantics) { return semantics == NC_TPI_CLTS; }

}  // namespace

namespace ks {

CLIENT *nirpc_dg_create(int fd, const struct sockaddr *address, socklen_t length,
                        rpcprog_t program, rpcvers_t version, u_int send_size, u_int receive_size,
                        const char *netid, const char *device) {
  if (length > sizeof(struct sockaddr_storage) || length < sizeof(sa_family_t)) {
    nirpc_creation_failed(RPC_UNKNOWNADDR, 0);
    return nullptr;
  }
  // Only a datagram socket carries the calls; a caller's descriptor of anything else is refused
  // as the RPC library refuses it.
  int type = 0;
  socklen_t type_size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_DGRAM) {
    nirpc_creation_failed(RPC_TLIERROR, 0);
    return nullptr;
  }
  auto *c = new (std::nothrow) DgClient;
  if (c == nullptr) {
    nirpc_creation_failed(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  try {
    c->out.resize(buffer_size(send_size));
    c->in.resize(buffer_size(receive_size));
  } catch (const std::bad_alloc &) {
    delete c;
    nirpc_creation_failed(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  // Each call takes the transaction id above the last.
  if (!nirpc_client_init(c, &g_dg_ops, fd, address, length, program, version, netid, device,
                         1)) {
    delete c;
    nirpc_creation_failed(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  // The network's refusals (no server on the port) end a call at once instead of at its
  // time-out.
  int on = 1;
  if (address->sa_family == AF_INET6)
    (void)setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
  else
    (void)setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
  return &c->client;
}

CLIENT *nirpc_dg_adopt(CLIENT *client) {
  NirpcAdoptable from;
  struct timeval retry = kDefaultRetry;
  if (!nirpc_adoptable(client, &g_dg_ops, datagram, &from) ||
      !clnt_control(client, CLGET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry)))
    return client;
  CLIENT *own = nirpc_dg_create(from.fd, static_cast<const struct sockaddr *>(from.server.buf),
                                socklen_t(from.server.len), from.program, from.version, 0, 0,
                                client->cl_netid, client->cl_tp != nullptr ? client->cl_tp : "");
  if (own != nullptr) clnt_control(own, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
  return nirpc_hand_over(client, own);
}

}  // namespace ks
