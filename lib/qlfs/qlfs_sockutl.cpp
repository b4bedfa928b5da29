// The file copy service's TCP sockets: explicit local ports, buffer sizes, keep-alive, the
// blocking connect, listen and accept, and the non-blocking connect and accept machines.
#include "qlfs/qlfs_sockutl.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "brokd/brokd_sock.h"
#include "ks/cl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "qlfs_msgs.h"
#include "qlfs_priv.h"
#include "tbs/tbs_status.h"

// Opens the TCP connections of file copy in two styles: blocking calls that return a ready socket
// or -1, and machines that advance one step per call and keep their progress in a block. Outgoing
// sockets are created, bound to a port from the shared counter, connected, and then given
// keep-alive and no delay; accepted ones join at that last step. A block is allocated, stepped
// until its state is connected or failed, and then freed. Freeing releases only the memory, so a
// connected socket stays open for the caller.
struct qlfs_sockutl_connect_blk {
  int state = QLFS_SOCK_START;
  struct sockaddr_storage address {};
  int socket = QLFS_SOCKUTL_INVALID_SOCKET;
};

// The listening socket is only borrowed: no step closes it. The peer field is sized for IPv6,
// which leaves room for an IPv4 address too.
struct qlfs_sockutl_accept_blk {
  int state = QLFS_SOCK_START;
  int listening = QLFS_SOCKUTL_INVALID_SOCKET;
  int socket = QLFS_SOCKUTL_INVALID_SOCKET;
  struct sockaddr_in6 peer {};
};

namespace {

constexpr const char *kQlfsSockutlSub = qlfs::kSockutlSubsystem;
// The ports 0xC000 to 0xFFFF number 16384, so this many tries covers the full range once and one
// port again.
constexpr int kBindTries = 16385;
// Each of these tries uses a new socket and a new local port.
constexpr int kConnectTries = 4096;

// The process's local port counter: process-wide and unguarded, as the ports it hands out only
// need to differ, not to be unique across threads.
uint32_t port_counter = 0;

// Ports stay within 49152 to 65535. Zero marks a counter not yet seeded, and as no later value is
// zero, seeding is not repeated.
uint32_t next_port() {
  if (port_counter == 0) {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ticks = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    // Keeps the low 14 bits of the milliseconds and sets the top two: 20000 ms gives 3616, and so
    // port 52768.
    port_counter = uint32_t(ticks & 0x3FFF) | 0xC000;
  } else {
    // Wraps after 65535 back to 49152 rather than leaving the range.
    port_counter = port_counter >= 0xFFFF ? 0xC000 : port_counter + 1;
  }
  return port_counter;
}

// A size of 0 means the family is not supported; callers must test for it before using the
// address.
socklen_t family_size(int family) {
  if (family == AF_INET) return sizeof(struct sockaddr_in);
  if (family == AF_INET6) return sizeof(struct sockaddr_in6);
  return 0;
}

// The any-address of `family` with `port`.
socklen_t any_address(int family, uint32_t port, struct sockaddr_storage *out) {
  // Fields not set below, such as the IPv6 flow information and scope, reach bind as zero.
  std::memset(out, 0, sizeof *out);
  if (family == AF_INET) {
    auto *a = reinterpret_cast<struct sockaddr_in *>(out);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(uint16_t(port));
    return sizeof *a;
  }
  if (family == AF_INET6) {
    auto *a = reinterpret_cast<struct sockaddr_in6 *>(out);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(uint16_t(port));
    return sizeof *a;
  }
  return 0;
}

// The port follows the host after a dot, not a colon. A family other than IPv4 and IPv6 gives
// "?.0".
std::string address_text(const struct sockaddr *a) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (a->sa_family == AF_INET) {
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(a);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (a->sa_family == AF_INET6) {
    const auto *in = reinterpret_cast<const struct sockaddr_in6 *>(a);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + "." + std::to_string(port);
}

// Asks the kernel, so it has to run while the socket is still open; traces that use it come before
// the close.
std::string local_text(int s) {
  struct sockaddr_storage a {};
  socklen_t len = sizeof a;
  if (getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len) != 0) return "?";
  return address_text(reinterpret_cast<struct sockaddr *>(&a));
}

// Fits only messages whose text takes a single %s, as the error text is the sole argument.
void print_error(int index, int e) {
  imsg_print(IMSG_KIND_ERROR, qlfs::table(), index, qlfs::sock_error_text(e));
}

// Binds `s` to the any-address with the next local port, skipping ports in use.  0 or the
// error number (after message 29).
int bind_next(int s, int family, int tries) {
  // Starting from EADDRINUSE gets the loop going; success or any other error ends it, and running
  // out of tries returns EADDRINUSE.
  int e = EADDRINUSE;
  for (int i = 0; i < tries && e == EADDRINUSE; ++i) {
    struct sockaddr_storage local;
    const socklen_t len = any_address(family, next_port(), &local);
    // An unsupported family returns here without printing a message.
    if (len == 0) return EINVAL;
    e = bind(s, reinterpret_cast<struct sockaddr *>(&local), len) == 0 ? 0 : errno;
  }
  if (e != 0) print_error(qlfs::MSG_CANT_BIND, e);
  return e;
}

// Keep-alive (failure: message 33, the error number) and no delay (failure: a warning).
int keep_alive(int s) {
  const int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    const int e = errno;
    print_error(qlfs::MSG_CANT_KEEPALIVE, e);
    return e;
  }
  // The connection works without this option, so a failure does not change the result.
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    imsg_print(IMSG_KIND_WARNING, qlfs::table(), qlfs::MSG_CANT_NODELAY,
               qlfs::sock_error_text(errno));
  return 0;
}

