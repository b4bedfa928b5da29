// Checkpoint differences over histories seeded in hostA's database stand-in: activities (or,
// from feature level 7 on, timelines and a component) whose timelines hold checkpoints and
// Foundation/Integration hyperlinks from earlier checkpoints of other activities.  Each
// checkpoint's change-set list gives its owner the count 10 x its number on the timeline, so
// a side's count of an activity tells which of its checkpoints the side reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hlink_w_fixture.h"
#include "testbed/vobdb/model_procdef.h"
#include "vob/activity/act.h"
#include "vob/viewutl/diffchkpnt.h"

namespace {
namespace diffchkpnt_test {

using vobtest::Servers;

constexpr vob_mtype_t kMtypeActivity = 28, kMtypeComponent = 35, kMtypeTimeline = 40,
                      kMtypeBaseline = 41;
constexpr char kContinuing[] =
    "Continuing but the checkpoint difference computation is not complete.\n";

// An event of a history: a checkpoint of `act`, or a hyperlink into `act` from checkpoint
// `from` (an index into the checkpoints made so far; -1 an end that cannot be reached).
struct Event {
  int act;
  bool link = false;
  int from = 0;
};

// A history: `acts` activities, the events in time order.
struct History {
  const char *what;
  int acts;
  std::vector<Event> events;
  int level = 6;
  bool component = false;  // level 7: activity 0 is a component
};

// What the seeded history is in the stand-in.
struct Seeded {
  std::vector<db_dbid_t> acts, chks;
  std::vector<int> chk_owner;  // per checkpoint its activity index
  std::vector<std::vector<vob_timeline_t>> timelines;
  std::vector<std::vector<int>> link_from;  // per activity, per position: source checkpoint or -2
};

// Differences as the test reads them: activity dbid -> {kind, count 0, count 1}.
using Diffs = std::map<tbs_dbid_t, std::vector<uint32_t>>;

class Diffchkpnt : public hlinkwtest::HlinkWriteTest {
 protected:
  static Seeded seed_history(Servers &s, const History &hy) {
    home(s, vob_feature_level_t(hy.level), false);
    Seeded d;
    const bool sfm = hy.level >= 7;
    for (int i = 0; i < hy.acts; ++i) {
      const vob_mtype_t m = !sfm ? kMtypeActivity : (hy.component && i == 0) ? kMtypeComponent
                                                                            : kMtypeTimeline;
      d.acts.push_back(object(s.db, s.vob, m, vobtest::oid(uint32_t(6000 + i)),
                              "act" + std::to_string(i)));
    }
    d.timelines.resize(size_t(hy.acts));
    d.link_from.resize(size_t(hy.acts));
    std::vector<int> made(size_t(hy.acts), 0);
    time_t t = 1000;
    uint32_t handle = 0;
    for (const Event &e : hy.events) {
      ++t;
      const db_dbid_t act = d.acts[size_t(e.act)];
      if (!e.link) {
        const uint32_t value = uint32_t(10 * ++made[size_t(e.act)]);
        db_dbid_t chk = 0;
        if (!sfm) {
          auto g = s.db.lock();
          vobdb::CheckpointRow row;
          row.activity = act;
          row.csets = {{act, value}};
          chk = vobdb::seed_checkpoint(*s.vob, "c" + std::to_string(d.chks.size()), row);
        } else {
          chk = object(s.db, s.vob, kMtypeBaseline, vobtest::oid(uint32_t(7000 + d.chks.size())));
          auto g = s.db.lock();
          vobdb::SfmRows::Baseline b;
          b.parent = act;
          b.parent_mtype = hy.component && e.act == 0 ? kMtypeComponent : kMtypeTimeline;
          b.cset = {{act, value}};
          s.vob->sfm.baselines[chk] = b;
          if (b.parent_mtype == kMtypeComponent) s.vob->sfm.components[act].push_back({t, chk});
        }
        d.chks.push_back(chk);
        d.chk_owner.push_back(e.act);
        d.timelines[size_t(e.act)].push_back({t, 3, chk});
        d.link_from[size_t(e.act)].push_back(-2);
        continue;
      }
      hlinktest::Arrow a;
      a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
      a.hlink = vobtest::oid(8000 + handle);
      a.from_obj = e.from < 0 ? vobtest::oid(999) : oid_of(s.db, s.vob, d.chks[size_t(e.from)]);
      a.to_obj = oid_of(s.db, s.vob, act);
      const db_dbid_t h = 50000 + handle++;
      arrow(s.db, s.vob, h, a);
      d.timelines[size_t(e.act)].push_back({t, e.from % 2 == 0 ? 1 : 2, h});
      d.link_from[size_t(e.act)].push_back(e.from);
    }
    auto g = s.db.lock();
    for (int i = 0; i < hy.acts; ++i) {
      const db_dbid_t act = d.acts[size_t(i)];
      if (!sfm) {
        vobdb::ActivityRows::Record r;
        r.users = {0};
        r.flags = ACT_FLAG_ISOLATED;
        r.modcnt = uint32_t(10 * made[size_t(i)] + 5);
        s.vob->activities.records[act] = r;
        s.vob->activities.timelines[act] = d.timelines[size_t(i)];
      } else if (!(hy.component && i == 0)) {
        s.vob->sfm.timelines[act].entries = d.timelines[size_t(i)];
      }
    }
    return d;
  }

