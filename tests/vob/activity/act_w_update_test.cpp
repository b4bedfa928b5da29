// Activity updates through the real client against the database stand-in: the planned-date
// rules, the defaults of an empty role or user list, the argument rules, the role-map checks,
// the event text and entry, the local config-spec update, and replay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "ks/date.h"
#include "vob/session/utl_enum.h"

namespace {
namespace act_w_update_test {

using actwtest::ActWriteTest;
using actwtest::kRole;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;
using ::testing::Not;

// The arguments of one update, each absent unless a case sets it.
struct Args {
  vob_act_update_t mask = 0;
  const char *title = nullptr;
  tbs_dbid_t role = 0;
  std::vector<tbs_dbid_t> users;
  tbs_dbid_t map_role = 0;
  std::vector<tbs_dbid_t> members;
  tbs_dbid_t unmap_role = 0;
  uint32_t effort = 0;
  time_t start = 0, end = 0;
  uint32_t actual = 0;
  vob_sched_priority_t priority = 0;
  const char *config_spec = nullptr;
  const char *view = nullptr;
  int log = 1;
};

class ActUpdate : public ActWriteTest {
 protected:
  static tbs_status_t update(vobh_t h, tbs_dbid_t activity, const Args &a,
                             const vob_event_info_t *ev) {
    return act_update(h, activity, a.mask, a.title, a.role, a.users.data(),
                      int32_t(a.users.size()), a.map_role, a.members.data(),
                      int32_t(a.members.size()), a.unmap_role, a.effort, a.start, a.end, a.actual,
                      a.priority, a.config_spec, a.view, ev, nullptr, a.log);
  }
  // The planned dates of `activity` set as given.
  static void dates(Servers &s, tbs_dbid_t activity, time_t start, time_t end) {
    auto g = s.db.lock();
    s.vob->activities.records[activity].planned_start = start;
    s.vob->activities.records[activity].planned_end = end;
  }
};

// The planned dates: a start after the stored end alone is refused; with a new end only the
// end is tested, against the new start; equal dates and a zero end pass.
TEST_F(ActUpdate, PlannedDates) {
  struct Case {
    const char *what;
    vob_act_update_t mask;
    time_t stored_end, start, end;
    tbs_status_t status;
    const char *message;
  };
  const char *kStart = "Planned start date must precede planned end date.\n";
  const char *kEnd = "Planned end date must be later than planned start date.\n";
  const Case cases[] = {
      {"start after the stored end", 0x20, 200, 300, 0, TBS_ST_ERROR, kStart},
      {"start equal to the stored end", 0x20, 200, 200, 0, 0, nullptr},
      {"start with no stored end", 0x20, 0, 9000, 0, 0, nullptr},
      {"both, the new end before the new start", 0x60, 200, 300, 250, TBS_ST_ERROR, kEnd},
      {"both, the new end after the stored one", 0x60, 200, 300, 400, 0, nullptr},
      {"end before the stored start", 0x40, 200, 0, 50, TBS_ST_ERROR, kEnd},
      {"a zero end", 0x40, 200, 0, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      dates(s, w.a, 100, c.stored_end);
      vob_event_info_t ev = record_at(5000);
      Args a;
      a.mask = c.mask;
      a.start = c.start;
      a.end = c.end;
      CHILD_CHECK_EQ(update(h, w.a, a, &ev), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto rec = record_of(s, w.a);
      if (c.status != 0) {
        CHILD_CHECK(rec.planned_start == 100 && rec.planned_end == c.stored_end);
        CHILD_CHECK(events_on(s, w.a).empty() && ops(s).empty());
      } else {
        CHILD_CHECK_EQ(rec.planned_start, (c.mask & 0x20) != 0 ? c.start : 100);
        CHILD_CHECK_EQ(rec.planned_end, (c.mask & 0x40) != 0 ? c.end : c.stored_end);
        CHILD_CHECK(ops(s) == std::vector<int32_t>{98});
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    if (c.message == kEnd) {
      EXPECT_THAT(r.err, Not(HasSubstr(kStart)));
    }
  }
}

// An empty user list stores [NoUser], no role NoRole; only the named fields change.
TEST_F(ActUpdate, EmptyRoleAndUsers) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    const auto before = record_of(s, w.w);
    Args a;
    a.mask = 0x8 | 0x4;
    CHILD_CHECK_EQ(update(h, w.w, a, &ev), 0);
    const auto rec = record_of(s, w.w);
    CHILD_CHECK(rec.users == std::vector<db_dbid_t>{w.no_user});
    CHILD_CHECK_EQ(rec.role, w.no_role);
    CHILD_CHECK(rec.title == before.title && rec.state == before.state &&
                rec.planned_start == before.planned_start);
    const auto events = events_on(s, w.w);
    CHILD_CHECK_EQ(events.size(), 1u);
    CHILD_CHECK(events[0].kind == 6 && events[0].op == 63);
    // The event keeps the text without its last line end.
    CHILD_CHECK_EQ(events[0].comment.rfind("Updated assigned_role to \"NoRole\".\n"
                                           "Updated assigned_users to \"NoUser\".",
                                           0),
                   0u);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A bit and its argument disagreeing, or a null list entry, is refused before anything is
// asked.
TEST_F(ActUpdate, Arguments) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    std::vector<Args> bad(13);
    bad[0].mask = 0x1;                                  // no title
    bad[1].title = "t";                                 // a title without its bit
    bad[2].role = w.dev;                                // a role without 0x4
    bad[3].users = {w.ann};                             // users without 0x8
    bad[4].mask = 0x400;                                // no role to map
    bad[5].map_role = w.dev;                            // a role to map without 0x400
    bad[6].members = {w.ann};                           // members without 0x400
    bad[7].unmap_role = w.dev;                          // a role to unmap without 0x800
    bad[8].mask = 0x80;                                 // no config spec
    bad[9].config_spec = "element * /main/LATEST";      // a config spec without 0x80
    bad[10].mask = 0x2000;                              // no view
    bad[11].mask = 0x8;                                 // a null user
    bad[11].users = {w.ann, 0};
    bad[12].mask = 0x400;                               // a null member
    bad[12].map_role = w.dev;
    bad[12].members = {0};
    const size_t asked = s.db.server().requests().size();
    for (size_t i = 0; i < bad.size(); ++i) {
      const tbs_status_t got = update(h, w.a, bad[i], &ev);
      CHILD_CHECK_EQ(std::to_string(i) + ": " + std::to_string(got), std::to_string(i) + ": 1072");
    }
    CHILD_CHECK_EQ(act_update(h, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0,
                              nullptr, nullptr, &ev, nullptr, 1),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(s.db.server().requests().size(), asked);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"act_update\""));
}

// Role maps: cycles direct and through another role's map, a member role that is defined
// nowhere, predefined roles as member or as the mapped role, an unmapping without entry; a
// map set and removed with its event texts.
TEST_F(ActUpdate, RoleMaps) {
  enum Op { kSet, kRemove };
  struct Case {
    const char *what;
    Op op;
    int role;                  // index below
    std::vector<int> members;  // indexes: 0 r1, 1 r2, 2 r3, 3 NoRole, 4 ann, 5 bob
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"a role in its own map", kSet, 0, {0}, TBS_ST_ERROR,
       "Role map would create a cycle. The role map for \"r1\" contains the role \"r1\".\n"},
      {"back through another map", kSet, 0, {1}, TBS_ST_ERROR,
       "Role map would create a cycle. The role map for \"r2\" contains the role \"r1\".\n"},
      {"a member role defined nowhere", kSet, 0, {2}, TBS_ST_ERROR,
       "Role \"r3\" isn't defined.\n"},
      {"a predefined member", kSet, 0, {3}, TBS_ST_ERROR,
       "Role maps cannot include predefined roles \"NoRole\".\n"},
      {"a map for a predefined role", kSet, 3, {4}, TBS_ST_ERROR,
       "Predefined roles \"NoRole\" can't have rolemaps.\n"},
      {"unmapping a role without entry", kRemove, 0, {}, TBS_ST_ERROR,
       "Unable to delete role map entry; activity \"a\" has no mapping for role \"r1\".\n"},
      {"users", kSet, 0, {4, 5}, 0, nullptr},
      {"removing a map", kRemove, 1, {}, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t r1 = make(s, kRole, "r1"), r2 = make(s, kRole, "r2"),
                      r3 = make(s, kRole, "r3");
      {
        auto g = s.db.lock();
        s.vob->activities.role_maps[w.a][r2] = {{r1}, {}};
      }
      master_all(s.db, s.vob);
      const db_dbid_t ids[] = {r1, r2, r3, w.no_role, w.ann, w.bob};
      vob_event_info_t ev = record_at(5000);
      Args a;
      if (c.op == kSet) {
        a.mask = 0x400;
        a.map_role = ids[c.role];
        for (int m : c.members) a.members.push_back(ids[m]);
      } else {
        a.mask = 0x800;
        a.unmap_role = ids[c.role];
      }
      const auto maps_before = [&] {
        auto g = s.db.lock();
        return s.vob->activities.role_maps[w.a].size();
      }();
      CHILD_CHECK_EQ(update(h, w.a, a, &ev), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      auto g = s.db.lock();
      auto &map = s.vob->activities.role_maps[w.a];
      if (c.status != 0) {
        CHILD_CHECK_EQ(map.size(), maps_before);
      } else if (c.op == kSet) {
        CHILD_CHECK(map[r1].entries == (std::vector<db_dbid_t>{w.ann, w.bob}));
      } else {
        CHILD_CHECK_EQ(map.count(r2), 0u);
      }
      g.unlock();
      if (c.status == 0) {
        const auto events = events_on(s, w.a);
        CHILD_CHECK_EQ(events.size(), 1u);
        const std::string said =
            c.op == kSet ? "Updated Role map r1." : "Removed role map r2.";
        CHILD_CHECK_EQ(events[0].comment.rfind(said, 0), 0u);
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// The event text of several fields in the bits' order, the entry of kind 98 with its config
// spec empty, and the config-spec update of the log flag 0, which writes no entry.
TEST_F(ActUpdate, EventTextAndEntry) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    dates(s, w.a, 100, 0);
    vob_event_info_t ev = record_at(5000);
    Args a;
    a.mask = 0x1 | 0x10 | 0x20 | 0x80 | 0x1000 | 0x2000 | 0x4000;
    a.title = "New title";
    a.effort = 57600;
    a.start = 86400 * 400;
    a.actual = 14400;
    a.config_spec = "element * /main/LATEST";
    a.view = "%USER%_view";
    a.priority = 2;
    CHILD_CHECK_EQ(update(h, w.a, a, &ev), 0);
    const auto rec = record_of(s, w.a);
    CHILD_CHECK(rec.title == "New title" && rec.planned_effort == 57600 &&
                rec.actual_effort == 14400 && rec.view == "%USER%_view" && rec.priority == 2);
    CHILD_CHECK_EQ(rec.config_spec, std::string("element * /main/LATEST"));
    const std::string want =
        std::string("Updated title to \"New title\".\n") + "Updated planned_effort to 2.00.\n" +
        "Updated planned_start to \"" + date_fmt_token_date_time(86400 * 400) + "\".\n" +
        "Updated config_spec.\n" + "Updated actual_effort to 0.50.\n" +
        "Updated view to \"%USER%_view\".\n" + "Updated priority to \"" +
        utl_sched_priority_to_str(2) + "\".";
    const auto events = events_on(s, w.a);
    CHILD_CHECK_EQ(events.size(), 1u);
    CHILD_CHECK_EQ(events[0].comment.substr(0, want.size()), want);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{98});
    std::string spec = "x", title;
    uint32_t mask = 0;
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      spec = d.u.modactivity_v4.config_spec_p != nullptr ? d.u.modactivity_v4.config_spec_p : "?";
      title = d.u.modactivity_v4.title_p;
      mask = d.u.modactivity_v4.update;
    }));
    CHILD_CHECK(spec.empty() && title == "New title" && mask == a.mask);
    Args local;
    local.mask = 0x80;
    local.config_spec = "element * /main/0";
    local.log = 0;
    CHILD_CHECK_EQ(update(h, w.a, local, &ev), 0);
    CHILD_CHECK_EQ(record_of(s, w.a).config_spec, std::string("element * /main/0"));
    CHILD_CHECK(ops(s) == std::vector<int32_t>{98});
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Replay: the fields of the entry with an empty event text, users this replica lacks left out;
// an unknown activity is 1028.
TEST_F(ActUpdate, Replay) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_world(s, &w, Vob{}, 1, 0, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 98;
    auto &p = d.u.modactivity_v4;
    const tbs_oid_t users[] = {vobtest::oid(8080), oid(s, w.ann)};
    p.activity_oid = oid(s, w.a);
    p.update = 0x1 | 0x8 | 0x80;
    p.title_p = const_cast<char *>("from B");
    p.count = 2;
    p.user_oid = const_cast<tbs_oid_t *>(users);
    p.config_spec_p = const_cast<char *>("");
    objtest::Entry en = received(98, d, b_oid);
    CHILD_CHECK_EQ(act_update(h, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0,
                              nullptr, nullptr, nullptr, &en.ent, 1),
                   0);
    const auto rec = record_of(s, w.a);
    CHILD_CHECK(rec.title == "from B" && rec.users == std::vector<db_dbid_t>{w.ann});
    CHILD_CHECK(rec.config_spec.empty());
    const auto events = events_on(s, w.a);
    CHILD_CHECK(events.size() == 1 && events[0].comment.find("Updated") == std::string::npos);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{98});
    p.activity_oid = vobtest::oid(8081);
    objtest::Entry lost = received(98, d, b_oid);
    CHILD_CHECK_EQ(act_update(h, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0,
                              nullptr, nullptr, nullptr, &lost.ent, 1),
                   TBS_ST_REPLAY_MISSING_INPUT);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{98});
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace act_w_update_test
}  // namespace
