// RPC clients from socket addresses: null calls over TCP and UDP on IPv4 and IPv6 against a
// small responder on loopback, the port asked of a port mapper once, who owns the socket, the
// creation errors and which of them the metering hooks see, the bounded connect retry (the
// retry unit is compiled into this test so the connect step can report "address in use"), and
// handle inheritance.
#include "ks/nirpc.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fd_retake.h"
#include "host_fixture.h"
#include "ks/sysutl.h"
#include "nirpc_priv.h"

namespace {
namespace nirpc_test {

// Runs the client creation calls against real loopback sockets, with a Responder thread as the
// server side. A typical test copies the responder's bound address, creates a client with it and
// then compares the socket, the calls the responder recorded and the calls the metering hooks left
// in g_hook_calls. The fixture clears that list and switches the hooks on before a test, and
// switches them off after it. The retry test needs no server: it passes in its own connect
// functions, which count their attempts in g_attempts.
constexpr rpcprog_t kProgram = 0x20000f01;
constexpr rpcvers_t kVersion = 3;

// Reads a big-endian word, the byte order of XDR. Past the end of the buffer it gives 0, so a
// short call decodes to zeros instead of being read out of bounds.
uint32_t word(const std::vector<uint8_t> &b, size_t at) {
  return at + 4 <= b.size() ? (uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 |
                               uint32_t(b[at + 2]) << 8 | b[at + 3])
                            : 0;
}
// Appends the high byte first: 0x01020304 becomes 01 02 03 04.
void put(std::vector<uint8_t> &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// A call as the responder saw it.
struct Request {
  uint32_t program, version, procedure;
  std::vector<uint32_t> args;  // the argument words after the verifier
};

// Answers every call on one loopback socket (TCP or UDP, IPv4 or IPv6) with an accepted,
// successful reply carrying `result` words, and records the calls.
class Responder {
 public:
  // Port 0 lets the kernel choose a free port, which getsockname reads back below. When the
  // socket, bind or listen step fails, the constructor returns before the pipe and the thread
  // exist, and the caller learns of it from ok(). For IPv6 the `address` argument is not used; the
  // responder binds to ::1.
  Responder(int family, bool tcp, const char *address = nullptr, uint16_t port = 0)
      : tcp_(tcp) {
    fd_ = socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto *in = reinterpret_cast<sockaddr_in *>(&ss);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      inet_pton(AF_INET, address ? address : "127.0.0.1", &in->sin_addr);
      len = sizeof *in;
    } else {
      auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      in6->sin6_addr = in6addr_loopback;
      len = sizeof *in6;
    }
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&ss), len) == 0 &&
          (!tcp || listen(fd_, 8) == 0);
    if (!ok_) return;
    len = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&address_), &len);
    pipe(stop_);
    // The thread starts last because run() reads fd_ and stop_ at once, and both must be set by
    // then.
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    // The thread is joinable only if the constructor got as far as starting it, and only then are
    // there pipe ends to close. The byte wakes run() out of poll, and the join comes before the
    // closes because the thread still uses these descriptors.
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
      close(stop_[0]);
      close(stop_[1]);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  void set_result(std::vector<uint32_t> result) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = std::move(result);
  }
  // Returns a copy made under the lock, since the responder thread appends to the vector while the
  // test runs.
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The bound address, to be copied into a client's address.
  const sockaddr_storage &address() const { return address_; }
  uint16_t port() const {
    return ntohs(address_.ss_family == AF_INET
                     ? reinterpret_cast<const sockaddr_in *>(&address_)->sin_port
                     : reinterpret_cast<const sockaddr_in6 *>(&address_)->sin6_port);
  }

 private:
  // Takes one whole call without its record mark. In an RPC call header the transaction id is at
  // byte 0, the program at 12, the version at 16, the procedure at 20, and the credential's flavor
  // and length at 24 and 28, with its body from 32.
  std::vector<uint8_t> answer(const std::vector<uint8_t> &call) {
    Request r{word(call, 12), word(call, 16), word(call, 20), {}};
    // Opaque bodies are padded to a multiple of four: a credential of 5 bytes takes up 8, so the
    // verifier starts at 40.
    size_t at = 32 + ((word(call, 28) + 3) & ~3u);  // past the credential
    // The verifier begins with its own flavor and length, hence the 8. With an empty credential
    // and an empty verifier the arguments start at 40.
    at += 8 + ((word(call, at + 4) + 3) & ~3u);       // past the verifier
    for (; at + 4 <= call.size(); at += 4) r.args.push_back(word(call, at));
    std::vector<uint8_t> reply;
    put(reply, word(call, 0));
    // After the echoed transaction id, by which the client matches a reply to its call, come the
    // words for a reply, accepted, a verifier of flavor none, verifier length 0, and success.
    for (uint32_t w : {1u, 0u, 0u, 0u, 0u}) put(reply, w);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
    for (uint32_t w : result_) put(reply, w);
    return reply;
  }
  // Slot 0 of fds is the stop pipe, slot 1 the bound socket, and each accepted connection gets a
  // slot from 2 on. pending[i - 2] holds the bytes of connection i, so both vectors must grow
  // together and neither may lose an entry in the middle.
  void run() {
    std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    std::vector<std::vector<uint8_t>> pending;  // partial records per accepted connection
    for (;;) {
      // The loop ends on the stop byte, on a poll error, and also after five seconds without any
      // event; from then on no call is answered.
      if (poll(fds.data(), fds.size(), 5000) <= 0 || fds[0].revents) break;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        uint8_t buf[9000];
        if (i == 1 && tcp_) {
          int c = accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            // The new slot has revents 0, so the current pass skips it and the next poll is the
            // first to watch it. The vector may move its storage here, which is why the loop works
            // by index.
            fds.push_back({c, POLLIN, 0});
            pending.emplace_back();
          }
        } else if (i == 1) {
          sockaddr_storage peer;
          socklen_t plen = sizeof peer;
          ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer), &plen);
          if (n <= 0) continue;
          // A datagram is one complete call and carries no record mark, so nothing has to be
          // collected first.
          auto reply = answer(std::vector<uint8_t>(buf, buf + n));
          sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&peer), plen);
        } else {
          ssize_t n = read(fds[i].fd, buf, sizeof buf);
          auto &p = pending[i - 2];
          if (n <= 0) {
            close(fds[i].fd);
            // poll ignores negative descriptors, so the dead slot can stay in place and the later
            // slots keep their match with pending.
            fds[i].fd = -1;
            continue;
          }
          p.insert(p.end(), buf, buf + n);
          // On TCP each fragment follows a four-byte mark: the top bit flags the last fragment,
          // the other 31 give the length. A read may bring part of a record or several at once, so
          // complete ones are taken off the front and the rest waits. A call of 40 bytes is
          // handled once p holds 44. The top bit is masked off unread, so a call must arrive as a
          // single fragment.
          while (p.size() >= 4 && p.size() >= 4 + (word(p, 0) & 0x7fffffffu)) {
            size_t len = word(p, 0) & 0x7fffffffu;
            auto reply = answer(std::vector<uint8_t>(p.begin() + 4, p.begin() + 4 + len));
            p.erase(p.begin(), p.begin() + 4 + len);
            std::vector<uint8_t> rec;
            // The set top bit marks this as the last fragment. A reply without result words is 24
            // bytes long and gets the mark 0x80000018.
            put(rec, 0x80000000u | uint32_t(reply.size()));
            rec.insert(rec.end(), reply.begin(), reply.end());
            (void)!write(fds[i].fd, rec.data(), rec.size());
          }
        }
      }
    }
    // Starts at 2 because the pipe and the bound socket are closed by the destructor.
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].fd >= 0) close(fds[i].fd);
  }

  bool tcp_;
  bool ok_ = false;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  sockaddr_storage address_{};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<uint32_t> result_;
  std::vector<Request> requests_;
};

