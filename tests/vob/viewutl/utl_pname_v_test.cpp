// The activities of a version against hostA's database stand-in: the far ends of the "Change"
// hyperlinks that arrive at it, those whose VOB cannot be reached counted apart, and no lists
// left behind by a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "vob/viewutl/utl_pname_v.h"

namespace {
namespace utl_pname_v_test {

using vobtest::Servers;

constexpr vob_mtype_t kVersion = 8, kActivity = 38;
constexpr const char kUnavailable[] =
    "This version is in an activity change set which is currently unavailable.";

int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Activities : public hlinkwtest::HlinkWriteTest {
 protected:
  // Version v of hostA's VOB with "Change" arrows arriving from `ends`: an activity of this VOB
  // for each 0, for each 1 one that its VOB does not hold (an end that cannot be reached).
  struct World {
    db_dbid_t version = 0;
    std::vector<db_dbid_t> acts;
  };
  static World world(Servers &s, const std::vector<int> &ends, uint32_t vob_flags = 0) {
    home(s, 8, false, vob_flags);
    World w;
    const db_dbid_t change = hltype(s.db, s.vob, "Change", 25, 4025);
    w.version = object(s.db, s.vob, kVersion, vobtest::oid(600));
    for (size_t i = 0; i < ends.size(); ++i) {
      hlinktest::Arrow a;
      a.type = change;
      a.hlink_vob = s.vob_oid;
      a.hlink = vobtest::oid(uint32_t(700 + i));
      a.to_vob = s.vob_oid;
      a.to_obj = vobtest::oid(600);
      a.from_vob = s.vob_oid;
      a.from_obj = vobtest::oid(uint32_t(800 + i));
      if (ends[i] == 0) w.acts.push_back(object(s.db, s.vob, kActivity, a.from_obj));
      arrow(s.db, s.vob, db_dbid_t(7000 + i), a, w.version, false);
    }
    return w;
  }
};

// Every reachable activity in the pair of lists, in the database's order; the others counted,
// with a warning each unless quiet.  A first batch whose first end cannot be reached reads the
// VOB's kind from the first end that can.
TEST_F(Activities, ReachableEndsAreListedTheOthersCounted) {
  struct Case {
    const char *what;
    std::vector<int> ends;
    int quiet;
  };
  const Case cases[] = {
      {"no activity", {}, 0},
      {"two activities", {0, 0}, 0},
      {"first end unreachable", {1, 0, 1}, 0},
      {"only unreachable ends, quiet", {1, 1}, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    int gone = 0;
    for (int e : k.ends) gone += e;
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s, k.ends);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      vob_ob_vobh_t *vobhs = reinterpret_cast<vob_ob_vobh_t *>(&s);
      tbs_dbid_t *acts = reinterpret_cast<tbs_dbid_t *>(&s);
      int32_t count = -1, unavailable = -1;
      CHILD_CHECK_EQ(
          vob_utl_get_activities(o.h, w.version, k.quiet, &vobhs, &acts, &count, &unavailable),
          0);
      CHILD_CHECK_EQ(count, int32_t(w.acts.size()));
      CHILD_CHECK_EQ(unavailable, gone);
      if (w.acts.empty()) {
        CHILD_CHECK(vobhs == nullptr && acts == nullptr);
      } else {
        CHILD_CHECK(vobhs != nullptr && acts != nullptr);
        for (size_t i = 0; i < w.acts.size(); ++i) {
          CHILD_CHECK(vobhs[i] == o.h);
          CHILD_CHECK_EQ(acts[i], w.acts[i]);
        }
      }
      vob_utl_free_array(vobhs);
      vob_utl_free_array(acts);
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      CHILD_CHECK_EQ(o.h->open_cursors, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, kUnavailable), k.quiet ? 0 : gone) << r.err;
  }
}

// In a process VOB an activity met among several is confirmed by its change set; a confirmation
// that fails (the "Change" hyperlink's object is not in the VOB) fails the call, which hands out
// no list.
TEST_F(Activities, AFailedConfirmationLeavesNoLists) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, {0, 0}, hlinkwtest::kProcessVob | hlinkwtest::kLightweight);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    vob_ob_vobh_t *vobhs = nullptr;
    tbs_dbid_t *acts = nullptr;
    int32_t count = -1, unavailable = -1;
    CHILD_CHECK(vob_utl_get_activities(o.h, w.version, 0, &vobhs, &acts, &count,
                                       &unavailable) != 0);
    CHILD_CHECK(vobhs == nullptr && acts == nullptr);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK_EQ(o.h->open_cursors, 0);
    CHILD_CHECK_EQ(o.h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), ::testing::Not(::testing::HasSubstr("not available")));
}

}  // namespace utl_pname_v_test
}  // namespace
