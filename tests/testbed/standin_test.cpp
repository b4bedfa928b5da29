// Stand-in servers, driven by plain libtirpc clients over loopback: what a call leaves in the
// record, the answers a procedure can give, the fault scripts' effect on a client, the services
// file and the framing of TCP records.
#include "testbed/standin.h"

#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {
namespace standin_test {

using testbed::Bytes;
using testbed::Fault;
using testbed::StandIn;
using testbed::Transport;

constexpr uint32_t kProg = 0x20000123;
constexpr uint32_t kVers = 3;

struct ClientDeleter {
  void operator()(CLIENT *c) const {
    if (c->cl_auth) auth_destroy(c->cl_auth);
    clnt_destroy(c);
  }
};
using Client = std::unique_ptr<CLIENT, ClientDeleter>;

// A client of the stand-in over `transport`, for `prog` and `vers`, retrying UDP every 50 ms.
Client client_of(const StandIn &s, Transport transport, uint32_t prog = kProg,
                 uint32_t vers = kVers) {
  int sock = RPC_ANYSOCK;
  CLIENT *c = nullptr;
  if (transport == Transport::tcp) {
    sockaddr_in sin = s.tcp_address();
    c = clnttcp_create(&sin, prog, vers, &sock, 0, 0);
  } else {
    sockaddr_in sin = s.udp_address();
    timeval wait{0, 50000};
    c = clntudp_create(&sin, prog, vers, wait, &sock);
  }
  return Client(c);
}

// Calls `proc` with an int argument and an int result within `ms` milliseconds.
clnt_stat call_int(CLIENT *c, uint32_t proc, int arg, int *result, long ms = 2000) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return clnt_call(c, proc, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&arg),
                   reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(result), tv);
}

// xdr_void takes no arguments; the cast goes through the generic function type.
xdrproc_t void_proc() {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
}

Bytes int_bytes(int v) { return testbed::encode(reinterpret_cast<xdrproc_t>(xdr_int), &v); }

class StandInTest : public qltest::HostTest {};