// The filter of a call without arguments or results.
bool_t no_data(XDR *, ...) { return TRUE; }

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The inode of the socket open at fd, 0 for none.  A number closed may be taken at once by a
// descriptor another thread opens, so a socket is told by its inode, not by its number.
ino_t socket_at(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_ino : 0;
}

// The count includes the entries "." and ".." and the descriptor opendir itself holds. These are
// the same at every call, so only the difference between two counts means anything.
int open_descriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// A port on loopback where nobody listens.
uint16_t closed_port(int family) {
  // The kernel picks the port, and the responder closes its socket on return, after the number has
  // been read, so a later connect to it is refused.
  Responder r(family, true);
  return r.port();
}

sockaddr_storage loopback(int family, uint16_t port) {
  sockaddr_storage ss{};
  if (family == AF_INET) {
    auto *in = reinterpret_cast<sockaddr_in *>(&ss);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
  } else {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(port);
  }
  return ss;
}

const timeval kWait = {1, 0};

// `sock` works both ways: RPC_ANYSOCK asks for a new socket and receives its number, while an open
// descriptor is used as it is.
CLIENT *create(bool tcp, sockaddr_storage *address, int *sock) {
  return tcp ? ks_clnttcp_create_sockaddr(reinterpret_cast<sockaddr *>(address), kProgram,
                                          kVersion, sock, 0, 0)
             : ks_clntudp_create_sockaddr(reinterpret_cast<sockaddr *>(address), kProgram,
                                          kVersion, kWait, sock);
}

