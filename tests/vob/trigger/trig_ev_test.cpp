// The event variables: what a set puts into the process environment, what the build bracket
// clears, the cut of an over-long value and the bad id.  Each case runs in a fresh child: the
// table and the environment are process-wide.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child_check.h"
#include "trig_fixture.h"

namespace {
namespace trig_ev_test {

using namespace vob::trig;
using ::testing::HasSubstr;
using trigtest::TrigTest;

class EventVariables : public TrigTest {};

extern "C" char **environ;

std::string env(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? std::string("=") + v : std::string("<unset>");
}

TEST_F(EventVariables, SetClearAndCut) {
  const auto r = child([&]() -> int {
    setenv("QUILLON_X", "inherited", 1);
    setenv("QUILLON_ATTYPE", "inherited", 1);
    // First build: PN empty is no assignment; COMMENT empty is removed; a long value is cut.
    trig_reset_evs();
    CHILD_CHECK_EQ(trig_set_ev(EV_PN, ""), 0);
    CHILD_CHECK(trig_get_ev_str(EV_PN) == nullptr);
    CHILD_CHECK_EQ(trig_set_ev(EV_COMMENT, ""), 0);
    CHILD_CHECK_EQ(env("QUILLON_COMMENT"), "<unset>");
    const std::string big(40000, 'v');
    CHILD_CHECK_EQ(trig_set_ev(EV_VAL, big.c_str()), 0);
    CHILD_CHECK_EQ(strlen(trig_get_ev_str(EV_VAL)), 32766u);
    CHILD_CHECK_EQ(trig_set_ev(EV_LBTYPE, "REL"), 0);
    CHILD_CHECK_EQ(trig_set_ev(EV_PN, "\\a\\foo.c"), 0);
    trig_update_evs();
    CHILD_CHECK_EQ(env("QUILLON_LBTYPE"), "=REL");
    CHILD_CHECK_EQ(env("QUILLON_PN"), "=\\a\\foo.c");
    // An inherited name that is no variable of the table stays; the table's are the build's.
    CHILD_CHECK_EQ(env("QUILLON_X"), "=inherited");
    CHILD_CHECK_EQ(env("QUILLON_ATTYPE"), "<unset>");
    // Second build without LBTYPE and with PN given empty: both gone.
    trig_reset_evs();
    CHILD_CHECK_EQ(trig_set_ev(EV_PN, ""), 0);
    CHILD_CHECK_EQ(trig_set_ev(EV_OP_KIND, "checkout"), 0);
    trig_update_evs();
    CHILD_CHECK_EQ(env("QUILLON_LBTYPE"), "<unset>");
    CHILD_CHECK_EQ(env("QUILLON_PN"), "<unset>");
    CHILD_CHECK_EQ(env("QUILLON_OP_KIND"), "=checkout");
    // A dynamic string leaves the environment alone.
    stg_area_t area = stg_create_area(1024);
    CHILD_CHECK_EQ(std::string(trig_set_dynamic_ev(EV_PN, "p", area)), "QUILLON_PN=p");
    CHILD_CHECK_EQ(env("QUILLON_PN"), "<unset>");
    stg_delete_area(&area);
    // Bad ids.
    CHILD_CHECK_EQ(trig_set_ev(68, "x"), TBS_ST_ERROR);
    CHILD_CHECK_EQ(trig_set_ev(0, "x"), TBS_ST_ERROR);
    CHILD_CHECK(trig_get_ev_str(68) == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid environment variable \"68\" passed to trig_set_ev()"));
}

// A variable set again with its buffer still in its slot is not put again; every change that
// takes the buffer out of the environment, or its slot out of the array, makes the next set
// put it: the environment then holds the buffer itself with the new value.
TEST_F(EventVariables, SetAgainAfterEveryChangeOfItsEntry) {
  static char kept[] = "QUILLON_LBTYPE=kept";
  struct Case {
    const char *what;
    void (*change)();
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"setenv of the name", [] { setenv("QUILLON_LBTYPE", "other", 1); }},
      {"putenv of another string", [] { putenv(kept); }},
      {"unsetenv of the name", [] { unsetenv("QUILLON_LBTYPE"); }},
      {"an entry before it taken away", [] { unsetenv("TRIG_EARLIER"); }},
      {"set empty", [] { (void)trig_set_ev(EV_LBTYPE, ""); }},
      {"cleared by the next build",
       [] {
         trig_reset_evs();
         trig_update_evs();
       }},
      {"environment cleared", [] { clearenv(); }},
      {"array cut short in place", [] { environ[0] = nullptr; }},
      {"another array",
       [] {
         static char one[] = "TRIG_ONLY=1";
         static char *other[] = {one, nullptr};
         environ = other;
       }},
  };
  for (const Case &c : cases) {
    const auto r = child([&]() -> int {
      setenv("TRIG_EARLIER", "1", 1);
      trig_reset_evs();
      CHILD_CHECK_EQ(trig_set_ev(EV_LBTYPE, "first"), 0);
      CHILD_CHECK_EQ(trig_set_ev(EV_LBTYPE, "again"), 0);
      c.change();
      CHILD_CHECK_EQ(trig_set_ev(EV_LBTYPE, "last"), 0);
      CHILD_CHECK_EQ(env("QUILLON_LBTYPE"), "=last");
      const char *entry = trig_get_ev_str(EV_LBTYPE);
      CHILD_CHECK(getenv("QUILLON_LBTYPE") == entry + strlen("QUILLON_LBTYPE="));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
  }
}

}  // namespace trig_ev_test
}  // namespace

namespace {
namespace trig_ev_budget_test {

using namespace vob::trig;
using trigtest::TrigTest;

class CommentBudget : public TrigTest {};

extern "C" char **environ;

size_t environment_length() {
  size_t total = 0;
  for (char **e = environ; *e != nullptr; ++e) total += strlen(*e);
  return total;
}

// On an NT5-class system the comment is cut so that the environment stays within its budget.
TEST_F(CommentBudget, CutOnlyOnNt5) {
  for (const char *platform : {"nt5", "win7"}) {
    const auto r = child([&]() -> int {
      setenv("ORVEX_FORCE_PLATFORM", platform, 1);
      unsetenv("QUILLON_COMMENT");
      // Fill the environment to 28000 characters.
      setenv("TRIG_FILL", "", 1);
      const size_t now = environment_length();
      CHILD_CHECK(now < 28000);
      setenv("TRIG_FILL", std::string(28000 - now, 'f').c_str(), 1);
      CHILD_CHECK_EQ(environment_length(), 28000u);
      const std::string comment(2000, 'c');
      CHILD_CHECK_EQ(trig_set_ev(EV_COMMENT, comment.c_str()), 0);
      const size_t want = std::string(platform) == "nt5" ? 670u : 2016u;
      CHILD_CHECK_EQ(strlen(trig_get_ev_str(EV_COMMENT)), want);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << platform << ": " << r.err;
  }
}

}  // namespace trig_ev_budget_test
}  // namespace
