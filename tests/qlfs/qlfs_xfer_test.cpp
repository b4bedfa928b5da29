// The socket layer and the transfer driver: local ports, buffer sizes, the connect and accept
// variants, time-outs and refused connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "qlfs/qlfs_sockutl.h"
#include "qlfs/qlfs_xfer.h"
#include "tbs/tbs_status.h"

namespace {
namespace qlfs_xfer_test {

// Bytes cycle through 31 values, 'A' to '_'. 31 is prime and divides neither 1460 nor a power of
// two, so a block lost, repeated or shifted by such a size changes the bytes and fails the
// comparison at the far end.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('A' + i % 31);
  return s;
}

// Takes the port in host order and stores it in network order. Port 0 makes a later bind pick a
// free port, and also serves as the invalid port in the connect block test.
struct sockaddr_in loopback(uint16_t port) {
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A listening loopback socket on an ephemeral port.
int listener(uint16_t *port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  // The chain stops at the first failure and leaves *port unset. getsockname has to come after
  // bind, because only then does the address hold the port the kernel chose in place of 0.
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return s;
}

// Gives the port in host order, so that callers can compare it with plain numbers. If getsockname
// fails, the zeroed address makes the result 0.
uint16_t local_port(int s) {
  struct sockaddr_in a {};
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

void reset_close(int s) {
  // Lingering switched on with a time of 0 makes close reset the connection instead of ending it
  // in the usual exchange. No TIME_WAIT is left behind, which would otherwise hold thousands of
  // ports during the port walk.
  struct linger l {1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(s);
}

// The far end of a connection in a process of its own: the fault manager keeps one chain of
// clean-up frames per process, so two threads may not both run transfers.
class Peer {
 public:
  explicit Peer(const std::function<int()> &body) {
    pid_ = qltest::fork_child();
    // The body works on the child's copy of memory, so what it writes to captured variables never
    // reaches the test; only the exit status and files do. _exit skips the exit handlers and the
    // flushing of buffers inherited from the parent.
    if (pid_ == 0) _exit(body());
  }
  // The peer's exit status, -1 when it did not exit normally.
  int join() {
    int status = 0;
    if (qltest::wait_child(pid_, &status) != pid_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_;
};

// The starting values match no expected result: a completion routine that never ran shows as 0
// calls, status -1 and count 99 rather than as a success with nothing moved.
struct Done {
  int calls = 0;
  int status = -1;
  uint64_t count = 99;
  static void record(int status, uint32_t low, uint32_t high, void *ctx) {
    auto *d = static_cast<Done *>(ctx);
    ++d->calls;
    d->status = status;
    // The count arrives in two halves: low 705032704 with high 1 gives 5000000000. The cast before
    // the shift is needed, as shifting a 32-bit value by 32 is undefined.
    d->count = uint64_t(low) | (uint64_t(high) << 32);
  }
};

tbs_fstat_db_t record_of(int64_t size, uint32_t type = 1) {
  tbs_fstat_db_t r{};
  r.type = type;
  r.size = size;
  return r;
}

using SockutlTest = qltest::HostTest;

TEST_F(SockutlTest, OutgoingPortsCountUpAndWrap) {
  // The counter is process-wide: walk it to the wrap in a child of its own.
  const auto child = qltest::run_child([] {
    uint16_t port = 0;
    const int l = listener(&port);
    const struct sockaddr_in to = loopback(port);
    std::vector<unsigned> ports;
    // The range 49152 to 65535 holds 16384 ports, so 16400 rounds are enough to pass its end from
    // any starting point.
    for (int i = 0; i < 16400; ++i) {
      int error = 0;
      const int s = qlfs_sockutl_connect(reinterpret_cast<const sockaddr *>(&to), &error);
      CHILD_CHECK(s >= 0);
      ports.push_back(local_port(s));
      reset_close(s);
      // The accepted end is reset too, so that neither descriptors nor the listener's queue of 16
      // fill up during the walk.
      reset_close(accept(l, nullptr, nullptr));
      // Stops one connection after 65535, which leaves 65535 last but one in the list and the port
      // after the wrap last.
      if (ports.size() > 1 && ports[ports.size() - 2] == 65535) break;
    }
    CHILD_CHECK(ports.front() >= 49152);
    // A port some other socket holds (tests running beside this one take ephemeral ports from
    // the same range) is passed over: each port lies a little ahead of the one before, and
    // most follow it directly.
    size_t direct = 0;
    for (size_t i = 1; i < ports.size(); ++i) {
      // Distance forward around the range: 49152 after 65535 gives (49152 + 16384 - 65535) % 16384
      // = 1. A port used twice in a row gives 0.
      const unsigned gap = (ports[i] + 16384 - ports[i - 1]) % 16384;
      CHILD_CHECK(ports[i] >= 49152);
      CHILD_CHECK_NE(gap, 0);
      CHILD_CHECK(gap <= 64);
      if (gap == 1) ++direct;
    }
    CHILD_CHECK_EQ(ports[ports.size() - 2], 65535);
    CHILD_CHECK(ports.back() <= 49152 + 64);
    // At least nine gaps in ten must be exactly 1, put as a product to avoid rounding: 1000 gaps
    // need 900 direct ones.
    CHILD_CHECK(direct * 10 >= (ports.size() - 1) * 9);
    return 0;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(0, child.status) << child.err;
}

TEST_F(SockutlTest, BuffersAreRaisedTo32768) {
  struct Case {
    int set;
    int expected;  // what Linux reports: twice the size the socket was given
  };
  const Case cases[] = {{8192, 2 * 32768}, {65536, 2 * 65536}, {32768, 2 * 32768}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, setsockopt(s, SOL_SOCKET, SO_SNDBUF, &c.set, sizeof c.set));
    // The last argument is the same in each case, so the outcome depends on the size already set:
    // 8192 rises to 32768 and reads back as 65536, while 65536 is not lowered and reads back as
    // 131072. The kernel silently caps requests at net.core.wmem_max, so the host must allow
    // 65536.
    qlfs_sockutl_set_bufsize(s, SO_SNDBUF, 8192);
    int now = 0;
    socklen_t len = sizeof now;
    ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_SNDBUF, &now, &len));
    EXPECT_EQ(c.expected, now);
    close(s);
  }
}

TEST_F(SockutlTest, ConnectBlocksRefuseAnyAddressesAndPortZero) {
  qlfs_sockutl_connect_t *b = nullptr;
  struct sockaddr_in any = loopback(1);
  any.sin_addr.s_addr = 0;
  const struct sockaddr_in no_port = loopback(0);
  // Zero initialisation leaves the IPv6 address as the any address; with port 1 set, the address
  // is the only thing wrong with it.
  struct sockaddr_in6 any6 {};
  any6.sin6_family = AF_INET6;
  any6.sin6_port = htons(1);
  struct sockaddr other {};
  other.sa_family = AF_UNIX;
  const sockaddr *refused[] = {reinterpret_cast<const sockaddr *>(&any),
                               reinterpret_cast<const sockaddr *>(&no_port),
                               reinterpret_cast<const sockaddr *>(&any6), &other};
  for (const sockaddr *a : refused) {
    EXPECT_EQ(TBS_ST_EINVAL, qlfs_sockutl_connect_allocate(a, &b));
    EXPECT_EQ(nullptr, b);
  }
  const struct sockaddr_in good = loopback(1);
  ASSERT_EQ(0, qlfs_sockutl_connect_allocate(reinterpret_cast<const sockaddr *>(&good), &b));
  EXPECT_EQ(0, qlfs_sockutl_connect_free(b));
  int error = 0;
  // The direct connect reports a bad address family in errno form through its second argument,
  // where the allocate call returns a status.
  EXPECT_EQ(-1, qlfs_sockutl_connect(&other, &error));
  EXPECT_EQ(EINVAL, error);
}

class XferTest : public qltest::HostTest {
 protected:
  std::string path(const std::string &name) { return host().path() + "/" + name; }
};

TEST_F(XferTest, DefaultBlockOfTheConnectedFormIs1460) {
  int fds[2];
  // SOCK_SEQPACKET keeps message boundaries, so each recv returns exactly one send and the list of
  // sizes shows how the sender cut its blocks. A stream socket could merge them.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds));
  const std::string data = pattern(5000);
  qltest::write_file(path("src"), data);
  const tbs_fstat_db_t rec = record_of(5000);
  std::vector<size_t> sends;
  std::string wire;
  std::thread peer([&] {
    char buf[65536];
    while (wire.size() < data.size() + 4) {
      const ssize_t n = recv(fds[1], buf, sizeof buf, 0);
      if (n <= 0) return;
      sends.push_back(size_t(n));
      wire.append(buf, size_t(n));
    }
    // The acknowledgement carries the received count, 5000, in network order in bytes 0 to 3 and
    // the word "QLFS" in bytes 8 to 11; the rest stays zero.
    std::string ack(QLFS_ACK_SIZE, '\0');
    const uint32_t lo = htonl(5000);
    ack.replace(0, 4, reinterpret_cast<const char *>(&lo), 4);
    ack.replace(8, 4, "QLFS");
    send(fds[1], ack.data(), ack.size(), 0);
  });
  Done done;
  EXPECT_EQ(0, qlfs_xfer_file(fds[0], path("src").c_str(), 1, 0, &rec, 0, 10, Done::record,
                              &done));
  // The thread fills the sizes and the wire data without a lock, so they may be read only after
  // the join.
  peer.join();
  // The leading word shares the first block with file data: 4 + 5000 = 5004 bytes, which is three
  // blocks of 1460 (4380) and a last one of 624.
  EXPECT_EQ((std::vector<size_t>{1460, 1460, 1460, 624}), sends);
  EXPECT_EQ("QLFS" + data, wire);
  EXPECT_EQ(1, done.calls);
  EXPECT_EQ(5000u, done.count);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(XferTest, ASilentPeerTimesOut) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  const tbs_fstat_db_t rec = record_of(10);
  Done done;
  // The other end stays open and sends nothing, so the wait ends by time-out and not by end of
  // file.
  EXPECT_EQ(TBS_ST_TIMED_OUT,
            qlfs_xfer_file(fds[0], path("dst").c_str(), 0, 1, &rec, 0, 2, Done::record, &done));
  EXPECT_EQ(1, done.calls);
  EXPECT_EQ(TBS_ST_TIMED_OUT, done.status);
  // The word went out before the silence; the failed transfer closed its socket.
  char word[4];
  EXPECT_EQ(4, recv(fds[1], word, 4, 0));
  // A result of 0 is end of file, which shows that the transfer closed fds[0]. Only fds[1] is left
  // for the test to close.
  EXPECT_EQ(0, recv(fds[1], word, 4, 0));
  close(fds[1]);
}

TEST_F(XferTest, ArgumentsAreCheckedBeforeTheCompletionRoutine) {
  const tbs_fstat_db_t rec = record_of(1);
  const struct sockaddr_in to = loopback(1);
  Done done;
  // Each call has one bad argument, and all share one record, so a completion call from any of
  // them would show in the final count.
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_xfer_file(-1, "x", 1, 0, &rec, 0, 1, Done::record, &done));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_xfer_file(0, "", 1, 0, &rec, 0, 1, Done::record, &done));
  EXPECT_EQ(TBS_ST_EINVAL, qlfs_xfer_file(0, "x", 1, 0, nullptr, 0, 1, Done::record, &done));
  EXPECT_EQ(TBS_ST_EINVAL,
            qlfs_xfer_file_connect(reinterpret_cast<const sockaddr *>(&to), "", 1, &rec, 0, 1, 1,
                                   Done::record, &done));
  EXPECT_EQ(TBS_ST_EINVAL,
            qlfs_xfer_file_accept(-1, "x", 1, &rec, 0, 1, 1, Done::record, &done));
  EXPECT_EQ(0, done.calls);
}

TEST_F(XferTest, ConnectingWhereNobodyListensIsRefused) {
  // A port that was bound and let go: nobody listens there.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a));
  ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len));
  // The port was bound but never listened on, and closing frees it, so a connection to it is
  // refused at once.
  close(probe);
  qltest::write_file(path("src"), "data");
  const tbs_fstat_db_t rec = record_of(4);
  Done done;
  testing::internal::CaptureStderr();
  const int status = qlfs_xfer_file_connect(reinterpret_cast<const sockaddr *>(&a),
                                            path("src").c_str(), 1, &rec, 0, 5, 5, Done::record,
                                            &done);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(int(tbs_errno2status(ECONNREFUSED)), status);
  // Unlike a bad argument, a failure to connect does reach the completion routine, once, with the
  // status the call returns.
  EXPECT_EQ(1, done.calls);
  EXPECT_EQ(status, done.status);
  EXPECT_EQ(0u, done.count);
}

TEST_F(XferTest, ConnectFormSendsToAPeer) {
  uint16_t port = 0;
  const int l = listener(&port);
  ASSERT_GE(l, 0);
  const std::string data = pattern(1 << 20);
  qltest::write_file(path("src"), data);
  const std::string dst = path("dst");
  // The socket is already listening before the fork, so the parent may connect before the child
  // reaches accept; the connection waits in the queue.
  Peer peer([&] {
    const int s = accept(l, nullptr, nullptr);
    uint64_t received = 0;
    const int e = qlfs_sockutl_recvfile(s, dst.c_str(), 0, uint32_t(data.size()), 0, 0, &received);
    close(s);
    CHILD_CHECK_EQ(e, 0);
    CHILD_CHECK_EQ(received, data.size());
    return 0;
  });
  const struct sockaddr_in to = loopback(port);
  const tbs_fstat_db_t rec = record_of(int64_t(data.size()));
  Done done;
  EXPECT_EQ(0, qlfs_xfer_file_connect(reinterpret_cast<const sockaddr *>(&to),
                                      path("src").c_str(), 1, &rec, 0, 5, 5, Done::record,
                                      &done));
  // Joining first makes sure the child has finished writing the destination file before it is
  // compared, and brings in the result of the child's own checks.
  EXPECT_EQ(0, peer.join());
  close(l);
  EXPECT_EQ(data.size(), done.count);
  EXPECT_EQ(data, qltest::read_file(path("dst")));
}

TEST_F(XferTest, AcceptFormReceivesFromAPeer) {
  uint16_t port = 0;
  const int l = listener(&port);
  ASSERT_GE(l, 0);
  const std::string data = pattern(300000);
  qltest::write_file(path("src"), data);
  const std::string src = path("src");
  Peer peer([&] {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const struct sockaddr_in to = loopback(port);
    CHILD_CHECK_EQ(connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    uint64_t sent = 0;
    const int e = qlfs_sockutl_sendfile(s, src.c_str(), 1, 0, &sent);
    close(s);
    CHILD_CHECK_EQ(e, 0);
    return 0;
  });
  const tbs_fstat_db_t rec = record_of(0, 0);  // size unknown: the peer half-closes
  Done done;
  EXPECT_EQ(0, qlfs_xfer_file_accept(l, path("dst").c_str(), 0, &rec, 0, 5, 5, Done::record,
                                     &done));
  EXPECT_EQ(0, peer.join());
  close(l);
  // The record gave size 0, so this count can come only from the bytes that arrived.
  EXPECT_EQ(data.size(), done.count);
  EXPECT_EQ(data, qltest::read_file(path("dst")));
}

}  // namespace qlfs_xfer_test
}  // namespace