// What the metering hooks saw.
struct HookCall {
  bool tcp;
  rpcprog_t program;
  rpcvers_t version;
  // Null when the hook was told of a creation that failed.
  CLIENT *client;
};
std::vector<HookCall> g_hook_calls;
void tcp_hook(rpcprog_t p, rpcvers_t v, CLIENT *c) { g_hook_calls.push_back({true, p, v, c}); }
void udp_hook(rpcprog_t p, rpcvers_t v, CLIENT *c) { g_hook_calls.push_back({false, p, v, c}); }

class NirpcTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    g_hook_calls.clear();
    ks_client_metering_enable(tcp_hook, udp_hook);
  }
  void TearDown() override {
    ks_client_metering_disable();
    qltest::HostTest::TearDown();
  }
};

// The old-style creators take a sockaddr_in, so they appear with IPv4 only. Every case must give a
// working client, exactly one hook call that names it, and one recorded null call.
TEST_F(NirpcTest, NullCallsOverEachTransportAndFamily) {
  struct Case {
    const char *name;
    int family;
    bool tcp;
    bool old_style;
  } cases[] = {
      {"tcp ipv4", AF_INET, true, false},   {"udp ipv4", AF_INET, false, false},
      {"tcp ipv6", AF_INET6, true, false},  {"udp ipv6", AF_INET6, false, false},
      {"old tcp ipv4", AF_INET, true, true}, {"old udp ipv4", AF_INET, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_hook_calls.clear();
    Responder server(c.family, c.tcp);
    ASSERT_TRUE(server.ok());
    // A copy is needed because the creators take a writable address, and may store a port in it.
    sockaddr_storage address = server.address();
    int sock = RPC_ANYSOCK;
    auto *in = reinterpret_cast<sockaddr_in *>(&address);
    CLIENT *client =
        !c.old_style ? create(c.tcp, &address, &sock)
        : c.tcp      ? ks_clnttcp_create(in, kProgram, kVersion, &sock, 0, 0)
                     : ks_clntudp_create(in, kProgram, kVersion, kWait, &sock);
    ASSERT_NE(client, nullptr) << ks_clnt_spcreateerror("create");
    EXPECT_GE(sock, 0);
    // Close-on-exec and the netid are checked for IPv6 alone; this test pins down neither for
    // IPv4.
    if (c.family == AF_INET6) {
      EXPECT_EQ(fcntl(sock, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      EXPECT_STREQ(client->cl_netid, c.tcp ? "tcp" : "udp");
    }
    if (c.tcp) {
      int nodelay = 0;
      socklen_t len = sizeof nodelay;
      // With TCP_NODELAY set, a small call is sent at once instead of waiting for earlier data to
      // be acknowledged.
      getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
      EXPECT_EQ(nodelay, 1);
    }
    ASSERT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_hook_calls[0].tcp, c.tcp);
    EXPECT_EQ(g_hook_calls[0].program, kProgram);
    EXPECT_EQ(g_hook_calls[0].version, kVersion);
    EXPECT_EQ(g_hook_calls[0].client, client);
    timeval timeout = {5, 0};
    EXPECT_EQ(clnt_call(client, NULLPROC, no_data, nullptr, no_data,
                        nullptr, timeout),
              RPC_SUCCESS);
    clnt_destroy(client);
    // The responder records a call before it sends the reply, so after a successful call the
    // record is sure to be there.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].program, kProgram);
    EXPECT_EQ(requests[0].version, kVersion);
    EXPECT_EQ(requests[0].procedure, 0u);
  }
}

// In the first half the library makes the socket, and destroying the client must close it. In the
// second half the caller hands one in, and it must survive the client.
TEST_F(NirpcTest, AClientClosesOnlyTheSocketItMade) {
  for (int family : {AF_INET, AF_INET6}) {
    for (bool tcp : {true, false}) {
      SCOPED_TRACE(std::to_string(family) + (tcp ? " tcp" : " udp"));
      Responder server(family, tcp);
      ASSERT_TRUE(server.ok());
      sockaddr_storage address = server.address();
      int made = RPC_ANYSOCK;
      CLIENT *client = create(tcp, &address, &made);
      ASSERT_NE(client, nullptr);
      const ino_t made_socket = socket_at(made);
      ASSERT_NE(made_socket, ino_t(0));
      {
        // Another thread may open a descriptor the moment the socket is closed (the responder
        // accepting the connection late), and it takes the number: here one always does.
        qltest::RetakeClosedSocket other_thread(made);
        clnt_destroy(client);
        // The other thread getting the number `made` shows that it was freed; the changed inode
        // shows that the old socket is gone from it.
        EXPECT_EQ(other_thread.number(), made);
        EXPECT_NE(socket_at(made), made_socket);
      }

      int mine = socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
      const ino_t mine_socket = socket_at(mine);
      // A separate variable, so that a creation which replaced the caller's socket number would
      // show up against `mine`.
      int given = mine;
      client = create(tcp, &address, &given);
      ASSERT_NE(client, nullptr);
      EXPECT_EQ(given, mine);
      {
        qltest::RetakeClosedSocket other_thread(mine);
        clnt_destroy(client);
        // Here -1 is expected: the number never became free, not even for a moment, so the other
        // thread could not take it.
        EXPECT_EQ(other_thread.number(), -1);
      }
      EXPECT_EQ(socket_at(mine), mine_socket);
      close(mine);
    }
  }
}

TEST_F(NirpcTest, CreationErrorsAndTheHooksTheyReach) {
  struct Case {
    const char *name;
    int family;
    bool tcp;
    uint16_t port;
    bool bad_socket;
    // RPC_SUCCESS in this table does not mean that the creation works. It must return null in
    // every case, and this value only leaves the error fields unchecked.
    enum clnt_stat status;
    int error;
    // Whether the TCP hook is still called, with a null client. Only the refused IPv4 connect
    // expects that; a refused IPv6 connect reaches no hook.
    bool tcp_hook_with_none;
  } cases[] = {
      {"family 5 tcp", 5, true, 111, false, RPC_UNKNOWNADDR, 0, false},
      {"family 5 udp", 5, false, 111, false, RPC_UNKNOWNADDR, 0, false},
      {"ipv6 port 0 tcp", AF_INET6, true, 0, false, RPC_SYSTEMERROR, EINVAL, false},
      {"ipv6 port 0 udp", AF_INET6, false, 0, false, RPC_SYSTEMERROR, EINVAL, false},
      {"ipv4 tcp refused", AF_INET, true, closed_port(AF_INET), false, RPC_SYSTEMERROR,
       ECONNREFUSED, true},
      {"ipv6 tcp refused", AF_INET6, true, closed_port(AF_INET6), false, RPC_SYSTEMERROR,
       ECONNREFUSED, false},
      {"ipv4 udp on a file", AF_INET, false, 111, true, RPC_SUCCESS, 0, false},
      {"ipv6 udp on a file", AF_INET6, false, 111, true, RPC_SUCCESS, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_hook_calls.clear();
    sockaddr_storage address = loopback(c.family == 5 ? AF_INET : c.family, c.port);
    // loopback() treats every family but AF_INET as IPv6, so family 5 starts as an IPv4 address
    // and gets its odd family here.
    address.ss_family = sa_family_t(c.family);
    int file = c.bad_socket ? open("/dev/null", O_RDONLY) : -1;
    int sock = c.bad_socket ? file : RPC_ANYSOCK;
    // Counted after the file is opened, so an equal count later shows both that no socket leaked
    // and that the caller's own descriptor was not closed.
    int before = open_descriptors();
    ks_rpc_createerr()->cf_stat = RPC_SUCCESS;
    // No case expects -7, so even an expected 0 proves that the creation wrote the field.
    ks_rpc_createerr()->cf_error.re_errno = -7;
    EXPECT_EQ(create(c.tcp, &address, &sock), nullptr);
    EXPECT_EQ(open_descriptors(), before);
    if (c.status != RPC_SUCCESS) {
      EXPECT_EQ(ks_rpc_createerr()->cf_stat, c.status);
      EXPECT_EQ(ks_rpc_createerr()->cf_error.re_errno, c.error);
    }
    if (c.tcp_hook_with_none) {
      ASSERT_EQ(g_hook_calls.size(), 1u);
      EXPECT_TRUE(g_hook_calls[0].tcp);
      EXPECT_EQ(g_hook_calls[0].client, nullptr);
    } else {
      EXPECT_TRUE(g_hook_calls.empty());
    }
    if (file >= 0) close(file);
  }
}

TEST_F(NirpcTest, MeteringOffCallsNoHook) {
  // SetUp has already switched the hooks on, so this tests taking them away and not merely never
  // having set them.
  ks_client_metering_disable();
  Responder server(AF_INET, true);
  ASSERT_TRUE(server.ok());
  sockaddr_storage address = server.address();
  int sock = RPC_ANYSOCK;
  CLIENT *client = create(true, &address, &sock);
  ASSERT_NE(client, nullptr);
  clnt_destroy(client);
  EXPECT_TRUE(g_hook_calls.empty());
}

// A port mapper of its own loopback address answers GETPORT with the server's port; the port
// is written into the caller's address, so a second creation asks no more.
TEST_F(NirpcTest, APortOfZeroIsAskedOfThePortMapperOnce) {
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    Responder server(AF_INET, tcp, "127.0.54.9");
    ASSERT_TRUE(server.ok());
    // A UDP responder in both passes, because the port mapper is asked over UDP even when the
    // client itself will use TCP.
    Responder portmapper(AF_INET, false, "127.0.54.9", 111);
    if (!portmapper.ok()) GTEST_SKIP() << "port 111 cannot be bound here";
    portmapper.set_result({server.port()});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.54.9", &address.sin_addr);
    // Round 0 starts with port 0 and has to ask. Round 1 reuses the same address, which now holds
    // the port, so the port mapper must still have seen one request at the end.
    for (int round = 0; round < 2; ++round) {
      int sock = RPC_ANYSOCK;
      CLIENT *client = tcp ? ks_clnttcp_create(&address, kProgram, kVersion, &sock, 0, 0)
                           : ks_clntudp_create(&address, kProgram, kVersion, kWait, &sock);
      ASSERT_NE(client, nullptr) << ks_clnt_spcreateerror("create");
      EXPECT_EQ(ntohs(address.sin_port), server.port());
      clnt_destroy(client);
    }
    auto requests = portmapper.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].program, 100000u);
    EXPECT_EQ(requests[0].version, 2u);
    EXPECT_EQ(requests[0].procedure, 3u);
    // GETPORT takes program, version, protocol and port. The port is ignored in a query, so the
    // fourth word is counted but not compared.
    ASSERT_EQ(requests[0].args.size(), 4u);
    EXPECT_EQ(requests[0].args[0], kProgram);
    EXPECT_EQ(requests[0].args[1], kVersion);
    EXPECT_EQ(requests[0].args[2], uint32_t(tcp ? IPPROTO_TCP : IPPROTO_UDP));
  }
}

