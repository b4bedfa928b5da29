// Activity deletion through the real client against the database stand-in: the refusals of
// the validation (sub-activities, the delete list, dependents, views working on it), the
// recursive deletion with what goes with each activity, the parent's children flag, a
// checkpoint in the timeline, and the replay of a project's deletion that hands its
// sub-activities to the root folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace act_w_delete_test {

using actwtest::ActWriteTest;
using actwtest::kActivity;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;
using ::testing::Not;

class ActDelete : public ActWriteTest {
 protected:
  // The world with its children flags set (root, a, done) and the definition referenced often
  // enough that no deletion here removes it.
  vobh_t open_flagged(Servers &s, World *w, int kind = 1, db_dbid_t *other = nullptr,
                      tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open_world(s, w, Vob{}, kind, 0, other, other_oid);
    if (h == nullptr) return nullptr;
    auto g = s.db.lock();
    for (const db_dbid_t p : {w->root, w->a, w->done})
      s.vob->activities.records[p].flags |= ACT_FLAG_CHILDREN;
    s.vob->process.procdefs[0].refs = 10;
    return h;
  }
  static bool gone(Servers &s, db_dbid_t obj) { return find(s, obj) == nullptr; }
  static uint32_t refs(Servers &s) {
    auto g = s.db.lock();
    return s.vob->process.procdefs[0].refs;
  }
  static std::vector<uint32_t> procs(Servers &s) {
    auto g = s.db.lock();
    std::vector<uint32_t> out;
    for (const auto &q : s.db.server().requests()) out.push_back(q.proc);
    return out;
  }
};

// What a refused deletion asks: the activity, the recursive flag and the list.
struct Ask {
  db_dbid_t activity = 0;
  int recursive = 0;
  std::vector<tbs_dbid_t> list;
};

