// The current user's identity and the driver's view roots.  Both are kept per process, so
// every case runs in a child.
#include "tbs/tbs_ident.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dezo/dezo_ioctl.h"
#include "host_fixture.h"
#include "ks/stg.h"
#include "nt/ntaccount.h"
#include "nt/ntsec.h"
#include "tbs/tbs_product.h"
#include "testbed/dezo_driver.h"

namespace {

// Checks how the view root and the user, domain and login identities are obtained, and which
// answers are kept. Cases that need a clean process pass their body to in_child, so an answer kept
// by one case cannot reach the next. The driver cases start a scripted driver inside that child,
// count its calls and compare the count or the later answers with what should have been
// remembered.
class TbsIdent : public qltest::HostTest {
 protected:
  // A failed expectation in the child is recorded in the child's copy of the test state, so it is
  // turned into exit status 1 for the parent to see.
  void in_child(const std::function<void()> &body) {
    qltest::ChildResult r = qltest::run_child([&] {
      body();
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
};

TEST_F(TbsIdent, ViewRootWithoutTheDriver) {
  set_env("ORVEX_NO_DEZO", "TRUE");
  in_child([] {
    EXPECT_TRUE(tbs_dezo_ws_flags() & TBS_WS_NO_DEZO);
    char buf[TBS_VIEW_ROOT_SIZE];
    EXPECT_EQ(tbs_view_root(buf, nullptr), TBS_IDENT_STATUS_FAILED);
    EXPECT_EQ(tbs_view_root(buf, ""), TBS_IDENT_STATUS_FAILED);
    EXPECT_EQ(tbs_view_root(buf, "myview"), 0);
    EXPECT_STREQ(buf, "\\myview");
    EXPECT_EQ(tbs_view_root_type(AUVWROOT, buf, "v2"), 0);
    EXPECT_STREQ(buf, "\\v2");
  });
}

TEST_F(TbsIdent, ViewRootFromTheDriverAfterAnInterruptedCommand) {
  in_child([] {
    testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
    ASSERT_TRUE(driver.start(DEZO_VIEW_ROOT_TYPE));
    int calls = 0;
    driver.on(TBS_DEZO_CMD_VIEW_ROOT, [&calls](testbed::DezoCall &call) -> uint32_t {
      // The first command is interrupted and the second is answered, both within the first
      // tbs_view_root call. The later call with "myview" uses the kept "M:", so the count stays at
      // 2.
      if (calls++ == 0) return EINTR;
      auto &data = call.buffers[call.block[9]];
      const char root[] = "M:";
      if (data.size() >= sizeof root) std::memcpy(data.data(), root, sizeof root);
      return 0;
    });
    char buf[TBS_VIEW_ROOT_SIZE];
    EXPECT_EQ(tbs_view_root(buf, nullptr), 0);
    EXPECT_STREQ(buf, "M:");
    EXPECT_EQ(tbs_view_root(buf, "myview"), 0);
    EXPECT_STREQ(buf, "M:\\myview");
    EXPECT_EQ(calls, 2);  // kept after the first answer
    driver.stop();
  });
}

TEST_F(TbsIdent, FailingDriverCommandIsNotKept) {
  in_child([] {
    testbed::DezoDriver driver(getenv("QUILLON_HOST_ROOT"));
    ASSERT_TRUE(driver.start(DEZO_VIEW_ROOT_TYPE));
    int calls = 0;
    driver.on(TBS_DEZO_CMD_VIEW_ROOT, [&calls](testbed::DezoCall &call) -> uint32_t {
      // An error other than EINTR is not retried: the first call fails, and the next one asks the
      // driver again and gets "M:".
      if (calls++ == 0) return 5;
      auto &data = call.buffers[call.block[9]];
      const char root[] = "M:";
      std::memcpy(data.data(), root, sizeof root);
      return 0;
    });
    char buf[TBS_VIEW_ROOT_SIZE];
    EXPECT_EQ(tbs_view_root(buf, nullptr), TBS_IDENT_STATUS_DRIVER_FAILED);
    EXPECT_EQ(tbs_view_root(buf, nullptr), 0);
    EXPECT_STREQ(buf, "M:");
    driver.stop();
  });
}

TEST_F(TbsIdent, KindOutsideTheTwoIsAnAssertion) {
  // The death test forks its own child, so in_child is not needed here.
  EXPECT_DEATH(
      {
        char buf[TBS_VIEW_ROOT_SIZE];
        tbs_view_root_type(2, buf, nullptr);
      },
      "\\(vrtype == DYVWROOT\\) \\|\\| \\(vrtype == AUVWROOT\\)");
}

TEST_F(TbsIdent, UserAndDomainIdentitiesAreKept) {
  in_child([] {
    const char *first = nullptr, *second = nullptr;
    ASSERT_EQ(tbs_get_my_user_identity(&first), 0);
    char sid[256];
    ASSERT_EQ(nt_get_sid_str(sid, sizeof sid), 0);
    EXPECT_STREQ(first, sid);
    ASSERT_EQ(tbs_get_my_user_identity(&second), 0);
    // Compares pointers, not text: equal addresses show that the second call returned the same
    // stored string.
    EXPECT_EQ(first, second);  // the kept text, not asked again
    const char *domain = nullptr;
    ASSERT_EQ(tbs_get_my_domain_id(&domain), 0);
    char dsid[128];
    // Whether the machine has a domain SID depends on the host, so both outcomes are accepted.
    if (nt_get_domain_sid_str(dsid, sizeof dsid) == 0) {
      EXPECT_STREQ(domain, dsid);
    } else {
      EXPECT_STREQ(domain, TBS_UNKNOWN_DOMAIN);
    }
    char *login = nullptr;
    ASSERT_NE(nt_getlogin(), nullptr);
    EXPECT_EQ(tbs_login_to_user_identity(nt_getlogin(), &login), 0);
    EXPECT_STREQ(login, first);
    // The caller owns the identity returned for a login and frees it; a failed lookup sets the
    // pointer back to null.
    stg_free(login);
    EXPECT_EQ(tbs_login_to_user_identity("no-such-login-here", &login), TBS_IDENT_STATUS_FAILED);
    EXPECT_EQ(login, nullptr);
  });
}

}  // namespace