void trace_connected(int s, const struct sockaddr *remote) {
  // The macro evaluates its arguments only when the trace is on, so getsockname costs nothing
  // otherwise.
  QLFS_TRACE(kQlfsSockutlSub, 4, "Connected %s -> %s at %s\n", -1, local_text(s).c_str(),
             address_text(remote).c_str(), qlfs::now_text());
}

// Linux reports a local address that is momentarily unusable as EADDRNOTAVAIL; both mean
// another port has to be tried.
bool address_in_use(int e) { return e == EADDRINUSE || e == EADDRNOTAVAIL; }

// One blocking connect of `s`; EINTR tries again.  0 or the error number.
int connect_once(int s, const struct sockaddr *address, socklen_t len) {
  int e = 0;
  cl_rec_t rec{};
  // On an ordinary return, even with an error, the socket is still open and belongs to the caller,
  // so the closing function must not run then.
  ks::pfm_protect(
      rec, 0,
      [&] {
        while ((e = connect(s, address, len) == 0 ? 0 : errno) == EINTR) {
        }
      },
      [&](int) {
        qlfs::hard_close(s);
        close(s);
      });
  return e;
}

}  // namespace

// The socket is still open on return: the caller has to follow with close, which is what sends the
// reset.
void qlfs::hard_close(int socket) {
  if (socket < 0) return;
  struct linger l {};
  l.l_onoff = 1;
  l.l_linger = 0;
  if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
    imsg_print(IMSG_KIND_WARNING, qlfs::table(), qlfs::MSG_CANT_HARD_CLOSE,
               qlfs::sock_error_text(errno));
}

const char *qlfs::sock_error_text(int error) { return imsg_strerror(error); }

// Returns a connected socket that the caller owns, or -1 with the error number in *error. The
// failing paths close the socket they made.
int qlfs_sockutl_connect(const struct sockaddr *address, int *error) {
  *error = 0;
  const socklen_t len = family_size(address->sa_family);
  if (len == 0) {
    *error = EINVAL;
    return -1;
  }
  // Only an address in use leads to another round; every other outcome returns from within the
  // loop.
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    const int s = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
      *error = errno;
      print_error(qlfs::MSG_CANT_CREATE_SOCKET, *error);
      return -1;
    }
    const int b = bind_next(s, address->sa_family, kBindTries);
    if (b != 0) {
      close(s);
      *error = b;
      return -1;
    }
    // Buffer sizes have to be set before connecting, since TCP settles its window scaling during
    // the handshake.
    qlfs_sockutl_set_bufsize(s, SO_RCVBUF, QLFS_MIN_SOCKET_BUFFER);
    qlfs_sockutl_set_bufsize(s, SO_SNDBUF, QLFS_MIN_SOCKET_BUFFER);
    const int e = connect_once(s, address, len);
    // A port that bind accepted can still be refused here, for instance when the same pair of
    // local and remote address is taken. A fresh socket then tries the next port.
    if (address_in_use(e)) {
      QLFS_TRACE(kQlfsSockutlSub, 2, "Address in use %s -> %s at %s\n", -1, local_text(s).c_str(),
                 address_text(address).c_str(), qlfs::now_text());
      close(s);
      continue;
    }
    if (e != 0) {
      print_error(qlfs::MSG_CANT_CONNECT, e);
      close(s);
      *error = e;
      return -1;
    }
    trace_connected(s, address);
    const int k = keep_alive(s);
    if (k != 0) {
      // The peer already sees a connection, so it is reset rather than closed in the ordinary way.
      qlfs::hard_close(s);
      close(s);
      *error = k;
      return -1;
    }
    return s;
  }
  // Reached only when all 4096 tries met an unusable local address; EADDRNOTAVAIL is reported as
  // EADDRINUSE too.
  print_error(qlfs::MSG_CANT_CONNECT, EADDRINUSE);
  *error = EADDRINUSE;
  return -1;
}