// A call over each transport is recorded as it came: numbers, the caller's credential body,
// the argument bytes and the caller's loopback address; a scripted answer reaches the client.
TEST_F(StandInTest, RecordsEachCallAndAnswersIt) {
  StandIn s(kProg, kVers);
  s.answer(5, int_bytes(77));
  ASSERT_TRUE(s.start());
  for (Transport t : {Transport::tcp, Transport::udp}) {
    SCOPED_TRACE(t == Transport::tcp ? "tcp" : "udp");
    s.clear_requests();
    Client c = client_of(s, t);
    ASSERT_NE(c, nullptr);
    gid_t gids[2] = {20, 30};
    c->cl_auth = authunix_create(const_cast<char *>("box1"), 1001, 10, 2, gids);
    ASSERT_NE(c->cl_auth, nullptr);
    int result = 0;
    ASSERT_EQ(call_int(c.get(), 5, -2, &result), RPC_SUCCESS);
    EXPECT_EQ(result, 77);
    u_int xid = 0;
    ASSERT_TRUE(clnt_control(c.get(), CLGET_XID, reinterpret_cast<char *>(&xid)));

    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const testbed::Request &r = reqs[0];
    EXPECT_EQ(r.transport, t);
    EXPECT_EQ(r.xid, xid);
    EXPECT_EQ(r.prog, kProg);
    EXPECT_EQ(r.vers, kVers);
    EXPECT_EQ(r.proc, 5u);
    EXPECT_EQ(r.args, (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    int arg = 0;
    EXPECT_TRUE(r.decode_args(reinterpret_cast<xdrproc_t>(xdr_int), &arg));
    EXPECT_EQ(arg, -2);
    EXPECT_EQ(r.cred_flavor, static_cast<uint32_t>(AUTH_UNIX));
    EXPECT_EQ(r.verf_flavor, static_cast<uint32_t>(AUTH_NONE));
    // stamp, "box1", uid, gid, two gids
    ASSERT_EQ(r.cred_body.size(), 4u + 8u + 4u + 4u + 4u + 8u);
    EXPECT_EQ(std::memcmp(r.cred_body.data() + 4, "\0\0\0\4box1", 8), 0);
    EXPECT_EQ(Bytes(r.cred_body.begin() + 12, r.cred_body.end()),
              (Bytes{0, 0, 3, 0xE9, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 0, 20, 0, 0, 0, 30}));
    ASSERT_EQ(r.peer.ss_family, AF_INET);
    const auto *peer = reinterpret_cast<const sockaddr_in *>(&r.peer);
    EXPECT_EQ(ntohl(peer->sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(peer->sin_port, 0);
  }
}

// The statuses a client sees for the answers a stand-in can give without a fault.
TEST_F(StandInTest, AnswersForProgramsVersionsAndProcedures) {
  StandIn s(kProg, kVers);
  s.on(6, [](const testbed::Request &) {
    testbed::Answer a;
    a.stat = GARBAGE_ARGS;
    return a;
  });
  s.on(7, [](const testbed::Request &) {
    testbed::Answer a;
    a.auth_error = AUTH_TOOWEAK;
    return a;
  });
  s.on(10, [](const testbed::Request &) -> testbed::Answer { throw std::runtime_error("x"); });
  s.on(8, [](const testbed::Request &r) {
    int v = 0;
    r.decode_args(reinterpret_cast<xdrproc_t>(xdr_int), &v);
    testbed::Answer a;
    a.results = int_bytes(v * 2);
    return a;
  });
  ASSERT_TRUE(s.start());
  struct Case {
    uint32_t prog, vers, proc;
    clnt_stat want;
    int result;
  } cases[] = {
      {kProg, kVers, 0, RPC_SUCCESS, 0},  // the null procedure answers by default
      {kProg, kVers, 8, RPC_SUCCESS, 42},
      {kProg, kVers, 9, RPC_PROCUNAVAIL, 0},
      {kProg, kVers, 6, RPC_CANTDECODEARGS, 0},
      {kProg, kVers, 7, RPC_AUTHERROR, 0},
      {kProg, kVers, 10, RPC_SYSTEMERROR, 0},  // the handler threw
      {kProg, kVers + 1, 0, RPC_PROGVERSMISMATCH, 0},
      {kProg + 1, kVers, 0, RPC_PROGUNAVAIL, 0},
  };
  for (Transport t : {Transport::tcp, Transport::udp}) {
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(t == Transport::tcp ? "tcp" : "udp") + " proc " +
                   std::to_string(k.proc) + " vers " + std::to_string(k.vers));
      Client c = client_of(s, t, k.prog, k.vers);
      ASSERT_NE(c, nullptr);
      int result = 0;
      if (k.proc == 0) {
        timeval tv{2, 0};
        EXPECT_EQ(clnt_call(c.get(), 0, void_proc(), nullptr,
                            void_proc(), nullptr, tv),
                  k.want);
      } else {
        EXPECT_EQ(call_int(c.get(), k.proc, 21, &result), k.want);
        EXPECT_EQ(result, k.result);
      }
      if (k.want == RPC_PROGVERSMISMATCH) {
        rpc_err err{};
        clnt_geterr(c.get(), &err);
        EXPECT_EQ(err.re_vers.low, kVers);
        EXPECT_EQ(err.re_vers.high, kVers);
      }
    }
  }
}

// A stand-in on ::1 serves clients of IPv6 addresses over both transports and records their
// IPv6 peer addresses.
TEST_F(StandInTest, ServesOnIpv6Loopback) {
  StandIn s(kProg, kVers);
  s.answer(3, int_bytes(6));
  if (!s.start6()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(s.family(), AF_INET6);
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "tcp" : "udp");
    s.clear_requests();
    sockaddr_in6 sin = type == SOCK_STREAM ? s.tcp_address6() : s.udp_address6();
    netbuf nb{sizeof sin, sizeof sin, &sin};
    int fd = ::socket(AF_INET6, type, 0);
    ASSERT_GE(fd, 0);
    Client c(type == SOCK_STREAM ? clnt_vc_create(fd, &nb, kProg, kVers, 0, 0)
                                 : clnt_dg_create(fd, &nb, kProg, kVers, 0, 0));
    ASSERT_NE(c, nullptr);
    int result = 0;
    EXPECT_EQ(call_int(c.get(), 3, 0, &result), RPC_SUCCESS);
    EXPECT_EQ(result, 6);
    c.reset();
    ::close(fd);
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].transport, type == SOCK_STREAM ? Transport::tcp : Transport::udp);
    ASSERT_EQ(reqs[0].peer.ss_family, AF_INET6);
    const auto *peer = reinterpret_cast<const sockaddr_in6 *>(&reqs[0].peer);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&peer->sin6_addr));
  }
}

