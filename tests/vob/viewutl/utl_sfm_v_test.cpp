// The stream guard check against hostA's database stand-in: a branch type guarded by stream s1
// of a lightweight process VOB, the guard's lock, the operations that need no activity, and the
// activity's stream read by the feature level's rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "hlink_w_fixture.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_utl.h"

namespace {
namespace utl_sfm_v_test {

using ::testing::HasSubstr;
using vobtest::Servers;

constexpr vob_mtype_t kBrtype = 14, kActivity = 38, kStream = 39;
// Seeded on "dev" only; "plain" is created without it and has no arrow arriving at it either.
constexpr uint32_t kGuarded = 0x2000;
constexpr vob_op_t kCheckout = 10, kCheckin = 13, kRmbranch = 15, kChtype = 18,
                   kUncheckout = 27;
constexpr const char kNoActivity[] =
    "To operate on SFM branch, must be set to an activity and a SFM view.";
constexpr const char kOtherStream[] = "Branch not consistent with stream attached to current view.";

class GuardCheck : public hlinkwtest::HlinkWriteTest {
 protected:
  // Branch type "dev" guarded by stream s1; "plain" unguarded; activity a1 in s1, a2 in s2
  // (from level 7 their stream is their parent; below it the parent of their parent, through
  // the intermediate activities p1 and p2).
  struct World {
    db_dbid_t dev = 0, plain = 0, s1 = 0, s2 = 0, a1 = 0, a2 = 0;
  };
  // Both ways of finding an activity's stream are filled whatever the level, so a case differs
  // only in the level given to home(). For a1 the stream entry says s1 directly, while the parent
  // chain runs a1, p1, s1; taking a1's immediate parent for its stream would give p1 and match no
  // guard.
  static World world(Servers &s, vob_feature_level_t level, bool locked) {
    home(s, level, false, hlinkwtest::kProcessVob | hlinkwtest::kLightweight);
    World w;
    w.dev = seed(s, kBrtype, "dev", kGuarded);
    w.plain = seed(s, kBrtype, "plain");
    w.s1 = seed(s, kStream, "s1");
    w.s2 = seed(s, kStream, "s2");
    w.a1 = seed(s, kActivity, "a1");
    w.a2 = seed(s, kActivity, "a2");
    const db_dbid_t p1 = seed(s, kActivity, "p1"), p2 = seed(s, kActivity, "p2");
    const db_dbid_t guard_type = seed(s, 16, "IndependentGuard");
    set_wk(s, 26, guard_type);
    hlinktest::Arrow a;
    a.type = guard_type;
    a.hlink_vob = s.vob_oid;
    a.hlink = vobtest::oid(500);
    a.from_vob = s.vob_oid;
    a.to_vob = s.vob_oid;
    {
      // Held for this block only, so the lock is released before arrow() is called with s.db.
      auto g = s.db.lock();
      // The arrow runs from the stream to the type it guards. Its ends are the oids of seeded
      // objects, so s1 and dev must exist before this point.
      a.from_obj = s.vob->find(w.s1)->oid;
      a.to_obj = s.vob->find(w.dev)->oid;
      s.vob->sfm.activities[w.a1].stream = w.s1;
      s.vob->sfm.activities[w.a2].stream = w.s2;
      auto &records = s.vob->activities.records;
      records[w.a1].parent = p1;
      records[p1].parent = w.s1;
      records[w.a2].parent = p2;
      records[p2].parent = w.s2;
      // The lock goes on the guarding stream, not on the branch type or the activity.
      if (locked) vobdb::Fixture(*s.vob).lock(w.s1, vobdb::ObjLock{});
    }
    arrow(s.db, s.vob, 7100, a, w.dev, false);
    return w;
  }
};

TEST_F(GuardCheck, GuardedTypesNeedAnActivityOfTheGuardingStream) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    bool locked;
    bool guarded;
    int activity;  // 0 none, 1 a1 (in s1), 2 a2 (in s2)
    vob_op_t op;
    tbs_status_t want;
    // One of the two message constants, or nullptr when neither may be printed, as in the locked
    // rows, which are told apart by status alone.
    const char *says;
  };
  // Rmbranch and chtype pass with activity 0 where uncheckout is refused, yet a locked guard still
  // stops rmbranch, so that exemption does not cover the lock. At level 6, a2 leads through p2 to
  // s2, which is not dev's guard s1, hence the other-stream refusal.
  const Case cases[] = {
      {"unguarded type, no activity", 8, false, false, 0, kCheckout, 0, nullptr},
      {"activity of the guard", 8, false, true, 1, kCheckout, 0, nullptr},
      {"activity of the guard, level 6", 6, false, true, 1, kCheckin, 0, nullptr},
      {"no activity", 8, false, true, 0, kUncheckout, TBS_ST_ERROR, kNoActivity},
      {"rmbranch without activity", 8, false, true, 0, kRmbranch, 0, nullptr},
      {"chtype without activity", 8, false, true, 0, kChtype, 0, nullptr},
      {"other stream", 8, false, true, 2, kCheckout, TBS_ST_ERROR, kOtherStream},
      {"other stream, level 6", 6, false, true, 2, kCheckout, TBS_ST_ERROR, kOtherStream},
      {"locked guard", 8, true, true, 1, kCheckout, TBS_ST_LOCKS_PREVENT, nullptr},
      {"locked guard, rmbranch", 8, true, true, 0, kRmbranch, TBS_ST_LOCKS_PREVENT, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const World w = world(s, k.level, k.locked);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      const tbs_dbid_t act = k.activity == 1 ? w.a1 : k.activity == 2 ? w.a2 : 0;
      CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(o.h, k.guarded ? w.dev : w.plain, act, k.op),
                     k.want);
      // Holds for refused operations too: no transaction level may stay open on the handle.
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The comparison with k.says is by pointer, so the table must name these constants; a literal
    // with the same text could compare unequal. Each refusal must print its own message and not
    // the other one.
    for (const char *text : {kNoActivity, kOtherStream})
      EXPECT_EQ(r.err.find(text) != std::string::npos, k.says == text) << text << "\n" << r.err;
  }
}

// Each call spoils one argument and keeps the others valid, so the status can be put down to that
// argument. The message is looked for in the event log, not in the error output as for the
// refusals above.
TEST_F(GuardCheck, MissingHandleOrTypeIsAnInternalError) {
  const auto r = with_vob([&](Servers &s) {
    const World w = world(s, 8, false);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(nullptr, w.dev, w.a1, kCheckout), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(vob_utl_sfm_elem_op_check(o.h, 0, w.a1, kCheckout), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"vob_utl_sfm_elem_op_check\""));
}

}  // namespace utl_sfm_v_test
}  // namespace
