// Work entries of views through the real client against the database stand-in:
// setting a user's work on activities (the view record, the entries, events,
// has-work flags and the logged entry), the refusals that leave nothing behind,
// unsetting with its one event a batch, the flag kept while another entry holds
// the activity, a replayed set, and the removal of a view's entries that keeps
// what another replica masters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "vob/activity/work.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace {
namespace work_w_test {

using actwtest::ActWriteTest;
using actwtest::World;
using hlinkwtest::record_at;
using namedwtest::Servers;
using namedwtest::Vob;
using ::testing::HasSubstr;

constexpr uint32_t kHasWork = 4;
const tbs_uuid_t kView = vobtest::uuid(50);

class WorkWrite : public ActWriteTest {
 protected:
  struct Work {
    db_dbid_t activity, user, view;
  };
  static std::vector<Work> work(Servers &s) {
    auto g = s.db.lock();
    std::vector<Work> out;
    for (const auto &[id, e] : s.vob->queries.work) out.push_back({e.activity, e.user, e.view});
    return out;
  }
  static db_dbid_t view_of(Servers &s, const tbs_uuid_t &uuid) {
    auto g = s.db.lock();
    for (const auto &[dbid, row] : s.vob->queries.views)
      if (tbs_uuid_eq(&row.uuid, &uuid)) return dbid;
    return 0;
  }
  static db_dbid_t view_of_locked(Servers &s, const tbs_uuid_t &uuid) {
    for (const auto &[dbid, row] : s.vob->queries.views)
      if (tbs_uuid_eq(&row.uuid, &uuid)) return dbid;
    return 0;
  }
  static bool has_work_flag(Servers &s, db_dbid_t activity) {
    return (record_of(s, activity).flags & kHasWork) != 0;
  }
  // The ops of `object`'s events.
  static std::vector<int32_t> event_ops(Servers &s, db_dbid_t object) {
    std::vector<int32_t> out;
    for (const auto &e : events_on(s, object)) out.push_back(e.op);
    return out;
  }
  static std::vector<db_dbid_t> last_entry_events(Servers &s) {
    auto g = s.db.lock();
    return s.vob->oplog.empty() ? std::vector<db_dbid_t>{} : s.vob->oplog.rbegin()->second.events;
  }
};

// The main path both ways: two activities get their entries, events with the
// comment naming the view, their has-work flags and one logged entry; unsetting
// one of them removes its entry, records an "unsetwork" event and clears its
// flag while the other keeps its own.
TEST_F(WorkWrite, SetThenUnsetOneActivity) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    const tbs_dbid_t both[] = {w.a, w.root};
    CHILD_CHECK_EQ(work_set_user(h, w.ann, "hostA", "/views/v.vws", &kView, 2, both, &ev, nullptr),
                   0);
    const db_dbid_t view = view_of(s, kView);
    CHILD_CHECK(view != 0);
    const auto made = work(s);
    CHILD_CHECK_EQ(made.size(), size_t(2));
    for (const Work &e : made) CHILD_CHECK(e.user == w.ann && e.view == view);
    CHILD_CHECK(has_work_flag(s, w.a) && has_work_flag(s, w.root));
    const auto on_a = events_on(s, w.a);
    CHILD_CHECK(!on_a.empty());
    if (!on_a.empty()) {
      CHILD_CHECK_EQ(on_a.back().kind, 6);
      CHILD_CHECK_EQ(on_a.back().op, 68);
      CHILD_CHECK_EQ(on_a.back().writer, w.ann);
      CHILD_CHECK_EQ(on_a.back().comment,
                     std::string("User \"ann\" in view \"hostA:/views/v.vws\"."));
    }
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      CHILD_CHECK_EQ(d.op, 68);
      const auto &p = d.u.setwork_v4;
      CHILD_CHECK_EQ(p.count, 2);
      CHILD_CHECK(tbs_uuid_eq(&p.view_uuid, &kView));
      CHILD_CHECK(std::string(p.view_host_pname_p) == "/views/v.vws");
      const tbs_oid_t a = oid(s, w.a), ann = oid(s, w.ann);
      CHILD_CHECK(p.count == 2 && tbs_oid_eq(&p.obj_oid[0], &a));
      CHILD_CHECK(tbs_oid_eq(&p.user_oid, &ann));
    }));

    const tbs_dbid_t one[] = {w.a};
    CHILD_CHECK_EQ(work_unset_user(h, w.ann, &kView, 1, one, &ev, nullptr), 0);
    const auto left = work(s);
    CHILD_CHECK(left.size() == 1 && left[0].activity == w.root);
    CHILD_CHECK(!has_work_flag(s, w.a));
    CHILD_CHECK(has_work_flag(s, w.root));
    CHILD_CHECK(event_ops(s, w.a) == (std::vector<int32_t>{68, 78}));
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{68, 121}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Count 0 makes the view record only, with an entry 68 of count 0 that lists
// the event dbid 0; the uuid form of the comment stands in without a host
// pathname.
TEST_F(WorkWrite, CountZeroAndUuidComment) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(
        work_set_user(h, w.ann, "hostA", "/views/v.vws", &kView, 0, nullptr, &ev, nullptr), 0);
    CHILD_CHECK(view_of(s, kView) != 0);
    CHILD_CHECK(work(s).empty());
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      CHILD_CHECK(d.op == 68 && d.u.setwork_v4.count == 0);
    }));
    CHILD_CHECK(last_entry_events(s) == (std::vector<db_dbid_t>{0}));
    const tbs_uuid_t other = vobtest::uuid(51);
    const tbs_dbid_t one[] = {w.a};
    CHILD_CHECK_EQ(work_set_user(h, w.ann, "hostA", "", &other, 1, one, &ev, nullptr), 0);
    const auto on_a = events_on(s, w.a);
    char text[64] = "";
    CHILD_CHECK(!on_a.empty() && on_a.back().comment == std::string("User \"ann\" in view uuid:") +
                                                            tbs_uuid_to_str(&other, text) + ".");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Refusals leave no entry, event, flag or logged entry behind, also when the