  // What a side starting at checkpoint `c` sees: per activity index the highest count.
  static std::map<int, uint32_t> oracle(const Seeded &d, int c) {
    std::map<int, int> reached;  // activity -> highest position
    std::function<void(int)> visit = [&](int chk) {
      const int act = d.chk_owner[size_t(chk)];
      int pos = 0;
      while (d.timelines[size_t(act)][size_t(pos)].obj_dbid != d.chks[size_t(chk)]) ++pos;
      const auto it = reached.find(act);
      const int from = it == reached.end() ? 0 : it->second + 1;
      if (it != reached.end() && it->second >= pos) return;
      reached[act] = pos;
      for (int p = pos - 1; p >= from; --p)
        if (d.link_from[size_t(act)][size_t(p)] >= 0) visit(d.link_from[size_t(act)][size_t(p)]);
    };
    visit(c);
    std::map<int, uint32_t> counts;
    for (const auto &[act, pos] : reached) {
      int n = 0;
      for (int p = 0; p <= pos; ++p) n += d.link_from[size_t(act)][size_t(p)] == -2 ? 1 : 0;
      counts[act] = uint32_t(10 * n);
    }
    return counts;
  }

  static Diffs expected(const Seeded &d, int c0, int c1) {
    const auto a = oracle(d, c0), b = oracle(d, c1);
    std::set<int> acts;
    for (const auto &[k, v] : a) acts.insert(k);
    for (const auto &[k, v] : b) acts.insert(k);
    Diffs out;
    for (int act : acts) {
      const uint32_t x = a.count(act) ? a.at(act) : 0xFFFFFFFFu;
      const uint32_t y = b.count(act) ? b.at(act) : 0xFFFFFFFFu;
      if (x == y) continue;
      const uint32_t kind = x == 0xFFFFFFFFu ? 2 : y == 0xFFFFFFFFu ? 1 : x > y ? 3 : 4;
      out[d.acts[size_t(act)]] = {kind, x, y};
    }
    return out;
  }

  // Every difference of a handle, and the end of the walk.
  static bool drain(diffchkpnt_handle_t *h, Diffs *out, std::vector<tbs_dbid_t> *order,
                    int zero_is_absent = 0, int first_side_only = 0) {
    vob_ob_vobh_t vob = nullptr;
    tbs_dbid_t act = 0;
    int kind = 0;
    uint32_t c0 = 0, c1 = 0;
    tbs_status_t st = 0;
    while ((st = vob_diffchkpnt_next_diff(h, zero_is_absent, first_side_only, &vob, &act, &kind,
                                          &c0, &c1)) == 0) {
      (*out)[act] = {uint32_t(kind), c0, c1};
      if (order != nullptr) order->push_back(act);
    }
    return st == TBS_ST_NOT_FOUND;
  }

