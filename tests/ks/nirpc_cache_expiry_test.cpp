// The duplicate-request cache over time and in its traces: an entry lives 300 seconds after its
// last save while the event loop runs (the clock runs fast under libfaketime), and a stale
// request is traced at level 2 of "ks".  Each case runs in a fresh copy of this program, so the
// preloaded clock and the trace switches, which are read once per process, reach only it.
#include "ks/nirpc.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/rt.h"

namespace {
namespace nirpc_cache_expiry_test {

using ::testing::HasSubstr;
using ::testing::Not;

const char kFresh[] = "QL_NIRPC_EXPIRY_FRESH";
const char kFakeTimeLib[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

struct Caller {
  SVCXPRT xprt{};
  sockaddr_in peer{};
  svc_req req{};
  explicit Caller(uint16_t port) {
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, "10.0.0.1", &peer.sin_addr);
    xprt.xp_rtaddr.buf = &peer;
    xprt.xp_rtaddr.len = sizeof peer;
    req.rq_xprt = &xprt;
  }
};

class NirpcCacheFresh : public qltest::HostTest {
 protected:
  // True in the fresh copy; in the outer run, starts it with `env` and returns false.
  bool fresh(const std::vector<std::pair<const char *, std::string>> &env) {
    if (getenv(kFresh) != nullptr) return true;
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    set_env(kFresh, "1");
    for (const auto &[name, value] : env) set_env(name, value.c_str());
    result_ = qltest::run_program(
        {"/proc/self/exe", std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()});
    for (const auto &[name, value] : env) set_env(name, nullptr);
    set_env(kFresh, nullptr);
    EXPECT_TRUE(result_.exited && result_.status == 0) << result_.out << result_.err;
    EXPECT_THAT(result_.out, HasSubstr("[  PASSED  ] 1 test"));
    return false;
  }
  qltest::ChildResult result_;
};

int g_released = 0;
void release(void *, int flag) { g_released += flag; }

struct Checks {
  Caller caller{700};
  int at_299 = -1, at_301 = -1;
};

void check_299(void *datum) {
  auto *c = static_cast<Checks *>(datum);
  c->at_299 = nirpc_check(&c->caller.req, 5, 7);
}

void check_301(void *datum) {
  auto *c = static_cast<Checks *>(datum);
  c->at_301 = nirpc_check(&c->caller.req, 5, 7);
  rt_shutdown();
}

TEST_F(NirpcCacheFresh, AnEntryExpires300SecondsAfterItsLastSave) {
  if (access(kFakeTimeLib, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed";
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  if (!fresh({{"LD_PRELOAD", kFakeTimeLib},
              {"FAKETIME", "+0 x100"},
              {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}}))
    return;
  // Due timers fire earliest first, however late the loop wakes: the first check is scheduled
  // before the save and the second after it, so that neither can change places with the
  // entry's removal when the process is held up between the calls (a fake second here is
  // 10 ms of real time).
  Checks c;
  ASSERT_NE(rt_sched(check_299, &c, 299), nullptr);
  nirpc_save(&c.caller.req, 5, 7, "reply", 5, release);
  ASSERT_NE(rt_sched(check_301, &c, 301), nullptr);
  rt_run();
  EXPECT_EQ(c.at_299, NIRPC_DUPLICATE);
  EXPECT_EQ(c.at_301, NIRPC_NEW);
  EXPECT_EQ(g_released, 1);  // the reply was released with the entry
}

TEST_F(NirpcCacheFresh, AStaleRequestIsTracedAtLevelTwo) {
  if (!fresh({{"TRACE_SUBSYS", "ks"}, {"TRACE_VERBOSITY", "2"}})) {
    EXPECT_THAT(result_.err, HasSubstr("nirpc: stale RPC packet received: \n"));
    EXPECT_THAT(result_.err, HasSubstr("\t\t\t(caller, boot_time, xid)\n"));
    EXPECT_THAT(result_.err, HasSubstr("\tStale RPC req:"));
    EXPECT_THAT(result_.err, HasSubstr(" 5 6\n"));
    EXPECT_THAT(result_.err, HasSubstr("\tLast cached RPC:"));
    EXPECT_THAT(result_.err, HasSubstr(" 5 7\n"));
    return;
  }
  Caller c(700);
  nirpc_save(&c.req, 5, 7, "r", 1, nullptr);
  EXPECT_EQ(nirpc_fetch(&c.req, 5, 6, nullptr, nullptr), NIRPC_STALE);
}

TEST_F(NirpcCacheFresh, NoTraceBelowLevelTwo) {
  if (!fresh({{"TRACE_SUBSYS", "ks"}, {"TRACE_VERBOSITY", "1"}})) {
    EXPECT_THAT(result_.err, Not(HasSubstr("stale RPC")));
    return;
  }
  Caller c(700);
  nirpc_save(&c.req, 5, 7, "r", 1, nullptr);
  EXPECT_EQ(nirpc_fetch(&c.req, 5, 6, nullptr, nullptr), NIRPC_STALE);
}

}  // namespace nirpc_cache_expiry_test
}  // namespace