// Best effort: failures are printed as warnings and the caller is not told, so a connection goes
// on with the size it has.
void qlfs_sockutl_set_bufsize(int socket, int option, int wanted) {
  int current = 0;
  socklen_t len = sizeof current;
  if (getsockopt(socket, SOL_SOCKET, option, &current, &len) != 0) {
    imsg_print(IMSG_KIND_WARNING, qlfs::table(), qlfs::MSG_CANT_GET_BUFSIZE,
               qlfs::sock_error_text(errno));
    return;
  }
  // Linux reports twice the size it was given (the kernel's bookkeeping share), so the size
  // asked for is what the socket reports halved.
  const int size = current / 2;
  // Leaves the buffer alone if it already meets both the wanted size and the minimum, so it is
  // only ever raised. A socket reporting 131072 counts as 65536 here.
  if (size >= wanted && size > QLFS_MIN_SOCKET_BUFFER - 1) return;
  const int target = wanted > QLFS_MIN_SOCKET_BUFFER - 1 ? wanted : QLFS_MIN_SOCKET_BUFFER;
  if (setsockopt(socket, SOL_SOCKET, option, &target, sizeof target) != 0) {
    imsg_print(IMSG_KIND_WARNING, qlfs::table(), qlfs::MSG_CANT_SET_BUFSIZE,
               qlfs::sock_error_text(errno));
    return;
  }
  // The target is the size asked for; the kernel may silently cap it at its own limit.
  QLFS_TRACE(kQlfsSockutlSub, 4, "Adjusted %s size %d -> %d at %s\n", -1,
             option == SO_RCVBUF ? "RCVBUF" : "SNDBUF", size, target, qlfs::now_text());
}

// Reads the flags first so that the others are kept. Returns the error number and prints nothing,
// which leaves any message to the caller.
int qlfs_sockutl_set_nonblocking(int socket) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

int qlfs_sockutl_close(int socket) {
  // A failed close is not repeated: Linux releases the descriptor even on EINTR, and a second
  // close could hit a number already reused.
  if (close(socket) != 0) {
    const int e = errno;
    print_error(qlfs::MSG_CANT_CLOSE, e);
    return e;
  }
  return 0;
}

int qlfs_sockutl_listen(struct brokd_socket_desc *sockets, int *count, int *error) {
  *error = 0;
  // *error stays 0 if the allocation fails, so callers must judge by the returned status.
  if (brokd_alloc_sockets(BROKD_SOCK_STREAM, 0, 0, sockets, count) != 0) return TBS_ST_ERROR;
  for (int i = 0; i < *count; ++i) {
    const int s = sockets[i].socket;
    // Set before listen, because accepted sockets inherit their buffer sizes from the listening
    // one.
    qlfs_sockutl_set_bufsize(s, SO_RCVBUF, QLFS_MIN_SOCKET_BUFFER);
    qlfs_sockutl_set_bufsize(s, SO_SNDBUF, QLFS_MIN_SOCKET_BUFFER);
    if (listen(s, SOMAXCONN) != 0) {
      *error = errno;
      print_error(qlfs::MSG_CANT_LISTEN, *error);
      brokd_print_socket_info(&sockets[i]);
      // All or nothing: one failure closes every socket of the set, including those already
      // listening, and marks each as -1. *count keeps its value.
      for (int j = 0; j < *count; ++j) {
        close(sockets[j].socket);
        sockets[j].socket = -1;
      }
      return TBS_ST_ERROR;
    }
    QLFS_TRACE(kQlfsSockutlSub, 4, "Listening on %s\n", -1,
               address_text(reinterpret_cast<struct sockaddr *>(&sockets[i].address)).c_str());
  }
  return 0;
}

