// The server's time limits, with the clock running fifty times fast under libfaketime in a fresh
// copy of this program: a wait closes connections idle for more than 30 seconds but not the one
// whose call it serves, and a client that stops reading its reply loses its connection after 30
// seconds while the server goes on.
#include "ks/ks_svc.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks_svc_support.h"

namespace {

using kssvc::kProg;
using kssvc::xp;

const char kFresh[] = "QL_KS_SVC_TIME_FRESH";
const char kFakeTimeLib[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

class KsSvcTime : public qltest::HostTest {
 protected:
  // True in the fresh copy; in the outer run, starts it under the fast clock and returns false.
  bool fresh() {
    if (getenv(kFresh) != nullptr) return true;
    if (access(kFakeTimeLib, R_OK) != 0) {
      skipped_ = true;
      return false;
    }
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    set_env(kFresh, "1");
    set_env("LD_PRELOAD", kFakeTimeLib);
    set_env("FAKETIME", "+0 x50");
    // The leak check at exit trips over the fast clock; the other cases check for leaks.
    set_env("ASAN_OPTIONS",
            (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0:detect_leaks=0").c_str());
    qltest::ChildResult r = qltest::run_program(
        {"/proc/self/exe", std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()});
    EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return false;
  }
  bool skipped_ = false;
};

int64_t now_s() { return int64_t(time(nullptr)); }

int g_wait_result = -1;  // the wait's result, once answered

void wait_handler(struct svc_req *r, SVCXPRT *x) {
  if (r->rq_proc == 1) {
    ks_svc_resume_set_timeout(45);
    char key[KS_SVC_RESUME_KEY_SIZE];
    ks_svc_resume_get_key(x, key);
    int result = ks_svc_resume_operation(KS_SVC_RESUME_WAIT, key, nullptr);
    ks_svc_sendreply(x, xp(xdr_int), &result);
    g_wait_result = result;
    return;
  }
  // A reply in parts that goes on until the peer's connection is given up.
  u_int first = 0;
  if (!ks_svc_sendreply_start(x, xp(xdr_u_int), &first)) return;
  static char chunk[1 << 16];
  XDR *xdrs;
  for (int i = 0; i < (1 << 14) && (xdrs = ks_svc_sendreply_get_xdrs(x)) != nullptr; ++i)
    if (!xdr_opaque(xdrs, chunk, sizeof chunk)) break;
  ks_svc_sendreply_finish(x, nullptr, nullptr);
}

// One call record of `procedure` with no credential.
std::vector<char> call_record(uint32_t procedure) {
  std::vector<char> bytes(256);
  XDR xdrs;
  xdrmem_create(&xdrs, bytes.data() + 4, u_int(bytes.size() - 4), XDR_ENCODE);
  struct rpc_msg m{};
  m.rm_xid = 99;
  m.rm_direction = CALL;
  m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  m.rm_call.cb_prog = kProg;
  m.rm_call.cb_vers = 1;
  m.rm_call.cb_proc = procedure;
  m.rm_call.cb_cred = _null_auth;
  m.rm_call.cb_verf = _null_auth;
  EXPECT_TRUE(xdr_callmsg(&xdrs, &m));
  const uint32_t length = xdr_getpos(&xdrs);
  XDR_DESTROY(&xdrs);
  const uint32_t mark = htonl(0x80000000u | length);
  memcpy(bytes.data(), &mark, 4);
  bytes.resize(4 + length);
  return bytes;
}

int connected(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = kssvc::loopback(port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  return fd;
}

// No thread here: the clients are plain sockets.
TEST_F(KsSvcTime, AWaitClosesIdleConnectionsButNotItsOwn) {
  if (!fresh()) {
    if (skipped_) GTEST_SKIP() << "libfaketime is not installed";
    return;
  }
  SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(ks_svc_register(x, kProg, 1, wait_handler, 0));
  const int idle = connected(x->xp_port);
  const int waiter = connected(x->xp_port);
  ASSERT_TRUE(kssvc::serve_until([] { return ks_svc_fdset.fd_count == 3; }));
  const std::vector<char> call = call_record(1);
  ASSERT_EQ(send(waiter, call.data(), call.size(), 0), ssize_t(call.size()));
  const int64_t start = now_s();
  ASSERT_TRUE(kssvc::serve_until([] { return g_wait_result != -1; }, std::chrono::seconds(300)));
  EXPECT_EQ(g_wait_result, KS_SVC_RESUME_TIMED_OUT);
  EXPECT_GE(now_s() - start, 44);
  // The waiting call's connection was kept and got its answer; the idle one was closed.
  EXPECT_EQ(ks_svc_fdset.fd_count, 2u);
  pollfd p = {waiter, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char reply[256];
  const ssize_t n = recv(waiter, reply, sizeof reply, 0);
  ASSERT_GE(n, 8);
  uint32_t last;
  memcpy(&last, reply + n - 4, 4);
  EXPECT_EQ(ntohl(last), uint32_t(KS_SVC_RESUME_TIMED_OUT));
  char c;
  EXPECT_EQ(recv(idle, &c, 1, MSG_DONTWAIT), 0);
  close(idle);
  close(waiter);
}

TEST_F(KsSvcTime, AClientThatStopsReadingLosesItsConnection) {
  if (!fresh()) {
    if (skipped_) GTEST_SKIP() << "libfaketime is not installed";
    return;
  }
  SVCXPRT *x = ks_svc_vc_create(RPC_ANYSOCK, 0, 0);
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(ks_svc_register(x, kProg, 1, wait_handler, 0));
  const int reader = connected(x->xp_port);
  const std::vector<char> call = call_record(2);
  ASSERT_EQ(send(reader, call.data(), call.size(), 0), ssize_t(call.size()));
  ASSERT_TRUE(kssvc::serve_until([] { return ks_svc_fdset.fd_count == 2; }));  // accepted
  const int64_t start = now_s();
  // The call is served, its reply stalls, and the connection is given up.
  EXPECT_TRUE(kssvc::serve_until([] { return ks_svc_fdset.fd_count == 1; },
                                 std::chrono::seconds(300)));
  const int64_t spent = now_s() - start;
  EXPECT_GE(spent, 29);
  EXPECT_LT(spent, 120);
  close(reader);
}

}  // namespace