// The connect step reports "address in use" on the first `busy` attempts.
std::atomic<int> g_busy{0};
std::atomic<int> g_attempts{0};
// The comparison uses the count before this attempt. With g_busy at 2, the first two attempts
// fail, the third succeeds, and g_attempts ends at 3.
int busy_connect(int, const sockaddr *, socklen_t) {
  if (g_attempts++ < g_busy) {
    errno = EADDRINUSE;
    return -1;
  }
  return 0;
}
// Fails with an error other than "address in use", which must end the retries after the first
// attempt.
int refused_connect(int, const sockaddr *, socklen_t) {
  ++g_attempts;
  errno = ECONNREFUSED;
  return -1;
}

// The limit is tested from both sides: after 1023 busy attempts the 1024th still succeeds, while
// 1024 busy ones use up every attempt and give the error. 5000 shows that the count stops there,
// and the refused case that other errors are not retried.
TEST_F(NirpcTest, TheConnectIsRetriedAtMost1024Times) {
  struct Case {
    int busy;
    ks::nirpc_connect_fn fn;
    int result;
    int attempts;
    int error;
  } cases[] = {
      {0, busy_connect, 0, 1, 0},
      {1023, busy_connect, 0, 1024, 0},
      {1024, busy_connect, -1, 1024, EADDRINUSE},
      {5000, busy_connect, -1, 1024, EADDRINUSE},
      {0, refused_connect, -1, 1, ECONNREFUSED},
  };
  // Nothing is contacted at this address, as both connect functions ignore their arguments.
  sockaddr_storage address = loopback(AF_INET, 9);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.busy);
    g_busy = c.busy;
    g_attempts = 0;
    // Counted before the socket is made. On success the test closes it; on failure
    // nirpc_connect_retry must have closed it and stored -1 in fd. Either way the count has to
    // come back to this value.
    int before = open_descriptors();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ks_rpc_createerr()->cf_stat = RPC_SUCCESS;
    EXPECT_EQ(ks::nirpc_connect_retry(&fd, AF_INET, SOCK_STREAM, IPPROTO_TCP,
                                      reinterpret_cast<sockaddr *>(&address), sizeof(sockaddr_in),
                                      c.fn),
              c.result);
    EXPECT_EQ(g_attempts, c.attempts);
    if (c.result == 0) {
      EXPECT_TRUE(is_open(fd));
      close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(ks_rpc_createerr()->cf_stat, RPC_SYSTEMERROR);
      EXPECT_EQ(ks_rpc_createerr()->cf_error.re_errno, c.error);
    }
    EXPECT_EQ(open_descriptors(), before);
  }
}