int qlfs_sockutl_accept(int listening, struct sockaddr_in6 *address, int *error) {
  *error = 0;
  std::memset(address, 0, sizeof *address);
  int s = -1;
  int e = 0;
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0,
      [&] {
        do {
          // accept4 overwrites the length, so each try sets it again.
          socklen_t len = sizeof *address;
          s = accept4(listening, reinterpret_cast<struct sockaddr *>(address), &len,
                      SOCK_CLOEXEC);
          // Saved at once, before any later call can change errno.
          e = s < 0 ? errno : 0;
        } while (s < 0 && e == EINTR);
      },
      [](int) {});
  if (s < 0) {
    print_error(qlfs::MSG_CANT_ACCEPT, e);
    *error = e;
    return -1;
  }
  // An IPv4 listener fills only the first 16 bytes of the IPv6 structure; the family field sits in
  // the same place in both.
  if (address->sin6_family == AF_INET) {
    auto *in = reinterpret_cast<struct sockaddr_in *>(address);
    std::memset(in->sin_zero, 0, sizeof in->sin_zero);
  }
  QLFS_TRACE(kQlfsSockutlSub, 4, "Accepted from %s at %s\n", -1,
             address_text(reinterpret_cast<struct sockaddr *>(address)).c_str(), qlfs::now_text());
  const int k = keep_alive(s);
  if (k != 0) {
    qlfs::hard_close(s);
    close(s);
    *error = k;
    return -1;
  }
  return s;
}

// --- Non-blocking connect and accept ---

int qlfs_sockutl_connect_allocate(const struct sockaddr *address,
                                  qlfs_sockutl_connect_t **block) {
  *block = nullptr;
  const socklen_t len = family_size(address->sa_family);
  if (len == 0) return TBS_ST_EINVAL;
  if (address->sa_family == AF_INET) {
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(address);
    // Zero reads the same in either byte order, so no conversion is needed. Both a host and a port
    // are required to connect.
    if (in->sin_addr.s_addr == 0 || in->sin_port == 0) return TBS_ST_EINVAL;
  } else {
    const auto *in = reinterpret_cast<const struct sockaddr_in6 *>(address);
    if (IN6_IS_ADDR_UNSPECIFIED(&in->sin6_addr) || in->sin6_port == 0) return TBS_ST_EINVAL;
  }
  auto *b = new (std::nothrow) qlfs_sockutl_connect_blk;
  if (b == nullptr) return TBS_ST_ENOMEM;
  // The block keeps its own copy, so the caller's address need not outlive this call.
  std::memcpy(&b->address, address, len);
  *block = b;
  return 0;
}

int qlfs_sockutl_connect_free(qlfs_sockutl_connect_t *block) {
  // Deleting null does nothing, so a null block is accepted.
  delete block;
  return 0;
}

namespace {

// Ends the machine: closes the socket, by reset if hard is set, and turns the error number into a
// status. The state keeps later steps from touching the closed socket.
int connect_fail(qlfs_sockutl_connect_blk *b, int e, bool hard) {
  if (b->socket >= 0) {
    if (hard) qlfs::hard_close(b->socket);
    close(b->socket);
    b->socket = -1;
  }
  b->state = QLFS_SOCK_FAILED;
  return e == 0 ? 0 : int(tbs_errno2status(e));
}

// One step that does not wait for the peer. The first call creates the socket and goes straight on
// to connect; later calls repeat connect to learn how the attempt stands.
int connect_step(qlfs_sockutl_connect_blk *b) {
  const auto *address = reinterpret_cast<const struct sockaddr *>(&b->address);
  const int family = address->sa_family;
  if (b->state == QLFS_SOCK_START) {
    b->socket = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (b->socket < 0) {
      const int e = errno;
      print_error(qlfs::MSG_CANT_CREATE_SOCKET, e);
      return connect_fail(b, e, false);
    }
    // One try fewer than the blocking connect: 16384, exactly one pass over the port range.
    const int e = bind_next(b->socket, family, kBindTries - 1);
    if (e != 0) return connect_fail(b, e, false);
    // Has to come before connect, which would otherwise wait for the handshake.
    const int nb = qlfs_sockutl_set_nonblocking(b->socket);
    if (nb != 0) {
      print_error(qlfs::MSG_CANT_NONBLOCK, nb);
      return connect_fail(b, nb, false);
    }
  }
  // A finished machine returns 0 even when it has failed: the error status is given once, so
  // callers must look at the state.
  if (b->state != QLFS_SOCK_START && b->state != QLFS_SOCK_IN_PROGRESS) return 0;
  int e;
  while ((e = connect(b->socket, address, family_size(family)) == 0 ? 0 : errno) == EINTR) {
  }
  // A non-blocking connect on Linux answers EINPROGRESS where the would-block is expected.
  if ((b->state == QLFS_SOCK_START && (e == EINPROGRESS || e == EWOULDBLOCK)) || e == EALREADY) {
    // Later calls get EALREADY while the handshake runs and stay in this state.
    b->state = QLFS_SOCK_IN_PROGRESS;
    return 0;
  }
  if (e == EISCONN) QLFS_TRACE(kQlfsSockutlSub, 4, "Already connected\n", -1);
  // A repeated connect may report completion either way, as plain success or as EISCONN.
  if (e == 0 || e == EISCONN) {
    trace_connected(b->socket, address);
    const int k = keep_alive(b->socket);
    if (k != 0) return connect_fail(b, k, true);
    b->state = QLFS_SOCK_CONNECTED;
    return 0;
  }
  // An address in use ends the machine too; only the blocking connect retries with another port.
  print_error(qlfs::MSG_CANT_CONNECT, e);
  return connect_fail(b, e, true);
}

}  // namespace