// Each fault script, over each transport, gives the client the status it stands for; the call
// is recorded all the same, and clearing the fault restores the answer.
TEST_F(StandInTest, FaultScriptsGiveTheClientsStatuses) {
  struct Case {
    Fault fault;
    Transport transport;
    clnt_stat want;
  } cases[] = {
      {Fault::drop_connection, Transport::tcp, RPC_CANTRECV},
      {Fault::drop_connection, Transport::udp, RPC_TIMEDOUT},
      {Fault::truncated_record, Transport::tcp, RPC_CANTRECV},
      {Fault::truncated_record, Transport::udp, RPC_CANTDECODERES},
      {Fault::wrong_xid, Transport::tcp, RPC_TIMEDOUT},
      {Fault::wrong_xid, Transport::udp, RPC_TIMEDOUT},
      {Fault::proc_unavailable, Transport::tcp, RPC_PROCUNAVAIL},
      {Fault::proc_unavailable, Transport::udp, RPC_PROCUNAVAIL},
      {Fault::no_answer, Transport::tcp, RPC_TIMEDOUT},
      {Fault::no_answer, Transport::udp, RPC_TIMEDOUT},
  };
  StandIn s(kProg, kVers);
  s.answer(4, int_bytes(9));
  ASSERT_TRUE(s.start());
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.transport == Transport::tcp ? "tcp" : "udp") + " fault " +
                 std::to_string(static_cast<int>(k.fault)));
    s.clear_requests();
    s.fault(4, k.fault);
    Client c = client_of(s, k.transport);
    ASSERT_NE(c, nullptr);
    int result = 0;
    EXPECT_EQ(call_int(c.get(), 4, 1, &result, 300), k.want);
    EXPECT_GE(s.request_count(), 1u);
    s.fault(4, Fault::none);
    Client again = client_of(s, k.transport);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(call_int(again.get(), 4, 1, &result), RPC_SUCCESS);
    EXPECT_EQ(result, 9);
  }
}

// A reset reaches a TCP client as ECONNRESET; a fault for the next n calls ends after them; a
// delayed answer still arrives.
TEST_F(StandInTest, ResetsDelaysAndCountedFaults) {
  StandIn s(kProg, kVers);
  s.answer(4, int_bytes(9));
  ASSERT_TRUE(s.start());
  s.fault(4, Fault::reset, 1);
  Client c = client_of(s, Transport::tcp);
  ASSERT_NE(c, nullptr);
  int result = 0;
  EXPECT_EQ(call_int(c.get(), 4, 1, &result, 1000), RPC_CANTRECV);
  rpc_err err{};
  clnt_geterr(c.get(), &err);
  EXPECT_EQ(err.re_errno, ECONNRESET);
  Client again = client_of(s, Transport::tcp);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(call_int(again.get(), 4, 1, &result), RPC_SUCCESS);  // the one call is over

  s.fault(4, Fault::no_answer, 2);
  Client udp = client_of(s, Transport::udp);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(call_int(udp.get(), 4, 1, &result, 30), RPC_TIMEDOUT);
  s.fault(4, Fault::delay, 0, 20);
  Client late = client_of(s, Transport::tcp);
  ASSERT_NE(late, nullptr);
  result = 0;
  EXPECT_EQ(call_int(late.get(), 4, 1, &result), RPC_SUCCESS);
  EXPECT_EQ(result, 9);
}

// The services file gets the stand-in's two ports under its name; lines of other services
// stay, earlier lines of the same name go.
TEST_F(StandInTest, PublishesItsPortsInTheServicesFile) {
  host().write_file("etc/services",
                    "# local services\n"
                    "brokd 371/tcp\n"
                    "brokd 371/udp\n"
                    "other 900/tcp other-alias\n");
  StandIn s(kProg, kVers);
  ASSERT_TRUE(s.start());
  ASSERT_NE(s.tcp_port(), 0);
  ASSERT_NE(s.udp_port(), 0);
  ASSERT_TRUE(s.publish(host().path(), "brokd"));
  EXPECT_EQ(qltest::read_file(host().path() + "/etc/services"),
            "# local services\n"
            "other 900/tcp other-alias\n"
            "brokd " + std::to_string(s.tcp_port()) + "/tcp\n"
            "brokd " + std::to_string(s.udp_port()) + "/udp\n");

  // Into a host root that has no etc directory yet.
  qltest::HostRoot fresh;
  ASSERT_TRUE(s.publish(fresh.path(), "vobrpc"));
  EXPECT_EQ(qltest::read_file(fresh.path() + "/etc/services"),
            "vobrpc " + std::to_string(s.tcp_port()) + "/tcp\n"
            "vobrpc " + std::to_string(s.udp_port()) + "/udp\n");
}

