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

#include "nirpc_priv.h"

namespace {

// Default and largest buffer sizes of a stream, as the RPC library sizes its own.
constexpr u_int kDefaultBuffer = 64 * 1024;
constexpr u_int kLargestBuffer = 256 * 1024;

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

struct VcClient {
  CLIENT client{};
  std::mutex lock;
  int fd = -1;
  bool close_fd = false;
  XDR xdrs{};
  struct rpc_err error{};
  struct timeval wait{};  // the time-out set with CLSET_TIMEOUT, or the last call's
  bool wait_set = false;
  int64_t deadline = 0;  // of the call under way, in monotonic milliseconds
  uint32_t xid = 0;      // the last transaction id used; each call takes the one below
  uint32_t program = 0;
  uint32_t version = 0;
  struct sockaddr_storage address{};
  struct netbuf server{};
  std::string netid;
  std::string device;
};

VcClient *of(CLIENT *client) { return static_cast<VcClient *>(client->cl_private); }

// Waits for `events` on the socket within what is left of the call; false with the call's
// status set when the time is up or the wait fails.
bool wait_for(VcClient *c, short events, enum clnt_stat failure) {
  for (;;) {
    const int64_t left = c->deadline - now_ms();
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

int write_stream(void *handle, void *buf, int len) {
  auto *c = static_cast<VcClient *>(handle);
  const char *at = static_cast<const char *>(buf);
  for (int left = len; left > 0;) {
    if (!wait_for(c, POLLOUT, RPC_CANTSEND)) return -1;
    ssize_t n = send(c->fd, at, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = write(c->fd, at, size_t(left));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      c->error.re_status = RPC_CANTSEND;
      c->error.re_errno = errno;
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
bool finish_record(VcClient *c) {
  (void)xdrrec_eof(&c->xdrs);
  return c->error.re_status == RPC_SUCCESS;
}

void free_verifier(struct rpc_msg *reply) {
  if (reply->rm_reply.rp_stat != MSG_ACCEPTED || reply->acpted_rply.ar_verf.oa_base == nullptr)
    return;
  XDR x{};
  x.x_op = XDR_FREE;
  (void)xdr_opaque_auth(&x, &reply->acpted_rply.ar_verf);
}

bool send_call(VcClient *c, CLIENT *cl, uint32_t xid, rpcproc_t proc, xdrproc_t args, void *argsp,
               bool ship) {
  XDR *x = &c->xdrs;
  x->x_op = XDR_ENCODE;
  struct rpc_msg call{};
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  call.rm_call.cb_prog = c->program;
  call.rm_call.cb_vers = c->version;
  if (!xdr_callhdr(x, &call) || !xdr_u_int32_t(x, &proc) || !AUTH_MARSHALL(cl->cl_auth, x) ||
      !AUTH_WRAP(cl->cl_auth, x, args, static_cast<caddr_t>(argsp))) {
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
  VcClient *c = of(cl);
  std::lock_guard<std::mutex> guard(c->lock);
  if (!c->wait_set && !time_not_ok(&timeout)) c->wait = timeout;
  c->deadline = now_ms() + to_ms(c->wait);
  // A call without results and without a time-out is batched: it waits for the next one.
  const bool ship = results != nullptr || timeout.tv_sec != 0 || timeout.tv_usec != 0;
  if (results == nullptr) results = void_filter();
  const uint32_t xid = --c->xid;
  XDR *x = &c->xdrs;
  for (int refreshes = 2;;) {
    c->error = rpc_err{};
    c->error.re_status = RPC_SUCCESS;
    if (!send_call(c, cl, xid, proc, args, argsp, ship)) return c->error.re_status;
    if (!ship) return RPC_SUCCESS;
    if (timeout.tv_sec == 0 && timeout.tv_usec == 0) return c->error.re_status = RPC_TIMEDOUT;

    x->x_op = XDR_DECODE;
    struct rpc_msg reply;
    for (;;) {
      reply = rpc_msg{};
      reply.acpted_rply.ar_verf = _null_auth;
      reply.acpted_rply.ar_results.where = nullptr;
      reply.acpted_rply.ar_results.proc = void_filter();
      if (!next_record(c)) return c->error.re_status;
      if (!xdr_replymsg(x, &reply)) {
        if (c->error.re_status == RPC_SUCCESS) continue;  // not a reply: the next record
        return c->error.re_status;
      }
      if (reply.rm_xid == xid) break;
      free_verifier(&reply);
    }
    _seterr_reply(&reply, &c->error);
    if (c->error.re_status == RPC_SUCCESS) {
      if (!AUTH_VALIDATE(cl->cl_auth, &reply.acpted_rply.ar_verf)) {
        c->error.re_status = RPC_AUTHERROR;
        c->error.re_why = AUTH_INVALIDRESP;
      } else if (!AUTH_UNWRAP(cl->cl_auth, x, results, static_cast<caddr_t>(resultsp))) {
        if (c->error.re_status == RPC_SUCCESS) c->error.re_status = RPC_CANTDECODERES;
      } else if (!finish_record(c)) {
        // The results came inside a record that never ends: no reply after all, and what
        // they hold is given back.
        xdr_free(results, resultsp);
      }
      free_verifier(&reply);
      return c->error.re_status;
    }
    free_verifier(&reply);
    if (refreshes-- == 0 || !AUTH_REFRESH(cl->cl_auth, &reply)) return c->error.re_status;
  }
}

void vc_abort(CLIENT *) {}

void vc_geterr(CLIENT *cl, struct rpc_err *error) { *error = of(cl)->error; }

bool_t vc_freeres(CLIENT *, xdrproc_t results, void *resultsp) {
  XDR x{};
  x.x_op = XDR_FREE;
  return results(&x, resultsp);
}

void vc_destroy(CLIENT *cl) {
  VcClient *c = of(cl);
  if (c->close_fd && c->fd >= 0) close(c->fd);
  XDR_DESTROY(&c->xdrs);
  delete c;
}

bool_t vc_control(CLIENT *cl, u_int request, void *info) {
  VcClient *c = of(cl);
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
      c->wait = *static_cast<struct timeval *>(info);
      c->wait_set = true;
      return TRUE;
    case CLGET_TIMEOUT:
      *static_cast<struct timeval *>(info) = c->wait;
      return TRUE;
    case CLGET_SERVER_ADDR:
      memcpy(info, c->server.buf, c->server.len);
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
      c->xid = *static_cast<uint32_t *>(info) + 1;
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

CLIENT::clnt_ops g_vc_ops = {vc_call, vc_abort, vc_geterr, vc_freeres, vc_destroy, vc_control};

u_int buffer_size(u_int asked) {
  if (asked == 0) return kDefaultBuffer;
  return asked > kLargestBuffer ? kLargestBuffer : asked;
}

void creation_failed(enum clnt_stat status, int error) {
  rpc_createerr.cf_stat = status;
  rpc_createerr.cf_error.re_errno = error;
}

}  // namespace

namespace ks {

CLIENT *nirpc_vc_create(int fd, const struct sockaddr *address, socklen_t length, rpcprog_t program,
                        rpcvers_t version, u_int send_size, u_int receive_size, const char *netid,
                        const char *device) {
  if (length > sizeof(struct sockaddr_storage)) {
    creation_failed(RPC_UNKNOWNADDR, 0);
    return nullptr;
  }
  // A socket the caller has not connected yet is connected here.
  struct sockaddr_storage peer;
  socklen_t peer_length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &peer_length) != 0) {
    if (errno != ENOTCONN || connect(fd, address, length) != 0) {
      creation_failed(RPC_SYSTEMERROR, errno);
      return nullptr;
    }
  }
  auto *c = new (std::nothrow) VcClient;
  if (c == nullptr) {
    creation_failed(RPC_SYSTEMERROR, ENOMEM);
    return nullptr;
  }
  c->fd = fd;
  c->program = uint32_t(program);
  c->version = uint32_t(version);
  memcpy(&c->address, address, length);
  c->server.buf = &c->address;
  c->server.len = c->server.maxlen = length;
  c->netid = netid;
  c->device = device;
  struct timeval now;
  gettimeofday(&now, nullptr);
  c->xid = uint32_t(getpid()) ^ uint32_t(now.tv_sec) ^ uint32_t(now.tv_usec);
  xdrrec_create(&c->xdrs, buffer_size(send_size), buffer_size(receive_size), c, read_stream,
                write_stream);
  int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  c->client.cl_auth = authnone_create();
  c->client.cl_ops = &g_vc_ops;
  c->client.cl_private = reinterpret_cast<caddr_t>(c);
  c->client.cl_netid = c->netid.data();
  c->client.cl_tp = c->device.data();
  return &c->client;
}

CLIENT *nirpc_vc_adopt(CLIENT *client) {
  if (client == nullptr || client->cl_ops == &g_vc_ops || client->cl_netid == nullptr)
    return client;
  struct netconfig *nconf = getnetconfigent(client->cl_netid);
  const bool stream = nconf != nullptr && (nconf->nc_semantics == NC_TPI_COTS_ORD ||
                                           nconf->nc_semantics == NC_TPI_COTS);
  if (nconf != nullptr) freenetconfigent(nconf);
  int fd = -1;
  struct netbuf server{};
  uint32_t program = 0, version = 0;
  if (!stream || !clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&fd)) ||
      !clnt_control(client, CLGET_SVC_ADDR, reinterpret_cast<char *>(&server)) ||
      !clnt_control(client, CLGET_PROG, reinterpret_cast<char *>(&program)) ||
      !clnt_control(client, CLGET_VERS, reinterpret_cast<char *>(&version)))
    return client;
  CLIENT *own = nirpc_vc_create(fd, static_cast<const struct sockaddr *>(server.buf),
                                socklen_t(server.len), program, version, 0, 0, client->cl_netid,
                                client->cl_tp != nullptr ? client->cl_tp : "");
  if (own == nullptr) return client;
  clnt_control(client, CLSET_FD_NCLOSE, nullptr);
  clnt_destroy(client);
  clnt_control(own, CLSET_FD_CLOSE, nullptr);
  return own;
}

}  // namespace ks
