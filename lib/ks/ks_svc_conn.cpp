// The system's own connection transports: a listening transport that accepts connections, and
// connection transports that read record-marked calls without blocking, so that a client that
// stops in the middle of a record holds up nobody, and send replies (whole, or in parts for the
// split reply) waiting at most a bounded time for the peer to read.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "ks/date.h"
#include "ks/ks_svc.h"
#include "ks_svc_priv.h"
#include "no_throw.h"
#include "nt/unixemu.h"

namespace {

// Gives sockets the operations that the dispatcher calls, with one set for listeners and one for
// connections. On a connection, conn_recv reads input, cuts it into records and opens a decoder
// over one of them; conn_getargs carries on from that decoder, and conn_reply encodes into a
// stream that write_out sends. A read or write failure or an oversized record marks the connection
// dead rather than destroying it, and conn_stat then tells the dispatcher to do so. The bytes of a
// call live until the next receive, so its arguments must be decoded before then.
constexpr u_int kDefaultSize = 8800;
constexpr size_t kKsSvcConnReadChunk = 64 * 1024;
constexpr size_t kReadPerTurn =
    4 * kKsSvcConnReadChunk;  // bytes read per receive, to share the turn
// The top bit of a fragment header marks the last fragment and the other 31 bits hold the length:
// 0x80000010 is a last fragment of 16 bytes.
constexpr uint32_t kLastFragment = 0x80000000u;

int g_reply_wait_ms = KS_SVC_IDLE_SECONDS * 1000;

struct Conn {
  ks_svcxprt_t k{};  // first: the transport handed out is &k.xprt
  bool listener = false;
  u_int send_size = kDefaultSize;
  u_int receive_size = kDefaultSize;
  sockaddr_storage local{};
  sockaddr_storage remote{};
  char netid[8] = "tcp";
  char verf_body[KS_SVC_AUTH_BODY_SIZE];

  // Input: bytes read and not yet taken, the record being assembled, complete records.
  std::vector<char> in;
  // Bytes before this index are already in assembling; take_records cuts them off together when it
  // finishes.
  size_t in_pos = 0;
  std::unique_ptr<char[]> scratch;  // one read's bytes
  std::vector<char> assembling;
  std::deque<std::vector<char>> records;
  // The peer has stopped sending, but records already queued are still served before conn_stat
  // reports the end.
  bool eof = false;
  // Unlike eof, this ends the connection at once, even with records still queued.
  bool dead = false;

  // The call being served and the stream over it.
  std::vector<char> call;
  // Decodes straight out of call, which must therefore stay unchanged until drop_call.
  XDR call_xdrs{};
  bool have_call = false;
  uint32_t xid = 0;

