// The stream client of the kernel services: calls over a connected TCP socket with record
// marking, whose time-out bounds the whole call.  The RPC library's own stream client waits the
// time-out afresh before every read, so a peer that sends a byte now and then, or a record mark
// that announces more than ever comes, holds a call for as long as the peer likes; here every
// read and write waits only for what is left of the call's time, and a reply counts only once
// its whole record has arrived.
#include <errno.h>
#include <netconfig.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>

#include "nirpc_frame.h"
#include "nirpc_priv.h"

namespace {

// Default and largest buffer sizes of a stream, as the RPC library sizes its own.
constexpr u_int kNirpcVcDefaultBuffer = 64 * 1024;
constexpr u_int kNirpcVcLargestBuffer = 256 * 1024;

struct VcClient : ks::NirpcClient {
  XDR xdrs{};
  int64_t deadline = 0;  // of the call under way, in monotonic milliseconds
};

VcClient *nirpc_vc_of(CLIENT *client) { return static_cast<VcClient *>(ks::nirpc_of(client)); }

// Waits for `events` on the socket within what is left of the call; false with the call's
// status set when the time is up or the wait fails.
bool wait_for(VcClient *c, short events, enum clnt_stat failure) {
  for (;;) {
    const int64_t left = c->deadline - ks::nirpc_now_ms();
    if (left <= 0) {
      c->error.re_status = RPC_TIMEDOUT;
      return false;
    }
    struct pollfd p = {c->fd, events, 0};
    const int n = poll(&p, 1, left > 0x7fffffff ? 0x7fffffff : int(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      c->error.re_status = failure;
      c->error.re_errno = errno;
      return false;
    }
  }
}

int read_stream(void *handle, void *buf, int len) {
  auto *c = static_cast<VcClient *>(handle);
  if (len == 0) return 0;
  for (;;) {
    if (!wait_for(c, POLLIN, RPC_CANTRECV)) return -1;
    const ssize_t n = read(c->fd, buf, size_t(len));
    if (n > 0) return int(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // The end of the stream in the middle of a record is a reset connection.
    c->error.re_status = RPC_CANTRECV;
    c->error.re_errno = n == 0 ? ECONNRESET : errno;
    return -1;
  }
}

// A socket that can take the bytes takes them at once: the send is tried first, without waiting,
// and the wait for room comes only when the socket is full.  The call's time is still checked
// before every send, from the clock alone, so a call whose time is up sends nothing more.
int write_stream(void *handle, void *buf, int len) {
  auto *c = static_cast<VcClient *>(handle);
  const char *at = static_cast<const char *>(buf);
  for (int left = len; left > 0;) {
    if (c->deadline - ks::nirpc_now_ms() <= 0) {
      c->error.re_status = RPC_TIMEDOUT;
      return -1;
    }
    ssize_t n = send(c->fd, at, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = write(c->fd, at, size_t(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(c, POLLOUT, RPC_CANTSEND))
        continue;
      if (c->error.re_status == RPC_SUCCESS) {
        c->error.re_status = RPC_CANTSEND;
        c->error.re_errno = errno;
      }
      return -1;
    }
    at += n;
    left -= int(n);
  }
  return len;
}

// Moves to the start of the next record (finishing the current one); false with the call's
// status set when the stream fails, a malformed fragment mark included.
bool next_record(VcClient *c) {
  if (xdrrec_skiprecord(&c->xdrs)) return true;
  if (c->error.re_status == RPC_SUCCESS) {
    c->error.re_status = RPC_CANTRECV;
    c->error.re_errno = EPROTO;
  }
  return false;
}

// Reads the rest of the record being decoded (without moving past its end, which the next
// call's next_record does); false with the call's status set when it does not arrive whole.
bool finish_record(ks::NirpcClient *client) {
  auto *c = static_cast<VcClient *>(client);
  (void)xdrrec_eof(&c->xdrs);
  return c->error.re_status == RPC_SUCCESS;
}

bool nirpc_vc_send_call(VcClient *c, uint32_t xid, rpcproc_t proc, xdrproc_t args, void *argsp,
               bool ship) {
  XDR *x = &c->xdrs;
  x->x_op = XDR_ENCODE;
  if (!ks::nirpc_put_call(x, *c, xid, proc, args, argsp)) {
    if (c->error.re_status == RPC_SUCCESS) c->error.re_status = RPC_CANTENCODEARGS;
    (void)xdrrec_endofrecord(x, TRUE);
    return false;
  }
  if (!xdrrec_endofrecord(x, ship)) {
    if (c->error.re_status == RPC_SUCCESS) c->error.re_status = RPC_CANTSEND;
    return false;
  }
  return true;
}

enum clnt_stat vc_call(CLIENT *cl, rpcproc_t proc, xdrproc_t args, void *argsp, xdrproc_t results,
                       void *resultsp, struct timeval timeout) {
  VcClient *c = nirpc_vc_of(cl);
  std::lock_guard<std::mutex> guard(c->lock);
  if (!c->timeout_set && !ks::nirpc_time_not_ok(&timeout)) c->timeout = timeout;
  c->deadline = ks::nirpc_now_ms() + ks::nirpc_to_ms(c->timeout);
  // A call without results and without a time-out is batched: it waits for the next one.
  const bool ship = results != nullptr || timeout.tv_sec != 0 || timeout.tv_usec != 0;
  if (results == nullptr) results = ks::nirpc_void_filter();
  const uint32_t xid = c->next_xid();
  XDR *x = &c->xdrs;
  for (int refreshes = 2;;) {
    c->error = rpc_err{};
    c->error.re_status = RPC_SUCCESS;
    if (!nirpc_vc_send_call(c, xid, proc, args, argsp, ship)) return c->error.re_status;
    if (!ship) return RPC_SUCCESS;
    if (timeout.tv_sec == 0 && timeout.tv_usec == 0) return c->error.re_status = RPC_TIMEDOUT;

    x->x_op = XDR_DECODE;
    struct rpc_msg reply;
    for (;;) {
      reply = ks::nirpc_empty_reply();
      if (!next_record(c)) return c->error.re_status;
      if (!xdr_replymsg(x, &reply)) {
        if (c->error.re_status == RPC_SUCCESS) continue;  // not a reply: the next record
        return c->error.re_status;
      }
      if (reply.rm_xid == xid) break;
      ks::nirpc_free_verifier(&reply);
    }
    // The results count only once their record has ended.
    if (ks::nirpc_take_reply(c, &reply, x, results, resultsp, finish_record))
      return c->error.re_status;
    if (refreshes-- == 0 || !AUTH_REFRESH(cl->cl_auth, &reply)) return c->error.re_status;
  }
}

void vc_destroy(CLIENT *cl) {
  VcClient *c = nirpc_vc_of(cl);
  ks::nirpc_close_owned(c);
  XDR_DESTROY(&c->xdrs);
  delete c;
}

bool_t vc_control(CLIENT *cl, u_int request, void *info) {
  VcClient *c = nirpc_vc_of(cl);
  std::lock_guard<std::mutex> guard(c->lock);
  return ks::nirpc_control(c, request, info);
}

CLIENT::clnt_ops g_vc_ops = {vc_call,    ks::nirpc_abort, ks::nirpc_geterr, ks::nirpc_freeres,
                             vc_destroy, vc_control};

u_int nirpc_vc_buffer_size(u_int asked) {
  if (asked == 0) return kNirpcVcDefaultBuffer;
  return asked > kNirpcVcLargestBuffer ? kNirpcVcLargestBuffer : asked;
}

bool stream(unsigned long semantics) {
  return semantics == NC_TPI_COTS_ORD || semantics == NC_TPI_COTS;
}

}  // namespace

namespace ks {

CLIENT *nirpc_vc_create(int fd, const struct sockaddr *address, socklen_t length, rpcprog_t program,
                        rpcvers_t version, u_int send_size, u_int receive_size, const char *netid,
                        const char *device) {
  if (length > sizeof(struct sockaddr_storage)) {
    nirpc_creation_failed(RPC_UNKNOWNADDR, 0);
    return nullptr;
  }
  // A socket the caller has not connected yet is connected here.
  struct sockaddr_storage peer;
  socklen_t peer_length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &peer_length) != 0) {
    if (errno != ENOTCONN || connect(fd, address, length) != 0) {
      nirpc_creation_failed(RPC_SYSTEMERROR, errno);
      return nullptr;
    }
  }
  auto *c = new (std::nothrow) VcClient;
  // Each call takes the transaction id below the last.
  if (c == nullptr || !nirpc_client_init(c, &g_vc_ops, fd, address, length, program, version,
                                         netid, device, -1)) {
    delete c;
    nirpc_creation_failed(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  xdrrec_create(&c->xdrs, nirpc_vc_buffer_size(send_size), nirpc_vc_buffer_size(receive_size), c,
                read_stream, write_stream);
  int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return &c->client;
}

CLIENT *nirpc_vc_adopt(CLIENT *client) {
  NirpcAdoptable from;
  if (!nirpc_adoptable(client, &g_vc_ops, stream, &from)) return client;
  CLIENT *own = nirpc_vc_create(from.fd, static_cast<const struct sockaddr *>(from.server.buf),
                                socklen_t(from.server.len), from.program, from.version, 0, 0,
                                client->cl_netid, client->cl_tp != nullptr ? client->cl_tp : "");
  return nirpc_hand_over(client, own);
}

}  // namespace ks
