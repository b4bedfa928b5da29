// The cross-VOB hyperlinks of a view's checkouts, between hostA's VOB and hostB's, made and
// removed through the real client: those that leave the VOB or are held in the other one are
// deleted in the VOB that holds them, same-VOB ones stay, a checkout another replica masters
// keeps its links, a holder this host cannot reach leaves only the version's half to clean, and
// a deletion that fails stops the clean-up with its status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "hlink_w_fixture.h"
#include "ks/imsg.h"
#include "tbs/tbs_status.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob_viewref_w.h"
#include "vob/session/map_db.h"

namespace {
namespace ob_viewref_xvob_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::Arrow;
using hlinkwtest::FarVob;
using hlinkwtest::record_at;
using vobtest::Servers;

constexpr vob_mtype_t kMtAttype = 15;
constexpr db_dbid_t kView = 900;

class ViewRefXvob : public hlinkwtest::HlinkWriteTest {
 protected:
  // hostA's VOB (replicated, local replica L, another replica B) with two checkouts in the
  // view: `mine` mastered here, `theirs` by B; an attribute type `a` beside them; hostB's VOB
  // with an attribute type `x`; a hyperlink type in each.
  struct Scene {
    db_dbid_t L = 0, B = 0, mine = 0, theirs = 0, a = 0, type = 0;
    db_dbid_t x = 0, far_type = 0;
    tbs_uuid_t view{};
  };
  Scene scene(Servers &s, FarVob &f, Hosts *hosts) {
    home(s);
    *hosts = serve(f);
    Scene sc;
    sc.view = vobtest::uuid(70);
    sc.type = hltype(s.db, s.vob, "Tested", 0, 20);
    sc.a = object(s.db, s.vob, kMtAttype, vobtest::oid(31), "a");
    sc.far_type = hltype(f.db, f.vob, "Tested", 0, 50);
    sc.x = object(f.db, f.vob, kMtAttype, vobtest::oid(51), "x");
    {
      auto g = s.db.lock();
      vobdb::Fixture fx(*s.vob);
      sc.L = *s.vob->wk(21);
      sc.B = fx.replica("B");
      const auto e = fx.element("f.c", 1);
      sc.mine = fx.version(e.main);
      sc.theirs = fx.version(e.main);
      s.vob->modify(sc.theirs, [&](vobdb::Object &o) { o.master = sc.B; }, true);
      s.vob->queries.views[kView] = {sc.view, "hostA", "/vws/v.vws"};
      s.vob->queries.ckouts[sc.mine] = kView;
      s.vob->queries.ckouts[sc.theirs] = kView;
    }
    master_all(s.db, s.vob);
    master_all(f.db, f.vob);
    return sc;
  }
  // Runs body(s, f, sc, h) in a child with both VOBs served, the scene set and h hostA's
  // handle.
  qltest::ChildResult in_scene(
      const std::function<int(Servers &, FarVob &, const Scene &, vobh_t)> &body) {
    return with_vob([&](Servers &s) {
      FarVob f;
      Hosts hosts;
      const Scene sc = scene(s, f, &hosts);
      CHILD_CHECK(hosts.ok());
      vobh_t h = register_a(s, 1, vobtest::kMount);
      CHILD_CHECK(h != nullptr);
      return body(s, f, sc, h);
    });
  }
  // The clean-up of the view's checkouts' links, with "vob/ob" and "vob/replica" traced at
  // level 1 or untraced; no transaction is left open on the handle.
  static tbs_status_t destroy(vobh_t h, const Scene &sc, const vob_event_info_t *ev,
                              bool traced) {
    imsg_set_trace_subsys(traced ? "vob/ob:vob/replica" : "");
    imsg_set_trace_verbosity(traced ? 1 : 0);
    const tbs_status_t st = ob_destroy_view_ckout_xvob_hlinks(h, &sc.view, ev, sc.L);
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return st;
  }
  // The hyperlinks `obj` of `vob` has arrows for.
  static size_t arrows_of(testbed::Vobdb &db, db_dbid_t obj) {
    auto g = db.lock();
    const auto it = db.reads().arrows.find(obj);
    return it == db.reads().arrows.end() ? 0 : it->second.size();
  }
};

// Links from and to a checked-out version: one to hostB (held here), one from hostB (held
// there), one inside this VOB; and one from the checkout another replica masters.
TEST_F(ViewRefXvob, CrossVobLinksOfTheCheckoutsGo) {
  struct Case {
    const char *what;
    bool fail;  // hostB refuses to delete its arrow
    tbs_status_t status;
  };
  const Case cases[] = {
      {"deleted", false, 0},
      {"hostB's deletion fails", true, TBS_ST_ERROR},
  };
  for (const Case &k : cases) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(k.what);
      SCOPED_TRACE(traced ? "traced" : "untraced");
      const auto r = in_scene([&](Servers &s, FarVob &f, const Scene &sc, vobh_t h) {
        vob_event_info_t ev = record_at(int32_t(time(nullptr)));
        tbs_dbid_t out = 0, in = 0, inside = 0, kept = 0;
        CHILD_CHECK_EQ(hlink_create(h, sc.mine, sc.type, nullptr, f.h, sc.x, sc.far_type, nullptr,
                                    0, 0, 0, 0, 0, 0, &ev, nullptr, &out),
                       0);
        CHILD_CHECK_EQ(hlink_create(f.h, sc.x, sc.far_type, nullptr, h, sc.mine, sc.type, nullptr,
                                    0, 0, 0, 0, 0, 0, &ev, nullptr, &in),
                       0);
        CHILD_CHECK_EQ(hlink_create(h, sc.mine, sc.type, nullptr, h, sc.a, sc.type, nullptr, 0, 0,
                                    0, 0, 0, 0, &ev, nullptr, &inside),
                       0);
        CHILD_CHECK_EQ(hlink_create(h, sc.theirs, sc.type, nullptr, f.h, sc.x, sc.far_type,
                                    nullptr, 0, 0, 0, 0, 0, 0, &ev, nullptr, &kept),
                       0);
        CHILD_CHECK_EQ(arrows_of(s.db, sc.mine), 3u);
        if (k.fail) f.db.inject_nth(148, 1, 1);
        CHILD_CHECK_EQ(destroy(h, sc, &ev, traced), k.status);
        CHILD_CHECK_EQ(map_db_trans_in_progress(f.h), 0);
        CHILD_CHECK(exists(s.db, s.vob, inside));
        CHILD_CHECK(exists(s.db, s.vob, kept));
        CHILD_CHECK_EQ(arrows_of(s.db, sc.theirs), 1u);
        if (k.fail) {
          // The last found goes first: the one hostB holds, whose deletion there failed.
          CHILD_CHECK(exists(s.db, s.vob, out));
          CHILD_CHECK(exists(f.db, f.vob, in));
        } else {
          CHILD_CHECK(!exists(s.db, s.vob, out));
          CHILD_CHECK(!exists(f.db, f.vob, in));
          CHILD_CHECK_EQ(arrows_of(s.db, sc.mine), 1u);
          CHILD_CHECK_EQ(arrows_of(f.db, sc.x), 1u);  // the link from the other checkout
        }
        (void)event_info_free(nullptr, &ev);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err << event_log();
      if (k.fail) {
        EXPECT_THAT(r.err, HasSubstr("Unable to remove cross-vob hyperlink, vob="));
      } else {
        EXPECT_THAT(r.err, Not(HasSubstr("Unable to remove cross-vob hyperlink")));
      }
    }
  }
}

// A hyperlink held in a VOB this host does not know: only the version's half can be cleaned,
// which the version's own arrow allows when its far end's VOB is known here, and refuses, the
// arrow kept, when that one is unknown too.
TEST_F(ViewRefXvob, UnknownHolderLeavesTheVersionsHalf) {
  struct Case {
    const char *what;
    bool far_end_known;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"far end in hostB's VOB", true, 0},
      {"far end unknown as well", false, TBS_ST_ERROR},
  };
  for (const Case &k : cases) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(k.what);
      SCOPED_TRACE(traced ? "traced" : "untraced");
      const auto r = in_scene([&](Servers &s, FarVob &f, const Scene &sc, vobh_t h) {
        const tbs_oid_t nowhere = vobtest::oid(777);
        Arrow a;
        a.type = sc.type;
        a.hlink_vob = nowhere;
        a.hlink = vobtest::oid(778);
        a.from_vob = k.far_end_known ? f.oid : nowhere;
        a.from_obj = k.far_end_known ? vobtest::oid(51) : vobtest::oid(779);
        a.to_vob = s.vob_oid;
        {
          auto g = s.db.lock();
          a.to_obj = s.vob->find(sc.mine)->oid;
        }
        arrow(s.db, s.vob, 4000, a, sc.mine, false);
        vob_event_info_t ev = record_at(int32_t(time(nullptr)));
        CHILD_CHECK_EQ(destroy(h, sc, &ev, traced), k.status);
        {
          auto g = s.db.lock();
          CHILD_CHECK_EQ(s.db.hlinks().find(s.vob, 4000) == nullptr, k.far_end_known);
        }
        (void)event_info_free(nullptr, &ev);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err << event_log();
      if (!k.far_end_known) {
        EXPECT_THAT(r.err, HasSubstr("Cannot delete a cross-VOB hyperlink"));
        EXPECT_THAT(r.err, HasSubstr("hlinkh=4000"));
      }
    }
  }
}

}  // namespace ob_viewref_xvob_test
}  // namespace