  // Output: a record stream whose bytes go to the socket.
  XDR out{};
  // Listeners have no output stream, so conn_destroy checks this before destroying one.
  bool out_made = false;
  int64_t last_activity = 0;
};

// Valid only for transports made here; svc_own checks that by the operations table before it
// casts.
Conn *conn_of(SVCXPRT *xprt) { return reinterpret_cast<Conn *>(xprt); }

bool_t no_control(SVCXPRT *, const u_int, void *) { return FALSE; }
const struct __rpc_svcxprt::xp_ops2 kOps2 = {no_control};

int64_t now_s() { return unix_nt_time(nullptr); }

// Writes all of buf, waiting at most the reply wait for the peer to take it.  The record
// stream's write routine: the count, or -1 (the connection is then dead).
int write_out(void *handle, void *buf, int len) {
  Conn *c = static_cast<Conn *>(handle);
  if (c->dead) return -1;
  const char *p = static_cast<const char *>(buf);
  size_t left = size_t(len);
  date_timeval_t start;
  date_get_timeval(&start);
  while (left > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    const ssize_t n = send(c->k.xprt.xp_fd, p, left, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      left -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      date_timeval_t now;
      date_get_timeval(&now);
      // A negative microsecond difference corrects the seconds: from 10 s 900000 to 12 s 100000 is
      // 2000 - 800 = 1200 ms.
      const int64_t spent = (int64_t(now.tv_sec) - start.tv_sec) * 1000 +
                            (int64_t(now.tv_usec) - start.tv_usec) / 1000;
      if (spent >= g_reply_wait_ms) break;
      struct pollfd pfd = {c->k.xprt.xp_fd, POLLOUT, 0};
      (void)poll(&pfd, 1, int(g_reply_wait_ms - spent));
      continue;
    }
    break;
  }
  if (left > 0) {
    // Some bytes may have gone out, leaving the record cut short, so nothing further can be sent
    // sensibly on this connection.
    c->dead = true;
    return -1;
  }
  c->last_activity = now_s();
  return len;
}

// The record stream is used for encoding alone; input arrives through fill.
int read_never(void *, void *, int) { return -1; }

// Moves complete records from the bytes read into the queue; false when the peer broke the
// record limit.
bool take_records(Conn *c) {
  const int max_record = ks::svc_max_record();
  for (;;) {
    if (c->in.size() - c->in_pos < 4) break;
    uint32_t header;
    memcpy(&header, c->in.data() + c->in_pos, 4);
    header = ntohl(header);
    const size_t length = header & ~kLastFragment;
    // Checked from the header, before the body has arrived. With a limit of 1000, 600 bytes
    // assembled and a fragment of 500, the sum of 1100 is refused.
    if (max_record > 0 && c->assembling.size() + length > size_t(max_record)) return false;
    // An incomplete fragment stays in the buffer, header included, and is looked at again after
    // the next read.
    if (c->in.size() - c->in_pos - 4 < length) break;
    const char *fragment = c->in.data() + c->in_pos + 4;
    c->assembling.insert(c->assembling.end(), fragment, fragment + length);
    c->in_pos += 4 + length;
    if (header & kLastFragment) {
      c->records.push_back(std::move(c->assembling));
      c->assembling.clear();
    }
  }
  // From 22 bytes holding a 4-byte header and 16 bytes of body, 20 are removed and 2 stay as the
  // start of the next header.
  if (c->in_pos > 0) {
    c->in.erase(c->in.begin(), c->in.begin() + ptrdiff_t(c->in_pos));
    c->in_pos = 0;
  }
  return true;
}

// Reads what the socket holds now (up to a share of the turn) without waiting.
void fill(Conn *c) {
  size_t got = 0;
  if (!c->scratch) c->scratch.reset(new char[kKsSvcConnReadChunk]);
  // The limit is tested between reads; what is left stays in the socket for a later turn, so one
  // busy client can't hold the dispatcher.
  while (got < kReadPerTurn && !c->eof && !c->dead) {
    const ssize_t n = recv(c->k.xprt.xp_fd, c->scratch.get(), kKsSvcConnReadChunk, MSG_DONTWAIT);
    if (n > 0) {
      c->in.insert(c->in.end(), c->scratch.get(), c->scratch.get() + n);
      got += size_t(n);
      c->last_activity = now_s();
      if (size_t(n) < kKsSvcConnReadChunk) break;  // the socket held no more
      continue;
    }
    if (n == 0) c->eof = true;
    else if (errno == EINTR) continue;
    else if (errno != EAGAIN && errno != EWOULDBLOCK) c->dead = true;
    break;
  }
  // Runs even after the end of input, so complete records sent just before the peer closed are
  // still queued.
  if (!take_records(c)) c->dead = true;
}

void drop_call(Conn *c) {
  if (!c->have_call) return;
  XDR_DESTROY(&c->call_xdrs);
  c->have_call = false;
  c->call.clear();
}

bool_t conn_recv(SVCXPRT *xprt, struct rpc_msg *msg) {
  Conn *c = conn_of(xprt);
  return ks::no_throw(FALSE, [&]() -> bool_t {
    drop_call(c);
    // The socket is read only when no record is queued, so calls that arrived together are served
    // in order first.
    if (c->records.empty()) fill(c);
    if (c->dead || c->records.empty()) return FALSE;
    c->call = std::move(c->records.front());
    c->records.pop_front();
    xdrmem_create(&c->call_xdrs, c->call.data(), u_int(c->call.size()), XDR_DECODE);
    c->have_call = true;
    // Leaves the decoder just past the call header, where conn_getargs picks up the arguments.
    if (!xdr_callmsg(&c->call_xdrs, msg)) {
      drop_call(c);
      return FALSE;
    }
    c->xid = msg->rm_xid;
    return TRUE;
  });
}

enum xprt_stat conn_stat(SVCXPRT *xprt) {
  Conn *c = conn_of(xprt);
  if (c->dead) return XPRT_DIED;
  if (!c->records.empty()) return XPRT_MOREREQS;
  return c->eof ? XPRT_DIED : XPRT_IDLE;
}

bool_t conn_getargs(SVCXPRT *xprt, xdrproc_t filter, void *arguments) {
  Conn *c = conn_of(xprt);
  if (!c->have_call) return FALSE;
  return filter(&c->call_xdrs, arguments);
}

bool_t conn_freeargs(SVCXPRT *, xdrproc_t filter, void *arguments) {
  // In XDR_FREE mode a filter releases what it allocated while decoding and needs no stream, so a
  // zeroed one will do.
  XDR x;
  memset(&x, 0, sizeof x);
  x.x_op = XDR_FREE;
  return filter(&x, arguments);
}

bool_t conn_reply(SVCXPRT *xprt, struct rpc_msg *msg) {
  Conn *c = conn_of(xprt);
  if (c->dead) return FALSE;
  // The reply must carry the number of the call it answers, which whoever built the message need
  // not know.
  msg->rm_xid = c->xid;
  c->out.x_op = XDR_ENCODE;
  const bool_t encoded = xdr_replymsg(&c->out, msg);
  if (c->k.split_reply) {
    // The record stays open for the rest of the result.
    if (!encoded) ks::svc_conn_abandon(xprt);
    return encoded && !c->dead;
  }
  const bool_t sent = xdrrec_endofrecord(&c->out, TRUE);
  return encoded && sent && !c->dead;
}

XDR *conn_get_reply_xdrs(SVCXPRT *xprt) {
  Conn *c = conn_of(xprt);
  return c->k.split_reply && !c->dead ? &c->out : nullptr;
}

bool_t conn_end_reply(SVCXPRT *xprt) {
  Conn *c = conn_of(xprt);
  if (!c->k.split_reply) return FALSE;
  // Cleared first, so the split reply counts as over whether or not the last bytes can be sent.
  c->k.split_reply = 0;
  const bool_t sent = xdrrec_endofrecord(&c->out, TRUE);
  return sent && !c->dead;
}

void conn_destroy(SVCXPRT *xprt) {
  Conn *c = conn_of(xprt);
  // Comes first because unregistering reads xp_fd and looks the transport up; does nothing if the
  // transport was never registered.
  ks_xprt_unregister(xprt);
  drop_call(c);
  if (c->out_made) XDR_DESTROY(&c->out);
  free(c->k.split_message);
  if (xprt->xp_fd >= 0) close(xprt->xp_fd);
  delete c;
}

// Declared ahead because it calls make_registered, which leads to the tables below that name it.
bool_t listen_recv(SVCXPRT *xprt, struct rpc_msg *);
enum xprt_stat listen_stat(SVCXPRT *) { return XPRT_IDLE; }
bool_t listen_getargs(SVCXPRT *, xdrproc_t, void *) { return FALSE; }
bool_t listen_reply(SVCXPRT *, struct rpc_msg *) { return FALSE; }
XDR *listen_get_reply_xdrs(SVCXPRT *) { return nullptr; }
bool_t listen_end_reply(SVCXPRT *) { return FALSE; }

const ks_xp_ops_t kConnOps = {conn_recv,           conn_stat,      conn_getargs,
                              conn_reply,          conn_get_reply_xdrs, conn_end_reply,
                              conn_freeargs,       conn_destroy};
const ks_xp_ops_t kListenOps = {listen_recv,           listen_stat,      listen_getargs,
                                listen_reply,          listen_get_reply_xdrs, listen_end_reply,
                                conn_freeargs,         conn_destroy};
// The address of this table, or of kListenView, is also what marks a transport as the system's
// own.
const struct __rpc_svcxprt::xp_ops kConnView = {conn_recv, conn_stat, conn_getargs,
                                 conn_reply, conn_freeargs, conn_destroy};
const struct __rpc_svcxprt::xp_ops kListenView = {listen_recv, listen_stat, listen_getargs,
                                   listen_reply, conn_freeargs, conn_destroy};

// A transport record over fd; the addresses are read from the socket.
Conn *ks_svc_conn_make(int fd, u_int send_size, u_int receive_size, bool listener) {
  Conn *c = new (std::nothrow) Conn;
  if (c == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  c->listener = listener;
  c->send_size = send_size ? send_size : kDefaultSize;
  c->receive_size = receive_size ? receive_size : kDefaultSize;
  SVCXPRT &x = c->k.xprt;
  x.xp_fd = fd;
  x.xp_ops = listener ? &kListenView : &kConnView;
  x.xp_ops2 = &kOps2;
  c->k.ks_ops = listener ? &kListenOps : &kConnOps;
  socklen_t length = sizeof c->local;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&c->local), &length) != 0) length = 0;
  x.xp_ltaddr.buf = &c->local;
  x.xp_ltaddr.len = length;
  x.xp_ltaddr.maxlen = sizeof c->local;
  if (c->local.ss_family == AF_INET)
    x.xp_port = ntohs(reinterpret_cast<sockaddr_in &>(c->local).sin_port);
  else if (c->local.ss_family == AF_INET6)
    x.xp_port = ntohs(reinterpret_cast<sockaddr_in6 &>(c->local).sin6_port);
  // Five bytes, so that the terminating zero is copied too.
  if (c->local.ss_family == AF_INET6) memcpy(c->netid, "tcp6", 5);
  x.xp_netid = c->netid;
  x.xp_verf.oa_base = c->verf_body;
  if (!listener) {
    length = sizeof c->remote;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&c->remote), &length) != 0) length = 0;
    x.xp_rtaddr.buf = &c->remote;
    x.xp_rtaddr.len = length;
    x.xp_rtaddr.maxlen = sizeof c->remote;
    // A longer peer address is left out of the fixed-size field and remains available through
    // xp_rtaddr.
    if (length <= sizeof x.xp_raddr) {
      memcpy(&x.xp_raddr, &c->remote, length);
      x.xp_addrlen = int(length);
    }
    xdrrec_create(&c->out, c->send_size, c->receive_size, c, read_never, write_out);
    c->out_made = true;
    c->last_activity = now_s();
  }
  return c;
}