// Two stand-ins of the same program serve apart, each with its own answers and record, and a
// stopped one refuses connections.
TEST_F(StandInTest, StandInsOfOneProgramServeApart) {
  StandIn a(kProg, kVers), b(kProg, kVers);
  a.answer(1, int_bytes(1));
  b.answer(1, int_bytes(2));
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  EXPECT_NE(a.tcp_port(), b.tcp_port());
  int result = 0;
  Client ca = client_of(a, Transport::tcp), cb = client_of(b, Transport::udp);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(call_int(ca.get(), 1, 0, &result), RPC_SUCCESS);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(call_int(cb.get(), 1, 0, &result), RPC_SUCCESS);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(call_int(ca.get(), 1, 0, &result), RPC_SUCCESS);
  EXPECT_EQ(a.request_count(), 2u);
  EXPECT_EQ(b.request_count(), 1u);

  sockaddr_in sin = a.tcp_address();
  a.stop();
  int sock = RPC_ANYSOCK;
  CLIENT *gone = clnttcp_create(&sin, kProg, kVers, &sock, 0, 0);
  EXPECT_EQ(gone, nullptr);
  if (gone) clnt_destroy(gone);
  EXPECT_EQ(a.request_count(), 2u);
}

// A TCP call written by hand in two fragments, followed at once by a second call on the same
// connection: the fragments are joined, both calls answered in order.
TEST_F(StandInTest, JoinsFragmentsAndServesCallsInOrder) {
  StandIn s(kProg, kVers);
  s.answer(2, int_bytes(5));
  ASSERT_TRUE(s.start());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sin = s.tcp_address();
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  auto call = [](uint32_t xid) {
    Bytes b;
    for (uint32_t v : {xid, 0u, 2u, kProg, kVers, 2u, 0u, 0u, 0u, 0u, 0xABCDu}) {
      for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
    }
    return b;
  };
  Bytes first = call(11), second = call(12), wire;
  auto mark = [&wire](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<uint8_t>(v >> shift));
  };
  mark(16);
  wire.insert(wire.end(), first.begin(), first.begin() + 16);
  mark(0x80000000u | static_cast<uint32_t>(first.size() - 16));
  wire.insert(wire.end(), first.begin() + 16, first.end());
  mark(0x80000000u | static_cast<uint32_t>(second.size()));
  wire.insert(wire.end(), second.begin(), second.end());
  ASSERT_EQ(::write(fd, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));

  // Two replies: mark, xid, REPLY, MSG_ACCEPTED, null verifier, SUCCESS, the result 5.
  const size_t reply_len = 4 + 7 * 4;
  Bytes got;
  uint8_t buf[256];
  while (got.size() < 2 * reply_len) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  ::close(fd);
  Bytes want;
  for (uint32_t xid : {11u, 12u}) {
    for (uint32_t v : {0x80000000u | 28u, xid, 1u, 0u, 0u, 0u, 0u, 5u}) {
      for (int shift = 24; shift >= 0; shift -= 8) want.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  EXPECT_EQ(got, want);
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].xid, 11u);
  EXPECT_EQ(reqs[1].xid, 12u);
  EXPECT_EQ(reqs[0].args, (Bytes{0, 0, 0xAB, 0xCD}));
  EXPECT_EQ(reqs[0].cred_flavor, static_cast<uint32_t>(AUTH_NONE));
}

// A fork waits for a serving thread busy in a handler: the child must not inherit the locks
// that thread may hold (the allocator's among them), or it hangs at its next use of them.
TEST_F(StandInTest, AForkWaitsForTheServingThreadsToBeIdle) {
  StandIn s(kProg, kVers);
  std::atomic<bool> entered{false}, finished{false};
  s.on(kVers, 2, [&](const testbed::Request &) {
    entered = true;
    // Work that allocates, long enough for a fork not held back to fall inside it.
    std::vector<std::unique_ptr<std::string>> blocks;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < until)
      blocks.push_back(std::make_unique<std::string>(100, 'x'));
    finished = true;
    return testbed::Answer{SUCCESS, int_bytes(1)};
  });
  ASSERT_TRUE(s.start());
  // The call goes out on a plain socket from this thread: no other thread of the test may be
  // busy at the fork.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sin = s.tcp_address();
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
  Bytes wire;
  for (uint32_t v : {0x80000000u | 44u, 7u, 0u, 2u, kProg, kVers, 2u, 0u, 0u, 0u, 0u, 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<uint8_t>(v >> shift));
  }
  ASSERT_EQ(::write(fd, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
  while (!entered) std::this_thread::yield();
  const qltest::ChildResult r = qltest::run_child([&] {
    if (!finished) {
      std::fprintf(stderr, "forked while the handler ran\n");
      return 1;
    }
    return 0;
  });
  uint8_t reply[64];
  EXPECT_GT(::read(fd, reply, sizeof reply), 0);
  ::close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace standin_test
}  // namespace
