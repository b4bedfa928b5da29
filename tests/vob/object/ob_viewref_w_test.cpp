// Removing a view's references from hostA's VOB: the transaction rule of both operations, and
// the derived-object reference counts a view leaves behind, lowered a batch at a time whether
// or not the VOB still knows the view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "tbs/tbs_status.h"
#include "vob/activity/procdef_w.h"
#include "vob/object/ob_viewref_w.h"
#include "vob/session/map_db.h"

namespace {
namespace ob_viewref_w_test {

using objtest::Servers;
using testing::HasSubstr;

class ViewRefs : public objtest::ObjTest {
 protected:
  static int32_t count_of(Servers &s, const tbs_oid_t &oid, const tbs_uuid_t &view) {
    auto g = s.db.lock();
    const auto it = s.vob->link_counts.find(vobdb::Vob::link_key(oid, view));
    return it == s.vob->link_counts.end() ? 0 : it->second;
  }
  static void seed_count(Servers &s, const tbs_oid_t &oid, const tbs_uuid_t &view, int32_t n) {
    auto g = s.db.lock();
    s.vob->link_counts[vobdb::Vob::link_key(oid, view)] = n;
  }
};

// Both operations refuse to run inside the caller's transaction and touch nothing.
TEST_F(ViewRefs, RefusedInsideATransaction) {
  struct Case {
    bool destroy;  // the hyperlink clean-up rather than the whole removal
    const char *logged;
  };
  const Case cases[] = {
      {false, "Can't perform operation \"ob_delete_view_refs\" while transaction in progress."},
      {true,
       "Can't perform operation \"ob_destroy_view_ckout_xvob_hlinks\" while transaction in "
       "progress."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.logged);
    const auto r = with_vob([&](Servers &s) {
      const tbs_uuid_t view = vobtest::uuid(40);
      seed_count(s, vobtest::oid(41), view, 2);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      objtest::Record ev;
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
      const size_t before = s.calls(205);
      const tbs_status_t st = k.destroy ? ob_destroy_view_ckout_xvob_hlinks(h, &view, &ev.info, 0)
                                        : ob_delete_view_refs(h, &view, &ev.info);
      CHILD_CHECK_EQ(st, TBS_ST_ERROR);
      CHILD_CHECK_EQ(s.calls(205), before);
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
      CHILD_CHECK_EQ(count_of(s, vobtest::oid(41), view), 2);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(event_log(), HasSubstr(k.logged));
  }
}

// The view's counts go, 32 pairs a fetch, whether the VOB knows the view or not; another
// view's counts stay.  Unknown to the VOB, nothing else of the view is asked for; known at
// a level that keeps work entries, the removal goes on past the checkouts and them.  A failing
// fetch changes nothing; a failing lowering undoes its batch and leaves no cursor open.
TEST_F(ViewRefs, ReferenceCountsLoweredInBatches) {
  enum Which { kUnknown, kKnown, kFetchFails, kLowerFails };
  struct Case {
    Which which;
    tbs_status_t status;
    size_t fetches;  // of the view's counts
  };
  const Case cases[] = {
      {kUnknown, 0, 2},
      {kKnown, TBS_ST_ERROR, 2},
      {kFetchFails, TBS_ST_ERROR, 1},
      {kLowerFails, TBS_ST_ERROR, 1},
  };
  constexpr int kPairs = 33;  // one more than a fetch holds
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << int(k.which));
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(traced ? "traced" : "untraced");
      const auto r = with_vob([&](Servers &s) {
        level_vob(s, 6);
        const tbs_uuid_t view = vobtest::uuid(50), other = vobtest::uuid(51);
        int32_t total = 0;
        for (int i = 0; i < kPairs; ++i) {
          const int32_t n = i == 0 ? 3 : 1;
          seed_count(s, vobtest::oid(100 + i), view, n);
          total += n;
        }
        seed_count(s, vobtest::oid(100), other, 2);
        if (k.which == kKnown) {
          auto g = s.db.lock();
          s.vob->queries.views[900] = {view, "hostA", "/views/v.vws"};
        }
        if (k.which == kFetchFails) s.db.inject_nth(205, 1, 3);
        // The third step of the first batch: the other two are undone with it.
        if (k.which == kLowerFails) s.db.inject_nth(100, 3, 3);
        vobh_t h = register_a(s);
        CHILD_CHECK(h != nullptr);
        if (traced) {
          imsg_set_trace_subsys("vob/ob:vob/replica");
          imsg_set_trace_verbosity(1);
        }
        objtest::Record ev;
        const size_t updates = s.calls(100), finds = s.calls(160);
        const tbs_status_t st = ob_delete_view_refs(h, &view, &ev.info);
        imsg_set_trace_verbosity(0);
        CHILD_CHECK_EQ(st, k.status);
        CHILD_CHECK_EQ(s.calls(205), k.fetches);
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
        CHILD_CHECK_EQ(count_of(s, vobtest::oid(100), other), 2);
        {
          auto g = s.db.lock();
          CHILD_CHECK_EQ(s.db.reads().open_scans(), 0u);
        }
        if (k.which == kFetchFails || k.which == kLowerFails) {
          CHILD_CHECK_EQ(s.calls(100) - updates, k.which == kLowerFails ? 3u : 0u);
          CHILD_CHECK_EQ(count_of(s, vobtest::oid(100), view), 3);
          CHILD_CHECK_EQ(count_of(s, vobtest::oid(101), view), 1);
          return 0;
        }
        CHILD_CHECK_EQ(s.calls(100) - updates, size_t(total));
        // Each lowering is one step of -1, inside a write transaction of the derived-object
        // area.
        std::vector<std::pair<int32_t, int32_t>> starts;  // (area, intent) of each transaction
        s.db.each_request<322>(
            [&](const auto &over) { starts.emplace_back(over.area, over.intent); });
        std::vector<int32_t> steps;
        s.db.each_request<100>([&](const auto &over) { steps.push_back(over.link_count); });
        CHILD_CHECK(steps == std::vector<int32_t>(size_t(total), -1));
        size_t started = 0;
        for (const testbed::Request &q : s.db.server().requests()) {
          if (q.proc == 322) ++started;
          if (q.proc != 100) continue;
          CHILD_CHECK(started > 0 && started <= starts.size());
          const auto [area, intent] = starts[started - 1];
          CHILD_CHECK_EQ(area, int32_t(MAP_DB_AREA_DO_REFS));
          CHILD_CHECK_EQ(intent, int32_t(MAP_DB_INTENT_WRITE));
        }
        for (int i = 0; i < kPairs; ++i) CHILD_CHECK_EQ(count_of(s, vobtest::oid(100 + i), view), 0);
        // A view the VOB does not know is looked for once, and nothing else of it is asked:
        // not its checkouts either.
        CHILD_CHECK_EQ(s.calls(160) - finds == 1, k.which == kUnknown);
        CHILD_CHECK_EQ(s.calls(68) == 0, k.which == kUnknown);
        // A known view goes on past its work entries to its derived objects.
        CHILD_CHECK_EQ(s.calls(204) > 0, k.which == kKnown);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
      if (k.which == kKnown) {
        EXPECT_THAT(r.err, HasSubstr("Some view references are still left in the VOB."));
      }
    }
  }
}

// From feature level 7, outside a process VOB, a known view goes on to its derived objects and
// configuration records; a view object the model keeps afterwards is reported as left.
TEST_F(ViewRefs, KnownViewAtLevelSeven) {
  struct Case {
    int dos;  // derived objects whose data the view holds
    const char *printed;
  };
  const Case cases[] = {
      // Nothing was kept for another replica: the view object left is a failure, also once
      // the view's derived objects are deleted.
      {0, "Error: Some view references are still left in the VOB.\n"},
      {1, "Error: Some view references are still left in the VOB.\n"},
      // More than a fetch holds: the walk stops with its cursor open, and closes it.
      {33, "Error: Some view references are still left in the VOB.\n"},
  };
  for (const Case &k : cases) {
    for (const bool traced : {false, true}) {
      SCOPED_TRACE(testing::Message() << k.dos << " derived objects");
      SCOPED_TRACE(traced ? "traced" : "untraced");
      const auto r = with_vob([&](Servers &s) {
        level_vob(s, 7);
        const tbs_uuid_t view = vobtest::uuid(60);
        std::vector<db_dbid_t> dos;
        {
          auto g = s.db.lock();
          s.vob->queries.views[901] = {view, "hostA", "/views/w.vws"};
          vobdb::Fixture f(*s.vob);
          for (int i = 0; i < k.dos; ++i) {
            vobdb::Object o;
            o.mtype = 9;
            o.name = "d" + std::to_string(i);
            dos.push_back(f.object(o));
            s.vob->do_records[dos.back()] = {false, 901, 0, 0};
          }
        }
        vobh_t h = register_a(s);
        CHILD_CHECK(h != nullptr);
        objtest::Record ev;
        imsg_set_trace_subsys(traced ? "vob/ob:vob/replica" : "");
        imsg_set_trace_verbosity(traced ? 1 : 0);
        const tbs_status_t st = ob_delete_view_refs(h, &view, &ev.info);
        imsg_set_trace_verbosity(0);
        CHILD_CHECK_EQ(st, TBS_ST_ERROR);
        CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
        CHILD_CHECK(s.calls(204) >= 1);
        // The stranded records are swept once the view's derived objects are gone.
        CHILD_CHECK(s.calls(218) > 0);
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.db.reads().open_scans(), 0u);
        for (db_dbid_t d : dos) CHILD_CHECK(s.vob->find(d) == nullptr);
        return 0;
      });
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_THAT(r.err, HasSubstr(k.printed));
    }
  }
}

// In a process VOB from feature level 7 the view's current activity is unset and its stream
// association removed before its derived objects; the view object goes with the last of them,
// so nothing is left.
TEST_F(ViewRefs, ProcessVobLosesTheViewsAssociations) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 7, 0x20000u);
    const tbs_uuid_t view = vobtest::uuid(61);
    db_dbid_t activity = 0, stream = 0;
    {
      auto g = s.db.lock();
      s.vob->queries.views[902] = {view, "hostA", "/views/p.vws"};
      vobdb::Fixture f(*s.vob);
      vobdb::Object o;
      o.mtype = 38;
      o.name = "act1";
      activity = f.object(o);
      o.mtype = 39;
      o.name = "str1";
      stream = f.object(o);
      s.vob->sfm.activities[activity].view = 902;
      s.vob->sfm.streams[stream].views = {902};
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    objtest::Record ev;
    CHILD_CHECK_EQ(ob_delete_view_refs(h, &view, &ev.info), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK_EQ(s.calls(442), size_t(1));
    CHILD_CHECK_EQ(s.calls(404), size_t(1));
    auto g = s.db.lock();
    CHILD_CHECK_EQ(s.vob->sfm.activities[activity].view, db_dbid_t(0));
    CHILD_CHECK(s.vob->sfm.streams[stream].views.empty());
    CHILD_CHECK_EQ(s.vob->queries.views.count(902), size_t(0));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Dropping a version's process definition: no version is refused; outside a process VOB there
// is nothing to drop; in a process VOB a version without a definition answers 1002.
TEST_F(ViewRefs, ProcessDefinitionOfAVersion) {
  struct Case {
    bool process_vob;
    tbs_dbid_t version;
    tbs_status_t status;
  };
  const Case cases[] = {
      {false, 0, TBS_ST_EINVAL},
      {false, 77, 0},
      {true, 77, TBS_ST_NOT_FOUND},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.process_vob << " " << k.version);
    const auto r = with_vob([&](Servers &s) {
      level_vob(s, 7, k.process_vob ? 0x20000u : 0u);
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      CHILD_CHECK_EQ(procdef_disassoc_with_ver(h, k.version), k.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

}  // namespace ob_viewref_w_test
}  // namespace