// Takes over fd only on success. The socket has to be non-blocking: write_out and the accept loop
// both count on EAGAIN instead of waiting.
SVCXPRT *make_registered(int fd, u_int send_size, u_int receive_size, bool listener) {
  int flags = 1;
  (void)sysutl_set_socket_nonblocking(fd, flags);
  Conn *c = ks_svc_conn_make(fd, send_size, receive_size, listener);
  if (c == nullptr) return nullptr;
  if (!ks_xprt_register(&c->k.xprt)) {
    c->k.xprt.xp_fd = -1;  // the caller keeps its socket
    conn_destroy(&c->k.xprt);
    errno = EMFILE;
    return nullptr;
  }
  return &c->k.xprt;
}

bool_t listen_recv(SVCXPRT *xprt, struct rpc_msg *) {
  Conn *l = conn_of(xprt);
  for (;;) {
    // Accepts until no connection is waiting, then returns FALSE, since a listener never yields a
    // call.
    const int fd = accept4(xprt->xp_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Replies go out at once, not held back for more.
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (make_registered(fd, l->send_size, l->receive_size, false) == nullptr) close(fd);
  }
  return FALSE;
}

}  // namespace

namespace ks {

ks_svcxprt_t *svc_own(SVCXPRT *transport) {
  if (transport == nullptr) return nullptr;
  if (transport->xp_ops != &kConnView && transport->xp_ops != &kListenView) return nullptr;
  return &conn_of(transport)->k;
}

bool svc_conn_idle(SVCXPRT *transport, int64_t now, int seconds) {
  if (transport == nullptr || transport->xp_ops != &kConnView) return false;
  // Strictly greater: with a limit of 30 and activity at 100, the connection is still active at
  // 130 and idle at 131.
  return now - conn_of(transport)->last_activity > seconds;
}

void svc_conn_abandon(SVCXPRT *transport) {
  if (transport != nullptr && transport->xp_ops == &kConnView) {
    // Closes nothing here, so a routine still using the transport keeps a valid pointer until the
    // dispatcher next asks for its status.
    conn_of(transport)->dead = true;
    conn_of(transport)->k.split_reply = 0;
  }
}

int svc_reply_wait_ms() { return g_reply_wait_ms; }
void svc_set_reply_wait_ms(int ms) { g_reply_wait_ms = ms; }

}  // namespace ks