// Each refusal gives its message and 1001, and nothing is deleted.
TEST_F(ActDelete, Refusals) {
  struct Case {
    const char *what;
    int kind;
    std::function<Ask(Servers &, World &)> setup;
    const char *message;
  };
  const Case cases[] = {
      {"a sub-activity without recursion", 1, [](Servers &, World &w) { return Ask{w.a, 0, {}}; },
       "Activity \"a\" has remaining child activities.\n"},
      {"a sub-activity missing from the delete list", 1,
       [](Servers &, World &w) { return Ask{w.a, 1, {w.a}}; },
       "Activity \"w\" is missing from the delete list.\n"},
      {"a dependent outside the deleted tree", 1,
       [](Servers &s, World &w) {
         const auto t = dep_types(s);
         depend(s, t.at(28), w.w, w.late, 7001);
         return Ask{w.a, 1, {}};
       },
       "Activity \"activity:w@\\a\" is a dependency of other activities.\n"},
      {"a user working on it", 1,
       [](Servers &s, World &w) {
         auto g = s.db.lock();
         s.vob->queries.work[901] = vobdb::WorkEntry{w.w, w.ann, 0};
         return Ask{w.w, 0, {}};
       },
       "User \"ann\" is setworked to activity \"activity:w@\\a\".\n"},
      {"a view working on it in a lightweight VOB", 2,
       [](Servers &s, World &w) {
         auto g = s.db.lock();
         vobdb::ViewRow row;
         row.uuid = vobtest::uuid(31);
         row.host = "hostA";
         row.pname = "/views/v31";
         s.vob->queries.views[880] = row;
         s.vob->queries.work[901] = vobdb::WorkEntry{w.w, w.ann, 880};
         return Ask{w.w, 0, {}};
       },
       "Activity \"activity:w@\\a\" is set in view \""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_flagged(s, &w, c.kind);
      CHILD_CHECK(h != nullptr);
      const Ask a = c.setup(s, w);
      master_all(s.db, s.vob);
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_delete(h, a.activity, a.recursive, a.list.data(),
                                int32_t(a.list.size()), &ev, nullptr),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK(!gone(s, w.a) && !gone(s, w.w) && has_record(s, w.w));
      CHILD_CHECK(events_on(s, vob_object(s)).empty() && ops(s).empty());
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

// A dependency between two activities of the deleted tree is accepted; the same one refuses
// the deletion of its prerequisite alone.
TEST_F(ActDelete, DependencyInsideTheTree) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_flagged(s, &w);
    CHILD_CHECK(h != nullptr);
    const auto t = dep_types(s);
    const db_dbid_t x = activity(s, w, "x", w.a, w.waiting);
    depend(s, t.at(31), w.w, x, 7001);
    CHILD_CHECK_EQ(act_delete_validate(h, w.a, w.a, 1, nullptr, 0), 0);
    CHILD_CHECK_EQ(act_delete_validate(h, w.w, w.w, 1, nullptr, 0), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Activity \"activity:w@\\a\" is a dependency of other "
                               "activities.\n"));
}

// A recursive deletion: the sub-activities first, each with its own event on the VOB object
// and its entry; the role maps emptied, the variables gone, the references dropped; the root
// keeps its children flag (done is left).
TEST_F(ActDelete, RecursiveDeletion) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_flagged(s, &w);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t x = activity(s, w, "x", w.a, w.waiting);
    {
      auto g = s.db.lock();
      s.db.reads().process_vars[w.a].push_back({"due", 1, 0, "monday"});
      s.db.reads().process_vars[w.w].push_back({"due", 1, 0, "tuesday"});
      s.vob->activities.role_maps[w.a][w.lead] = {{w.bob}, {w.bob}};
      s.vob->activities.role_maps[w.w][w.lead] = {{w.bob}, {w.bob}};
    }
    const uint32_t before = refs(s);
    const tbs_oid_t a_oid = oid(s, w.a);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(act_delete(h, w.a, 1, nullptr, 0, &ev, nullptr), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK(gone(s, w.a) && gone(s, w.w) && gone(s, x) && !has_record(s, w.w));
    CHILD_CHECK(vars_of(s, w.a).empty() && vars_of(s, w.w).empty());
    CHILD_CHECK_EQ(refs(s), before - 3);
    const auto sent = procs(s);
    CHILD_CHECK(std::count(sent.begin(), sent.end(), 292u) == 3);
    // The mapped role (lead) of a and of w is deleted.
    CHILD_CHECK(std::count(sent.begin(), sent.end(), 267u) == 2);
    const auto events = events_on(s, vob_object(s));
    CHILD_CHECK_EQ(events.size(), 3u);
    CHILD_CHECK(events[0].comment == "Destroyed activity \"activity:w@\\a\".");
    CHILD_CHECK(events[2].comment == "Destroyed activity \"activity:a@\\a\".");
    for (const auto &e : events) CHILD_CHECK(e.kind == 2 && e.op == 75);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{116, 116, 116}));
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      CHILD_CHECK(tbs_oid_eq(&d.u.rmactivity_v3.activity_oid, &a_oid));
    }));
    CHILD_CHECK((record_of(s, w.root).flags & ACT_FLAG_CHILDREN) != 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The deletion of a parent's last sub-activity clears its children flag; one of two keeps it.
TEST_F(ActDelete, ParentFlag) {
  for (const bool sibling : {false, true}) {
    SCOPED_TRACE(sibling ? "one of two" : "the last one");
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_flagged(s, &w);
      CHILD_CHECK(h != nullptr);
      if (sibling) (void)activity(s, w, "late2", w.done, w.active);
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_delete(h, w.late, 0, nullptr, 0, &ev, nullptr), 0);
      CHILD_CHECK(gone(s, w.late));
      CHILD_CHECK_EQ((record_of(s, w.done).flags & ACT_FLAG_CHILDREN) != 0, sibling);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A checkpoint in the timeline goes with its activity, through the checkpoint writer, which
// records its destruction and writes no entry of its own (the activity's covers it).
TEST_F(ActDelete, CheckpointInTheTimeline) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_flagged(s, &w);
    CHILD_CHECK(h != nullptr);
    db_dbid_t checkpoint = 0;
    {
      auto g = s.db.lock();
      vobdb::CheckpointRow row;
      row.activity = w.w;
      row.title = "frozen";
      checkpoint = vobdb::seed_checkpoint(*s.vob, "w.chkpt.1", row);
      s.vob->activities.timelines[w.w] = {vob_timeline_t{100, ACT_TIMELINE_CHECKPOINT, checkpoint}};
    }
    master_all(s.db, s.vob);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(act_delete(h, w.w, 0, nullptr, 0, &ev, nullptr), 0);
    CHILD_CHECK(gone(s, w.w) && gone(s, checkpoint));
    const std::vector<int32_t> logged = ops(s);
    CHILD_CHECK(std::find(logged.begin(), logged.end(), 117) == logged.end());
    bool recorded = false;
    for (const auto &e : events_on(s, vob_object(s)))
      recorded = recorded || (e.comment.find("Destroyed checkpoint \"") == 0 &&
                              e.comment.find("w.chkpt.1") != std::string::npos);
    CHILD_CHECK(recorded);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Replaying the deletion of a project that still has sub-activities moves them to the root
// folder with their messages; the root folder gets the children flag.  An unknown activity is
// 1028; null arguments 1072.
TEST_F(ActDelete, ReplayOfAProjectWithChildren) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_flagged(s, &w, 1, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t root_folder = activity(s, w, "RootFolder", 0, w.active);
    set_wk(s, 64, root_folder);
    const db_dbid_t project = make(s, kActivity, "proj", w.project_type);
    {
      auto g = s.db.lock();
      vobdb::ActivityRows::Record r;
      r.title = "proj";
      r.users = {w.ann};
      r.state = w.active;
      r.process = w.uuid;
      r.parent = root_folder;
      s.vob->activities.records[project] = r;
    }
    const db_dbid_t f1 = activity(s, w, "f1", project, w.active);
    const db_dbid_t f2 = activity(s, w, "f2", project, w.active);
    {
      auto g = s.db.lock();
      s.vob->activities.records[root_folder].flags = 0;
    }
    master_all(s.db, s.vob);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 116;
    d.u.rmactivity_v3.activity_oid = oid(s, project);
    objtest::Entry en = received(116, d, b_oid);
    CHILD_CHECK_EQ(act_delete(h, 0, 0, nullptr, 0, nullptr, &en.ent), 0);
    CHILD_CHECK(gone(s, project) && !gone(s, f1) && !gone(s, f2));
    CHILD_CHECK(record_of(s, f1).parent == root_folder && record_of(s, f2).parent == root_folder);
    CHILD_CHECK((record_of(s, root_folder).flags & ACT_FLAG_CHILDREN) != 0);
    const auto events = events_on(s, vob_object(s));
    CHILD_CHECK(events.size() == 1 && events[0].comment.empty());
    CHILD_CHECK(ops(s) == std::vector<int32_t>{116});
    d.u.rmactivity_v3.activity_oid = vobtest::oid(8081);
    objtest::Entry lost = received(116, d, b_oid);
    CHILD_CHECK_EQ(act_delete(h, 0, 0, nullptr, 0, nullptr, &lost.ent),
                   TBS_ST_REPLAY_MISSING_INPUT);
    CHILD_CHECK_EQ(act_delete(nullptr, w.w, 0, nullptr, 0, nullptr, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(act_delete(h, 0, 0, nullptr, 0, nullptr, nullptr), TBS_ST_EINVAL);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Removing \"proj\", moving its former contents(SFM Folders and "
                               "SFM Projects) to SFM VOB's RootFolder.\n"));
  EXPECT_THAT(r.err, HasSubstr("Moving \"f1\" to SFM VOB's RootFolder.\n"));
  EXPECT_THAT(r.err, HasSubstr("Moving \"f2\" to SFM VOB's RootFolder.\n"));
}

}  // namespace act_w_delete_test
}  // namespace