// last activity is the one that fails.
TEST_F(WorkWrite, RefusalsLeaveNothing) {
  enum Which { kTwice, kBusyUser, kLastInvalid };
  struct Case {
    const char *what;
    Which which;
    const char *said;
  };
  const Case cases[] = {
      {"the same activity twice", kTwice, "Duplicate user work item."},
      {"the user already works in the view", kBusyUser,
       "Set activity operation failed due to multiple concurrent attempts; "
       "please retry."},
      {"the last activity is waiting", kLastInvalid, "activity must be in active state"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      if (c.which == kBusyUser) {
        const tbs_dbid_t one[] = {w.root};
        CHILD_CHECK_EQ(work_set_user(h, w.ann, "hostA", "/v", &kView, 1, one, &ev, nullptr), 0);
      }
      const size_t before = work(s).size(), logged = ops(s).size();
      const tbs_dbid_t twice[] = {w.a, w.a};
      const tbs_dbid_t last_bad[] = {w.a, w.w};
      const tbs_dbid_t plain[] = {w.a};
      const tbs_dbid_t *list = c.which == kTwice         ? twice
                               : c.which == kLastInvalid ? last_bad
                                                         : plain;
      const int32_t n = c.which == kBusyUser ? 1 : 2;
      CHILD_CHECK_EQ(work_set_user(h, w.ann, "hostA", "/v", &kView, n, list, &ev, nullptr),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(work(s).size(), before);
      CHILD_CHECK(events_on(s, w.a).empty());
      CHILD_CHECK(!has_work_flag(s, w.a));
      CHILD_CHECK_EQ(ops(s).size(), logged);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
  }
}

// Unsetting: a view without a record removes nothing, records no event and
// still logs; an activity without an entry gets its one event and loses its
// flag, unless another user's entry still holds it.
TEST_F(WorkWrite, UnsetWithoutRecordOrEntry) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    const tbs_dbid_t one[] = {w.a};
    CHILD_CHECK_EQ(work_unset_user(h, w.ann, &kView, 1, one, &ev, nullptr), 0);
    CHILD_CHECK(events_on(s, w.a).empty());
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{121}));

    // ann's entries on a and root in kView, and bob's on root there too.
    const tbs_dbid_t both[] = {w.a, w.root};
    CHILD_CHECK_EQ(work_set_user(h, w.ann, "hostA", "/v", &kView, 2, both, &ev, nullptr), 0);
    {
      auto g = s.db.lock();
      s.vob->queries.work[990] = {w.root, w.bob, view_of_locked(s, kView)};
    }
    CHILD_CHECK_EQ(work_unset_user(h, w.ann, &kView, 2, both, &ev, nullptr), 0);
    CHILD_CHECK(!has_work_flag(s, w.a));
    CHILD_CHECK(has_work_flag(s, w.root));
    // Unset again: no entry is left, still one event on each.
    const size_t events = events_on(s, w.a).size();
    CHILD_CHECK_EQ(work_unset_user(h, w.ann, &kView, 1, one, &ev, nullptr), 0);
    CHILD_CHECK_EQ(events_on(s, w.a).size(), events + 1);
    CHILD_CHECK(work(s).size() == 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A received 68 makes the entries with an empty comment and stores the entry as
// it came; the level-2 traces print the uuid given and the record's stored
// values.
TEST_F(WorkWrite, ReplayedSetAndTraces) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_world(s, &w, Vob{}, 1, 0, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vob_oplog_data_t d{};
    d.op = 68;
    auto &p = d.u.setwork_v4;
    p.user_oid = oid(s, w.ann);
    p.view_uuid = kView;
    p.view_hostname_p = const_cast<char *>("hostB");
    p.view_host_pname_p = const_cast<char *>("/views/b.vws");
    tbs_oid_t acts[] = {oid(s, w.a)};
    p.count = 1;
    p.obj_oid = acts;
    objtest::Entry en = received(68, d, b_oid);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    imsg_set_trace_subsys("vob/work");
    imsg_set_trace_verbosity(2);
    CHILD_CHECK_EQ(work_set_user(h, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &en.ent), 0);
    imsg_set_trace_verbosity(0);
    const auto made = work(s);
    CHILD_CHECK(made.size() == 1 && made[0].activity == w.a && made[0].user == w.ann);
    const auto on_a = events_on(s, w.a);
    CHILD_CHECK(on_a.size() == 1 && on_a[0].comment.empty());
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{68}));
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  char text[64] = "";
  const std::string u = tbs_uuid_to_str(&kView, text);
  EXPECT_THAT(r.out + r.err, HasSubstr("view uuid in:  " + u));
  EXPECT_THAT(r.out + r.err, HasSubstr("view uuid out: " + u));
  EXPECT_THAT(r.out + r.err, HasSubstr("hn: hostB  hpn: /views/b.vws  New: 1"));
}