int qlfs_sockutl_connect_nonblock(qlfs_sockutl_connect_t *block, int *state, int *socket) {
  *state = QLFS_SOCK_FAILED;
  *socket = QLFS_SOCKUTL_INVALID_SOCKET;
  if (block == nullptr) return TBS_ST_EINVAL;
  const int status = connect_step(block);
  *state = block->state;
  *socket = block->socket;
  return status;
}

int qlfs_sockutl_accept_allocate(int listening, qlfs_sockutl_accept_t **block) {
  *block = new (std::nothrow) qlfs_sockutl_accept_blk;
  if (*block == nullptr) return TBS_ST_ENOMEM;
  (*block)->listening = listening;
  return 0;
}

int qlfs_sockutl_accept_free(qlfs_sockutl_accept_t *block) {
  delete block;
  return 0;
}

int qlfs_sockutl_accept_nonblock(qlfs_sockutl_accept_t *block, int *state, int *socket) {
  *state = QLFS_SOCK_FAILED;
  *socket = QLFS_SOCKUTL_INVALID_SOCKET;
  if (block == nullptr) return TBS_ST_EINVAL;
  qlfs_sockutl_accept_blk *b = block;
  int status = 0;
  if (b->state == QLFS_SOCK_START) {
    // This changes the listening socket itself, which stays non-blocking for its other users after
    // the block is freed.
    const int e = qlfs_sockutl_set_nonblocking(b->listening);
    if (e != 0) {
      b->state = QLFS_SOCK_FAILED;
      status = int(tbs_errno2status(e));
    }
  }
  // A block accepts one connection. Once connected or failed, later calls skip this and repeat the
  // stored state and socket with status 0.
  if (b->state == QLFS_SOCK_START || b->state == QLFS_SOCK_IN_PROGRESS) {
    socklen_t len = sizeof b->peer;
    int s;
    do {
      s = accept4(b->listening, reinterpret_cast<struct sockaddr *>(&b->peer), &len,
                  SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    const int e = s < 0 ? errno : 0;
    if (s < 0 && (e == EAGAIN || e == EWOULDBLOCK)) {
      // Nobody is waiting yet, which is not an error: the status stays 0 and the caller steps
      // again later.
      b->state = QLFS_SOCK_IN_PROGRESS;
    } else if (s < 0) {
      print_error(qlfs::MSG_CANT_ACCEPT, e);
      b->state = QLFS_SOCK_FAILED;
      status = int(tbs_errno2status(e));
    } else {
      // On Linux an accepted socket does not inherit the non-blocking flag, so this one blocks,
      // unlike the one from the connect machine.
      b->socket = s;
      const int k = keep_alive(s);
      if (k != 0) {
        qlfs::hard_close(s);
        close(s);
        b->socket = -1;
        b->state = QLFS_SOCK_FAILED;
        status = int(tbs_errno2status(k));
      } else {
        QLFS_TRACE(kQlfsSockutlSub, 4, "Accepted from %s at %s\n", -1,
                   address_text(reinterpret_cast<struct sockaddr *>(&b->peer)).c_str(),
                   qlfs::now_text());
        b->state = QLFS_SOCK_CONNECTED;
      }
    }
  }
  *state = b->state;
  *socket = b->socket;
  return status;
}
