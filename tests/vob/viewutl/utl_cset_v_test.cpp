// The change set of an activity against hostA's database stand-in: the far ends of the
// "Change" hyperlinks that leave it (f.c checked out in view "vw", g.c's version 1, and a
// version its VOB does not hold, an end that cannot be reached), kept by their checkouts when
// asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "utl_view_scene.h"
#include "vob/viewutl/utl_pname_v.h"

namespace {
namespace utl_cset_v_test {

using vobtest::Servers;

// Looked for in the child's error output. The quoted "fix" is the name cset gives the activity, so
// the two must change together.
constexpr char kUnavailable[] =
    "A version in the change set of activity \"fix\" is currently unavailable.\n";

class ChangeSet : public viewscene::ViewScene {
 protected:
  // The ids stay 0 until cset fills them in, so a ckout of 0 tells the caller that the checkout
  // failed.
  struct Cset {
    db_dbid_t activity = 0, ckout = 0, other = 0;
  };
  // The VOB as it is before a handle reads its well-known objects.
  static World prepare(Servers &s) {
    World w = world(s);
    (void)hltype(s.db, s.vob, "Change", 25, 4025);
    return w;
  }
  // Needs a VOB set up by prepare, and an open handle for the checkout. Each lock is held only for
  // its own block and released before the next helper is called.
  static Cset cset(Servers &s, vobh_t h, World w) {
    Cset c;
    if (check_out(h, w) != 0) return c;
    c.ckout = w.ckout;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      c.other = f.element("g.c", 2).versions[1];
    }
    db_dbid_t change = 0;
    {
      auto g = s.db.lock();
      // Slot 25 is the one prepare passes when it makes the "Change" type. The result is
      // dereferenced unchecked, so prepare has to come first.
      change = *s.vob->wk(25);
    }
    c.activity = object(s.db, s.vob, viewscene::kActivity, vobtest::oid(800), "fix");
    // No object here is given oid 999, so the third end cannot be found and accounts for the one
    // unavailable version the test expects.
    tbs_oid_t ends[3] = {{}, {}, vobtest::oid(999)};
    {
      auto g = s.db.lock();
      ends[0] = s.vob->find(c.ckout)->oid;
      ends[1] = s.vob->find(c.other)->oid;
    }
    // The arrows follow the order of ends: 7100 leads to the checkout, 7101 to g.c and 7102 to the
    // unreachable end. The test expects the versions back in that order.
    for (int i = 0; i < 3; ++i) {
      hlinktest::Arrow a;
      a.type = change;
      a.hlink_vob = a.from_vob = s.vob_oid;
      a.to_vob = s.vob_oid;
      a.hlink = vobtest::oid(uint32_t(710 + i));
      // The same oid the activity was created with above, which makes it the near end of each
      // arrow.
      a.from_obj = vobtest::oid(800);
      a.to_obj = ends[i];
      arrow(s.db, s.vob, db_dbid_t(7100 + i), a, c.activity, true);
    }
    return c;
  }
};

TEST_F(ChangeSet, VersionsOfTheChangeSetByTheirCheckouts) {
  // An all-zero uuid is expected to match a checkout in whatever view, unlike other_view, which
  // matches none.
  const tbs_uuid_t other_view = vobtest::uuid(41), none{};
  struct Case {
    const char *what;
    int checked_out_only;
    const tbs_uuid_t *view;
    int quiet;
    bool arrays;
    int want;  // 0 f.c and g.c, 1 f.c only, 2 nothing
  };
  const Case cases[] = {
      {"all", 0, nullptr, 0, true, 0},
      {"counts only, quiet", 0, nullptr, 1, false, 0},
      {"checked out, null uuid", 1, &none, 0, true, 1},
      {"checked out in vw", 1, &viewscene::kView, 0, true, 1},
      {"checked out in another view", 1, &other_view, 0, true, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = with_vob([&](Servers &s) {
      const World w = prepare(s);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      const Cset c = cset(s, o.h, w);
      CHILD_CHECK(c.ckout != 0);
      vob_ob_vobh_t *vobhs = nullptr;
      tbs_dbid_t *vers = nullptr;
      int32_t count = -1, unavailable = -1;
      CHILD_CHECK_EQ(vob_utl_get_change_set(o.h, c.activity, k.checked_out_only, k.view, k.quiet,
                                            k.arrays ? &vobhs : nullptr,
                                            k.arrays ? &vers : nullptr, &count, &unavailable),
                     0);
      CHILD_CHECK_EQ(count, k.want == 0 ? 2 : k.want == 1 ? 1 : 0);
      // The unreachable end is counted in every case, even where the checkout filter leaves no
      // version to return.
      CHILD_CHECK_EQ(unavailable, 1);
      // With a count of 0 the arrays must stay null even if the caller asked for them, as in the
      // "another view" case.
      if (k.arrays && count > 0) {
        CHILD_CHECK(vobhs[0] == o.h);
        CHILD_CHECK_EQ(vers[0], c.ckout);
        if (count > 1) CHILD_CHECK_EQ(vers[1], c.other);
      } else {
        CHILD_CHECK(vobhs == nullptr && vers == nullptr);
      }
      // The caller frees both arrays; in the cases that return none, this passes null.
      vob_utl_free_array(vobhs);
      vob_utl_free_array(vers);
      CHILD_CHECK_EQ(o.h->open_cursors, 0);
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Checks both ways: the message must appear when quiet is 0 and must be absent when it is 1.
    EXPECT_EQ(r.err.find(kUnavailable) != std::string::npos, k.quiet == 0) << r.err;
  }
}

TEST_F(ChangeSet, AProcessVobAnswersItsOwnChangeSets) {
  const auto r = with_vob([&](Servers &s) {
    home(s, 8, false, hlinkwtest::kProcessVob | hlinkwtest::kLightweight);
    const db_dbid_t act = seed(s, viewscene::kActivity, "fix");
    {
      auto g = s.db.lock();
      s.vob->sfm.activities[act].headline = "fix";
    }
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    // The project model's own (empty) change set answers, not the activity's hyperlinks.
    vob_ob_vobh_t *vobhs = nullptr;
    tbs_dbid_t *vers = nullptr;
    // Starting from -1 shows that the zeros expected below were written by the call.
    int32_t count = -1, unavailable = -1;
    CHILD_CHECK_EQ(vob_utl_get_change_set(o.h, act, 0, nullptr, 0, &vobhs, &vers, &count,
                                          &unavailable),
                   0);
    CHILD_CHECK_EQ(count, 0);
    CHILD_CHECK_EQ(unavailable, 0);
    CHILD_CHECK(vobhs == nullptr && vers == nullptr);
    // Null arrays are accepted in the counts-only case above, so here it is the activity id of 0
    // that is refused.
    CHILD_CHECK_EQ(vob_utl_get_change_set(o.h, 0, 0, nullptr, 0, nullptr, nullptr, &count,
                                          &unavailable),
                   TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(),
              ::testing::HasSubstr("Invalid input arguments to \"vob_utl_get_change_set\""));
}

}  // namespace utl_cset_v_test
}  // namespace