extern "C" {

SVCXPRT *ks_svc_vc_create(int socket_fd, u_int send_size, u_int receive_size) {
  // Tells a socket created here, closed on failure, from the caller's own, which is left open.
  bool made = false;
  if (socket_fd == RPC_ANYSOCK) {
    socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket_fd < 0) return nullptr;
    made = true;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // A port of zero means that the socket is not bound yet, while one the caller has already bound
  // keeps its address.
  if (getsockname(socket_fd, reinterpret_cast<sockaddr *>(&bound), &length) != 0 ||
      (bound.ss_family == AF_INET && reinterpret_cast<sockaddr_in &>(bound).sin_port == 0) ||
      (bound.ss_family == AF_INET6 && reinterpret_cast<sockaddr_in6 &>(bound).sin6_port == 0)) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // An unbound IPv6 socket skips the IPv4 bind, which would not fit its family; listen then
    // picks a port for it.
    if (bound.ss_family != AF_INET6 &&
        bind(socket_fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
      // Saved because close may overwrite the error that the caller is meant to see.
      const int e = errno;
      if (made) close(socket_fd);
      errno = e;
      return nullptr;
    }
  }
  if (listen(socket_fd, SOMAXCONN) != 0) {
    const int e = errno;
    if (made) close(socket_fd);
    errno = e;
    return nullptr;
  }
  SVCXPRT *x = make_registered(socket_fd, send_size, receive_size, true);
  if (x == nullptr && made) close(socket_fd);
  return x;
}

// Expects a connected socket. Once this succeeds, destroying the transport closes fd; on failure
// it stays with the caller.
SVCXPRT *ks_svc_fd_create(int fd, u_int send_size, u_int receive_size) {
  return make_registered(fd, send_size, receive_size, false);
}

}  // extern "C"