  static void method(int which) {
    unsetenv("QUILLON_DCP_TURBO");
    unsetenv("QUILLON_DCP_TURBO_NEW");
    if (which == 0) setenv("QUILLON_DCP_TURBO", "4", 1);
    if (which == 2) setenv("QUILLON_DCP_TURBO_NEW", "1", 1);
  }
};

// A foundation chain, a diamond, cross links, and a long chain walked deep.
std::vector<History> histories() {
  std::vector<History> out;
  out.push_back({"chain", 3,
                 {{0}, {0}, {1, true, 1}, {1}, {2, true, 2}, {2}, {0}, {1}, {2, true, 4}, {2}}});
  out.push_back({"diamond", 4,
                 {{0}, {1, true, 0}, {1}, {2, true, 0}, {2}, {3, true, 1}, {3, true, 2}, {3},
                  {0}, {1}, {2, true, 4}, {2}}});
  out.push_back({"cross", 3,
                 {{0}, {1}, {0, true, 1}, {0}, {1, true, 2}, {1}, {2, true, 3}, {2, true, 2},
                  {2}, {0}, {1, true, 4}, {1}}});
  // Checkpoint i belongs to activity i; activity i + 1 has a link from it.
  History deep{"deep chain", 40, {}};
  deep.events.push_back({0});
  for (int i = 1; i < 40; ++i) {
    deep.events.push_back({i, true, i - 1});
    deep.events.push_back({i});
  }
  out.push_back(deep);
  History l7 = out[1];
  l7.what = "diamond at level 7";
  l7.level = 7;
  out.push_back(l7);
  History comp{"component timeline", 3,
               {{0}, {1, true, 0}, {1}, {0}, {2, true, 2}, {2, true, 1}, {2}, {0}}, 7, true};
  out.push_back(comp);
  return out;
}

TEST_F(Diffchkpnt, TheThreeMethodsFindWhatTheHistoriesHold) {
  for (const History &hy : histories()) {
    SCOPED_TRACE(hy.what);
    const auto r = with_vob([&](Servers &s) {
      const Seeded d = seed_history(s, hy);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      const int last = int(d.chks.size()) - 1;
      // The last checkpoint with each earlier one (every eighth of a long history), both ways
      // round.
      const int step = last > 16 ? last / 8 : 1;
      for (int c = 0; c < last; c += step) {
        for (int way = 0; way < 2; ++way) {
          const int c0 = way == 0 ? last : c, c1 = way == 0 ? c : last;
          const Diffs want = expected(d, c0, c1);
          for (int m = 0; m < 3; ++m) {
            method(m);
            diffchkpnt_handle_t *h = nullptr;
            CHILD_CHECK_EQ(vob_diffchkpnt_diff(o.h, d.acts[size_t(d.chk_owner[size_t(c0)])],
                                               d.chks[size_t(c0)], o.h, nullptr, 0, -1, o.h,
                                               d.acts[size_t(d.chk_owner[size_t(c1)])],
                                               d.chks[size_t(c1)], o.h, nullptr, 0, -1, 0, &h),
                           0);
            Diffs got;
            CHILD_CHECK(drain(h, &got, nullptr));
            if (got != want)
              fprintf(stderr, "method %d, checkpoints %d and %d differ\n", m, c0, c1);
            CHILD_CHECK(got == want);
            int incomplete = -1;
            vob_diffchkpnt_is_incomplete(h, &incomplete);
            CHILD_CHECK_EQ(incomplete, 0);
            vob_diffchkpnt_termdiff(&h);
            CHILD_CHECK(h == nullptr);
          }
        }
      }
      CHILD_CHECK_EQ(o.h->tr_lvl, 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The chain history: c0 c1 on act0; act1 links c1, then c2; act2 links c2, then c3; c4 on
// act0, c5 on act1; act2 links c4 (position 2), then c6.  Records count 10 x checkpoints + 5.
History chain_history() { return histories()[0]; }

TEST_F(Diffchkpnt, SidesFromActivitiesListsAndLimits) {
  const auto r = with_vob([&](Servers &s) {
    const Seeded d = seed_history(s, chain_history());
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    const db_dbid_t a0 = d.acts[0], a1 = d.acts[1], a2 = d.acts[2];
    for (int m = 0; m < 3; ++m) {
      method(m);
      diffchkpnt_handle_t *h = nullptr;
      Diffs got;
      std::vector<tbs_dbid_t> order;
      // The same side twice walks nothing: only the caller's lists count.
      const vob_checkpoint_cset_list_t l1[] = {{a0, 3}}, l2[] = {{a0, 3}, {a1, 0}};
      CHILD_CHECK_EQ(vob_diffchkpnt_diff(o.h, a2, d.chks[6], o.h, l1, 1, -1, o.h, a2, d.chks[6],
                                         o.h, l2, 2, -1, 0, &h),
                     0);
      CHILD_CHECK(drain(h, &got, nullptr));
      CHILD_CHECK(got == (Diffs{{a1, {2, 0xFFFFFFFFu, 0}}}));
      got.clear();
      // A count of 0 against none is absent with zero_is_absent.
      CHILD_CHECK(drain(h, &got, nullptr, 1));
      CHILD_CHECK(got.empty());
      vob_diffchkpnt_termdiff(&h);
      // Side 0 empty: everything side 1 sees is kind 2, none with first_side_only; first-met
      // order, then 1002, then the walk starts again.
      CHILD_CHECK_EQ(vob_diffchkpnt_diff(o.h, 0, 0, o.h, nullptr, 0, -1, o.h, a2, d.chks[6], o.h,
                                         nullptr, 0, -1, 0, &h),
                     0);
      CHILD_CHECK(drain(h, &got, &order));
      CHILD_CHECK_EQ(got.size(), 3u);
      CHILD_CHECK(got[a2] == (std::vector<uint32_t>{2, 0xFFFFFFFFu, 20}));
      CHILD_CHECK(got[a0] == (std::vector<uint32_t>{2, 0xFFFFFFFFu, 30}));
      CHILD_CHECK(order.front() == a2);
      std::vector<tbs_dbid_t> again;
      got.clear();
      CHILD_CHECK(drain(h, &got, &again));
      CHILD_CHECK(again == order);
      got.clear();
      CHILD_CHECK(drain(h, &got, nullptr, 0, 1));
      CHILD_CHECK(got.empty());
      int32_t p0 = 0, p1 = 0;
      CHILD_CHECK_EQ(vob_diffchkpnt_timeline_indices(h, o.h, a0, &p0, &p1), 0);
      CHILD_CHECK(p0 == -1 && p1 == 2);
      CHILD_CHECK_EQ(vob_diffchkpnt_timeline_indices(h, o.h, 4242, &p0, &p1), 0);
      CHILD_CHECK(p0 == -1 && p1 == -1);
      vob_diffchkpnt_termdiff(&h);
      // The current state of act2 (its record's count 25) against c3, walking all of its
      // timeline or none of it: limit 0 reads the change set and follows no hyperlink.
      for (int32_t limit : {-1, 0}) {
        CHILD_CHECK_EQ(vob_diffchkpnt_diff(o.h, a2, VOB_DIFFCHKPNT_CURRENT, o.h, nullptr, 0, limit,
                                           o.h, a2, d.chks[3], o.h, nullptr, 0, -1, 0, &h),
                       0);
        got.clear();
        CHILD_CHECK(drain(h, &got, nullptr));
        CHILD_CHECK(got[a2] == (std::vector<uint32_t>{3, 25, 10}));
        // c3 reaches act1 at c2 (10) and act0 at c1 (20); all of act2's timeline reaches c4.
        if (limit < 0) {
          CHILD_CHECK(got[a0] == (std::vector<uint32_t>{3, 30, 20}));
          CHILD_CHECK(got.count(a1) == 0);
        } else {
          CHILD_CHECK(got[a0] == (std::vector<uint32_t>{2, 0xFFFFFFFFu, 20}));
          CHILD_CHECK(got[a1] == (std::vector<uint32_t>{2, 0xFFFFFFFFu, 10}));
        }
        CHILD_CHECK_EQ(vob_diffchkpnt_timeline_indices(h, o.h, a2, &p0, &p1), 0);
        CHILD_CHECK(p0 == 4 && p1 == 1);
        vob_diffchkpnt_termdiff(&h);
      }
      CHILD_CHECK(h == nullptr);
    }
    vob_diffchkpnt_termdiff(nullptr);
    CHILD_CHECK_EQ(o.h->tr_lvl, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Diffchkpnt, UnreachableEndsNotIsolatedAndOffTimeline) {
  // act1 links c0, then an end that cannot be reached, then c1.
  const History hy{"lost", 2, {{0}, {1, true, 0}, {1, true, -1}, {1}}};
  const auto r = with_vob([&](Servers &s) {
    const Seeded d = seed_history(s, hy);
    const db_dbid_t stray = object(s.db, s.vob, 33, vobtest::oid(6999), "stray");
    {
      auto g = s.db.lock();
      vobdb::CheckpointRow row;
      row.activity = d.acts[0];
      s.vob->process.checkpoints[stray] = row;
      s.vob->activities.records[d.acts[0]].flags = 0;
    }
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    for (int m = 0; m < 3; ++m) {
      method(m);
      diffchkpnt_handle_t *h = nullptr;
      CHILD_CHECK_EQ(vob_diffchkpnt_diff(o.h, d.acts[1], d.chks[1], o.h, nullptr, 0, -1, o.h, 0,
                                         0, o.h, nullptr, 0, -1, 0, &h),
                     0);
      int incomplete = 0;
      vob_diffchkpnt_is_incomplete(h, &incomplete);
      CHILD_CHECK_EQ(incomplete, 1);
      Diffs got;
      CHILD_CHECK(drain(h, &got, nullptr));
      CHILD_CHECK(got[d.acts[0]] == (std::vector<uint32_t>{1, 10, 0xFFFFFFFFu}));
      vob_diffchkpnt_termdiff(&h);
      // act0 is not isolated; `stray` names act0 but is not on its timeline.
      CHILD_CHECK_EQ(vob_diffchkpnt_diff(o.h, d.acts[0], VOB_DIFFCHKPNT_CURRENT, o.h, nullptr, 0,
                                         -1, o.h, 0, 0, o.h, nullptr, 0, -1, 0, &h),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(vob_diffchkpnt_diff(o.h, d.acts[0], stray, o.h, nullptr, 0, -1, o.h, 0, 0,
                                         o.h, nullptr, 0, -1, 0, &h),
                     TBS_ST_NOT_FOUND);
      CHILD_CHECK(h == nullptr);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "Warning: Unable to chase Foundation or Integration arc to checkpoint "
                         "which flows into \""));
  EXPECT_THAT(r.err, ::testing::HasSubstr(kContinuing));
  EXPECT_THAT(r.err, ::testing::HasSubstr("Error: Activity is not isolated: \""));
}

TEST_F(Diffchkpnt, ModesPrintTheirLinesAndTheSelfTestAgrees) {
  struct Case {
    const char *turbo, *fresh, *line;
  };
  const Case cases[] = {
      {"4", nullptr, "DCP: full mode.\n"},
      {"5", nullptr, "DCP: full time mode.\n"},
      {"3", nullptr, "DCP: turbo trace mode.\n"},
      {"9", nullptr, "DCP: turbo time mode.\n"},
      {nullptr, "1", "DCP: new turbo mode.\n"},
      {"2", nullptr, "full and turbo get same results\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.line);
    const auto r = with_vob([&](Servers &s) {
      const Seeded d = seed_history(s, histories()[1]);
      Open o = open(s);
      CHILD_CHECK(o.h != nullptr);
      method(1);
      if (k.turbo != nullptr) setenv("QUILLON_DCP_TURBO", k.turbo, 1);
      if (k.fresh != nullptr) setenv("QUILLON_DCP_TURBO_NEW", k.fresh, 1);
      diffchkpnt_handle_t *h = nullptr;
      const size_t last = d.chks.size() - 1;
      CHILD_CHECK_EQ(vob_diffchkpnt_diff(o.h, d.acts[size_t(d.chk_owner[last])], d.chks[last],
                                         o.h, nullptr, 0, -1, o.h, d.acts[0], d.chks[0], o.h,
                                         nullptr, 0, -1, 0, &h),
                     0);
      Diffs got;
      CHILD_CHECK(drain(h, &got, nullptr));
      CHILD_CHECK(got == expected(d, int(last), 0));
      vob_diffchkpnt_termdiff(&h);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::HasSubstr(k.line));
  }
}

}  // namespace diffchkpnt_test
}  // namespace
