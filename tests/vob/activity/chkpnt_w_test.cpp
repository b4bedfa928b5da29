// Checkpoint writes through the real client against the database stand-in: the generated name
// at a fixed moment and its clash, the name's room, the payload form each feature level logs
// and the forms a replay refuses, the list's activities, the isolated activity, the update and
// the deletion with and without an entry, and a rename that generates the name anew.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "nt/unixemu.h"
#include "vob/activity/chkpnt.h"
#include "vob/activity/chkpnt_w.h"
#include "vob/object/obj_w.h"

namespace {
namespace chkpnt_w_test {

using actwtest::ActWriteTest;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;

constexpr vob_mtype_t kActivity = 28, kCheckpoint = 33;
constexpr uint32_t kIsolated = 0x10;
// 14:05:09 on 3 February 2009 in the zone the tests set (UTC).
constexpr int64_t kMoment = 1233669909;
// A child's answer when the clock passed a second between its two readings.
constexpr int kSecondPassed = 77;

class ChkpntWrite : public ActWriteTest {
 protected:
  // The world in a process VOB per `how`, with the activity fix_login, isolated unless told.
  vobh_t setup(Servers &s, World *w, db_dbid_t *activity, const Vob &how = Vob{},
               bool isolated = true, db_dbid_t *other = nullptr, tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open_world(s, w, how, 1, 0, other, other_oid);
    if (h == nullptr) return nullptr;
    *activity = make(s, kActivity, "fix_login", w->task);
    {
      auto g = s.db.lock();
      auto &r = s.vob->activities.records[*activity];
      r.title = "fix_login";
      r.state = w->active;
      r.flags = isolated ? kIsolated : 0;
    }
    master_all(s.db, s.vob);
    return h;
  }
  static std::vector<vob_timeline_t> timeline_of(Servers &s, db_dbid_t activity) {
    auto g = s.db.lock();
    const auto it = s.vob->activities.timelines.find(activity);
    return it != s.vob->activities.timelines.end() ? it->second : std::vector<vob_timeline_t>{};
  }
  static bool has_row(Servers &s, db_dbid_t checkpoint) {
    auto g = s.db.lock();
    return s.vob->process.checkpoints.count(checkpoint) != 0;
  }
  static vobdb::CheckpointRow row_of(Servers &s, db_dbid_t checkpoint) {
    auto g = s.db.lock();
    const auto it = s.vob->process.checkpoints.find(checkpoint);
    return it != s.vob->process.checkpoints.end() ? it->second : vobdb::CheckpointRow{};
  }
  tbs_status_t create(vobh_t h, const char *name, db_dbid_t activity, tbs_dbid_t *made,
                      int32_t index = -1, const vob_event_info_t *ev = nullptr) {
    return chkpnt_create(h, name, "title", activity, 3, "element * LATEST", 0, nullptr, index,
                         0, nullptr, ev, nullptr, made);
  }
};

// With no name: the activity's name, ".chkpt." and the local moment; a second in the same
// second clashes and gets ".1".  A rename without a name generates from the activity too.
TEST_F(ChkpntWrite, GeneratedNames) {
  qltest::ChildResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = with_vob([&](Servers &s) {
      CHILD_CHECK_EQ(setenv("TZ", "UTC0", 1), 0);
      tzset();
      World w;
      db_dbid_t a = 0;
      vobh_t h = setup(s, &w, &a);
      CHILD_CHECK(h != nullptr);
      clock_offset(int(kMoment - int64_t(::time(nullptr))));
      vob_event_info_t ev = record_at(5000);
      const int64_t before = unix_nt_time(nullptr);
      tbs_dbid_t first = 0, second = 0;
      CHILD_CHECK_EQ(create(h, nullptr, a, &first, -1, &ev), 0);
      CHILD_CHECK_EQ(create(h, "", a, &second, -1, &ev), 0);
      const int64_t after = unix_nt_time(nullptr);
      if (before != after || before != kMoment) return kSecondPassed;
      CHILD_CHECK_EQ(find(s, first)->name, std::string("fix_login.chkpt.090203.140509"));
      CHILD_CHECK_EQ(find(s, second)->name, std::string("fix_login.chkpt.090203.140509.1"));
      CHILD_CHECK_EQ(find(s, first)->mtype, kCheckpoint);
      // The rename: from the checkpoint's activity, not from the checkpoint.
      tbs_dbid_t named = 0;
      CHILD_CHECK_EQ(create(h, "cp", a, &named, -1, &ev), 0);
      char made[256] = "";
      CHILD_CHECK_EQ(obj_set_name(h, named, nullptr, 1, &ev, nullptr, 1, 1, 0, sizeof made, made),
                     0);
      CHILD_CHECK_EQ(find(s, named)->name.rfind("fix_login.chkpt.", 0), 0u);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    if (r.status != kSecondPassed) break;
  }
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

// A requested name of 255 characters is taken; one of 256 is refused with nothing made.  A
// default name that cannot be expanded is plain output and 1001.
TEST_F(ChkpntWrite, NameRoomAndExpansion) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t a = 0;
    vobh_t h = setup(s, &w, &a);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t made = 0;
    const std::string fits(255, 'n'), over(256, 'o');
    CHILD_CHECK_EQ(create(h, fits.c_str(), a, &made, -1, &ev), 0);
    CHILD_CHECK_EQ(find(s, made)->name, fits);
    made = 5;
    CHILD_CHECK_EQ(create(h, over.c_str(), a, &made, -1, &ev), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(made, 0u);
    CHILD_CHECK_EQ(of_kind(s, kCheckpoint).size(), 1u);
    char name[256] = "";
    CHILD_CHECK_EQ(chkpnt_gen_name(h, 98765, sizeof name, name), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
  EXPECT_THAT(r.out, HasSubstr("Trouble generating name from format \"%n.chkpt.%Nd\".\n"));
}

// The form each feature level logs, the index that needs level 4, and where the checkpoint
// stands in the timeline.
TEST_F(ChkpntWrite, FormsByFeatureLevel) {
  struct Case {
    vob_feature_level_t level;
    int32_t index;
    tbs_status_t status;
    int32_t logged;  // 0: nothing
  };
  const Case cases[] = {
      {8, -1, 0, 174}, {5, 0, 0, 174}, {4, 0, 0, 167}, {3, -1, 0, 157},
      {3, 0, TBS_ST_FEATURE_LEVEL_TOO_LOW, 0}, {1, -1, 0, 110},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " index " << c.index);
    const auto r = with_vob([&](Servers &s) {
      World w;
      db_dbid_t a = 0;
      Vob how;
      how.level = c.level;
      vobh_t h = setup(s, &w, &a, how);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t other = make(s, 10, "hl");
      {
        auto g = s.db.lock();
        s.vob->activities.timelines[a] = {{1, 2, other}};
      }
      vob_event_info_t ev = record_at(5000);
      const vob_checkpoint_cset_list_t list[] = {{w.w, 4}};
      tbs_dbid_t made = 0;
      CHILD_CHECK_EQ(chkpnt_create(h, "cp", "t", a, 3, "spec", 1, list, c.index, 0, nullptr,
                                   &ev, nullptr, &made),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        CHILD_CHECK(made == 0 && of_kind(s, kCheckpoint).empty() && ops(s).empty());
        CHILD_CHECK_EQ(timeline_of(s, a).size(), 1u);
        return 0;
      }
      CHILD_CHECK(ops(s) == std::vector<int32_t>{c.logged});
      const auto row = row_of(s, made);
      CHILD_CHECK(row.activity == a && row.title == "t" && row.kind == 3 && row.config == "spec");
      CHILD_CHECK(row.csets.size() == 1 && row.csets[0].dbid == w.w && row.csets[0].value == 4);
      const auto tl = timeline_of(s, a);
      CHILD_CHECK_EQ(tl.size(), 2u);
      const size_t at = c.index == -1 ? 1 : size_t(c.index);
      CHILD_CHECK(tl.size() == 2 && tl[at].obj_dbid == made && tl[at].kind == 3 &&
                  tl[at].time == 5000);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"V6 mkcheckpoint\" not valid while VOB feature "
                                   "level is less than 4."));
    }
  }
}

// Received creations: a form above the VOB's level, an unknown form, moves that are a peer's
// and not below the place; each refused with nothing made.  A good one is made with its oid.
TEST_F(ChkpntWrite, ReplayedCreations) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    vob_oplog_op_t op;
    int32_t index;
    std::vector<int32_t> moves;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"174 at level 4", 4, 174, -1, {}, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"V7 mkcheckpoint\" not valid while VOB feature level is less than 5."},
      {"157 at level 1", 1, 157, -1, {}, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v4 checkpoint create\" not valid while VOB feature level is less than 2."},
      {"an unknown form", 8, 111, -1, {}, TBS_ST_ERROR, nullptr},
      {"a move at the place", 8, 174, 3, {3}, TBS_ST_EINVAL, nullptr},
      {"moves before the place", 8, 174, 3, {0}, 0, nullptr},
      {"167 at level 4", 4, 167, 0, {}, 0, nullptr},
      {"110 at level 1", 1, 110, -1, {}, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      db_dbid_t a = 0, b = 0;
      tbs_oid_t b_oid{};
      Vob how;
      how.level = c.level;
      vobh_t h = setup(s, &w, &a, how, true, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t hls[] = {make(s, 10, "h0"), make(s, 10, "h1"), make(s, 10, "h2"),
                               make(s, 10, "h3")};
      {
        auto g = s.db.lock();
        s.vob->activities.timelines[a] = {{1, 2, hls[0]}, {2, 2, hls[1]}, {3, 2, hls[2]},
                                          {4, 2, hls[3]}};
      }
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      tbs_oid_t acts[] = {oid(s, w.w)};
      int32_t counts[] = {6};
      std::vector<int32_t> moves = c.moves;
      vob_oplog_data_t d{};
      d.op = c.op;
      auto fill = [&](auto &p) {
        p.checkpoint_oid = vobtest::oid(8400);
        p.name_p = const_cast<char *>("remote_cp");
        p.title_p = const_cast<char *>("t");
        p.act_oid = oid(s, a);
        p.config_kind = 1;
        p.config_spec = const_cast<char *>("LABEL");
        p.count = 1;
        p.activity_oid = acts;
        p.mod_cnt = counts;
      };
      if (c.op == 174) {
        fill(d.u.mkcheckpoint);
        d.u.mkcheckpoint.enter_at_index = c.index;
        d.u.mkcheckpoint.num_reorder_ents = uint32_t(moves.size());
        d.u.mkcheckpoint.reorder_ents_p = moves.empty() ? nullptr : moves.data();
      } else if (c.op == 167) {
        fill(d.u.mkcheckpoint_v5);
        d.u.mkcheckpoint_v5.enter_at_index = c.index;
      } else if (c.op == 157) {
        fill(d.u.mkcheckpoint_v4);
      } else if (c.op == 110) {
        fill(d.u.mkcheckpoint_v3);
      } else {
        d.u.modcheckpoint.checkpoint_oid = vobtest::oid(8400);
      }
      objtest::Entry en = received(c.op, d, b_oid);
      tbs_dbid_t made = 4;
      CHILD_CHECK_EQ(chkpnt_create(h, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, -1, 0,
                                   nullptr, nullptr, &en.ent, &made),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        CHILD_CHECK(made == 0 && of_kind(s, kCheckpoint).empty() && ops(s).empty());
        CHILD_CHECK_EQ(timeline_of(s, a).size(), 4u);
        return 0;
      }
      CHILD_CHECK(made != 0 && find(s, made)->name == "remote_cp" && find(s, made)->master == b);
      CHILD_CHECK(row_of(s, made).csets.size() == 1 && row_of(s, made).csets[0].dbid == w.w &&
                  row_of(s, made).csets[0].value == 6);
      const auto tl = timeline_of(s, a);
      CHILD_CHECK_EQ(tl.size(), 5u);
      CHILD_CHECK(ops(s) == std::vector<int32_t>{int32_t(c.op)});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err << event_log();
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// A list entry without an activity is refused before any transaction, fresh or replayed; an
// activity that is not isolated refuses the timeline entry and with it the whole creation.
TEST_F(ChkpntWrite, ListAndIsolation) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t a = 0;
    vobh_t h = setup(s, &w, &a, Vob{}, false);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    const vob_checkpoint_cset_list_t bad[] = {{w.w, 1}, {0, 2}};
    tbs_dbid_t made = 0;
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(chkpnt_create(h, "cp", "t", a, 1, "x", 2, bad, -1, 0, nullptr, &ev, nullptr,
                                 &made),
                   TBS_ST_EINVAL);
    vob_oplog_ent_t any{};
    CHILD_CHECK_EQ(chkpnt_create(h, nullptr, nullptr, 0, 0, nullptr, 2, bad, -1, 0, nullptr,
                                 nullptr, &any, &made),
                   TBS_ST_EINVAL);
    CHILD_CHECK(s.db.server().requests().empty());
    CHILD_CHECK_EQ(create(h, "cp", a, &made, -1, &ev), TBS_ST_ERROR);
    CHILD_CHECK(made == 0 && of_kind(s, kCheckpoint).empty() && ops(s).empty());
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
  EXPECT_THAT(r.err, HasSubstr("Foundation hlinks, integration hlinks, and checkpoints require "
                               "an isolated activity.\n"));
}

// The update: flags 0 rewrite the record as it is with the event and an entry carrying the
// fields as given; flag 1 the title, flag 2 the configuration.  The deletion without logging
// removes the checkpoint and its timeline entry and records the event beside its activity;
// with logging it writes one entry.
TEST_F(ChkpntWrite, UpdateAndDeletion) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t a = 0;
    vobh_t h = setup(s, &w, &a);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t cp = 0, cq = 0;
    CHILD_CHECK_EQ(create(h, "cp", a, &cp, -1, &ev), 0);
    CHILD_CHECK_EQ(create(h, "cq", a, &cq, -1, &ev), 0);
    CHILD_CHECK_EQ(chkpnt_update(h, cp, 0, "ignored", 1, "ignored too", &ev, nullptr), 0);
    auto row = row_of(s, cp);
    CHILD_CHECK(row.title == "title" && row.kind == 3 && row.config == "element * LATEST");
    const auto events = events_on(s, cp);
    CHILD_CHECK(!events.empty() && events.back().kind == 6 && events.back().op == 72 &&
                events.back().comment.find("Updated definition of checkpoint.") == 0);
    std::string logged_title;
    int32_t logged_op = 0;
    uint32_t logged_flags = 9;
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      logged_op = d.op;
      logged_flags = d.u.modcheckpoint.update;
      logged_title = d.u.modcheckpoint.title_p != nullptr ? d.u.modcheckpoint.title_p : "";
    }));
    CHILD_CHECK(logged_op == 111 && logged_flags == 0 && logged_title == "ignored");
    CHILD_CHECK_EQ(chkpnt_update(h, cp, 1, "new title", 1, "x", &ev, nullptr), 0);
    row = row_of(s, cp);
    CHILD_CHECK(row.title == "new title" && row.kind == 3);
    CHILD_CHECK_EQ(chkpnt_update(h, cp, 2, "y", 1, "LABEL", &ev, nullptr), 0);
    row = row_of(s, cp);
    CHILD_CHECK(row.title == "new title" && row.kind == 1 && row.config == "LABEL");
    const size_t logged = ops(s).size();
    CHILD_CHECK_EQ(chkpnt_delete(h, cp, &ev, nullptr, 0), 0);
    CHILD_CHECK(find(s, cp) == nullptr);
    CHILD_CHECK_EQ(ops(s).size(), logged);
    auto tl = timeline_of(s, a);
    CHILD_CHECK(tl.size() == 1 && tl[0].obj_dbid == cq);
    const auto destroyed = events_on(s, vob_object(s));
    CHILD_CHECK(!destroyed.empty() && destroyed.back().kind == 2 && destroyed.back().op == 76 &&
                destroyed.back().comment.find("Destroyed checkpoint \"") == 0);
    CHILD_CHECK_EQ(chkpnt_delete(h, cq, &ev, nullptr, 1), 0);
    CHILD_CHECK_EQ(ops(s).back(), 117);
    CHILD_CHECK(timeline_of(s, a).empty());
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err << event_log();
}

}  // namespace chkpnt_w_test
}  // namespace