// Without the right to a reserved port (a child that gave up root) a socket of either family is
// bound to an ephemeral one instead.
TEST_F(NirpcTest, AReservedPortRefusedGivesAnEphemeralOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give it up";
  FILE *start = fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "r");
  // Stays at the usual limit of 1024 if the kernel's setting cannot be read. With a lower limit
  // the child could bind a reserved port without root, and no refusal would take place.
  int first_free = 1024;
  if (start != nullptr) {
    if (fscanf(start, "%d", &first_free) != 1) first_free = 1024;
    fclose(start);
  }
  if (first_free < 1024) GTEST_SKIP() << "reserved ports are open to every user here";
  // Giving up root cannot be undone, so it is done in a child and the later tests keep their
  // rights.
  qltest::ChildResult child = qltest::run_child([] {
    // The group goes first, because after setuid the process no longer has the right to change it.
    CHILD_CHECK_EQ(setgid(65534), 0);
    CHILD_CHECK_EQ(setuid(65534), 0);
    for (int family : {AF_INET, AF_INET6}) {
      int fd = socket(family, SOCK_STREAM, 0);
      CHILD_CHECK(fd >= 0);
      // The refusal must stay hidden from the caller: the bind reports success, and only the port
      // number shows which range was used.
      CHILD_CHECK_EQ(ks::nirpc_bind_reserved(fd), 0);
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len);
      uint16_t port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&local)->sin_port
                                              : reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port);
      CHILD_CHECK(port >= 1024);
      close(fd);
    }
    return 0;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(NirpcTest, MyAddressIsTheLoopbackPortMapper) {
  sockaddr_in address{};
  ks_get_myaddress(&address);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(address.sin_port), 111);
}

TEST_F(NirpcTest, HandleInheritance) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The two functions get opposite values, so each round ends with the flag reversed. Over 1, 0, 1
  // the flag goes on, off, off, on, on, off, which also covers setting a value that is already
  // there.
  for (int cloexec : {1, 0, 1}) {
    EXPECT_EQ(sysutl_set_cloexec_other(fd, cloexec), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, cloexec ? FD_CLOEXEC : 0);
    EXPECT_EQ(sysutl_set_cloexec_file(fd, !cloexec), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, cloexec ? 0 : FD_CLOEXEC);
  }
  close(fd);
  // Cleared first, so that an EBADF left over from an earlier call cannot satisfy the check. The
  // number in fd is closed by now, and the failure is reported as 1, not as -1.
  errno = 0;
  EXPECT_EQ(sysutl_set_cloexec_other(fd, 1), 1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(sysutl_set_cloexec_file(-1, 0), 1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace nirpc_test
}  // namespace