// Removing a view's entries with the check-master flag keeps those whose
// activity replica B masters; each removal logs its own unset of count 1 with
// no event, and in replay the log refuses it unless the VOB is being repaired.
TEST_F(WorkWrite, RemoveViewKeepsForeignEntries) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_world(s, &w, Vob{}, 1, 0, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    const tbs_dbid_t both[] = {w.a, w.root};
    CHILD_CHECK_EQ(work_set_user(h, w.ann, "hostA", "/v", &kView, 2, both, &ev, nullptr), 0);
    {
      auto g = s.db.lock();
      s.vob->modify(
          w.root, [&](vobdb::Object &o) { o.master = b; }, true);
    }
    h->vob_info_stale = 1;
    const db_dbid_t view = view_of(s, kView);
    const tbs_dbid_t local = wk_of(s, 21);
    const size_t logged = ops(s).size();
    int skipped = 7;
    CHILD_CHECK_EQ(work_rm_view(h, view, 1, local, &kView, &skipped), 0);
    CHILD_CHECK_EQ(skipped, 1);
    const auto left = work(s);
    CHILD_CHECK(left.size() == 1 && left[0].activity == w.root);
    CHILD_CHECK(!has_work_flag(s, w.a));
    CHILD_CHECK_EQ(ops(s).size(), logged + 1);
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      CHILD_CHECK(d.op == 121 && d.u.unsetwork_v4.count == 1);
    }));
    CHILD_CHECK(last_entry_events(s) == (std::vector<db_dbid_t>{0}));
    // Without the check the rest goes too, but not while replaying.
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    CHILD_CHECK_EQ(work_rm_view(h, view, 0, local, &kView, &skipped), TBS_ST_ERROR);
    CHILD_CHECK_EQ(work(s).size(), size_t(1));
    CHILD_CHECK_EQ(map_set_replay(h, 0, nullptr), 0);
    CHILD_CHECK_EQ(work_rm_view(h, view, 0, local, &kView, &skipped), 0);
    CHILD_CHECK(work(s).empty() && skipped == 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace work_w_test
}  // namespace
