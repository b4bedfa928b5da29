// Process, type and parent changes of activities through the real client against the database
// stand-in: the element and isolation rules of a process change, its state mapping, variables,
// references, event and entry; the type change with its process change inside; the move with
// the children flags of both parents and the replay of a folder's move to an unknown parent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace act_w_move_test {

using actwtest::ActWriteTest;
using actwtest::kActivity;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;
using ::testing::Not;

bool same_uuid(const tbs_uuid_t &a, const tbs_uuid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }

class ActMove : public ActWriteTest {
 protected:
  // Version 0 of the world's process element holds a second definition (uuid 79) with the
  // flag word `word7`, the variables "due" (default "sunday") and "fresh" (default "42"), and
  // the world's states but Active when `without_active`.  Its version.
  static db_dbid_t second_definition(Servers &s, const World &w, uint32_t word7,
                                     bool without_active = false) {
    auto g = s.db.lock();
    db_dbid_t version = 0;
    for (const auto &[id, o] : s.vob->objects())
      if (o.mtype == 8 && o.element == w.element && id != w.version) version = id;
    vobdb::ProcdefRow p = s.vob->process.procdefs[0];
    p.uuid = vobtest::uuid(79);
    p.version = version;
    p.word7 = word7;
    p.refs = 1;
    p.vars = {{"due", 1, 0, "sunday", "", 0}, {"fresh", 1, 0, "42", "", 2}};
    if (without_active) {
      const tbs_oid_t active = s.vob->find(w.active)->oid;
      std::erase_if(p.states, [&](const vobdb::ProcdefState &st) {
        return tbs_oid_eq(&st.oid, &active) != 0;
      });
    }
    s.vob->process.procdefs.push_back(p);
    s.vob->process.procdefs[0].refs = 10;
    return version;
  }
  static uint32_t refs(Servers &s, size_t i) {
    auto g = s.db.lock();
    return s.vob->process.procdefs[i].refs;
  }
  static std::string var(Servers &s, db_dbid_t obj, const std::string &name) {
    for (const auto &v : vars_of(s, obj))
      if (v.name == name) return v.value;
    return "<unset>";
  }
  static void flags(Servers &s, db_dbid_t activity, uint32_t f) {
    auto g = s.db.lock();
    s.vob->activities.records[activity].flags = f;
  }
};

// A version of another element, and an isolated activity with timeline entries going to a
// definition that is not isolated, are refused; nothing changes.
TEST_F(ActMove, ProcessChangeRefusals) {
  struct Case {
    const char *what;
    bool other_element;
    uint32_t flags, word7;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"a version of another element", true, 0, 0, TBS_ST_ERROR,
       "Activity's process version is not from the activity type's process element.\n"},
      {"isolated with a timeline to a shared definition", false, 0x18, 0, TBS_ST_ERROR,
       "Activity has foundation hlinks, integration hlinks or checkpoints which require an "
       "isolated activity.\n"},
      {"isolated with a timeline to an isolated definition", false, 0x18, 1, 0, nullptr},
      {"isolated without a timeline", false, 0x10, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t version = c.other_element ? w.other_version
                                                : second_definition(s, w, c.word7);
      flags(s, w.w, c.flags);
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_change_process(h, w.w, version, &ev, nullptr, 1), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto rec = record_of(s, w.w);
      if (c.status != 0) {
        CHILD_CHECK(same_uuid(rec.process, w.uuid) && rec.flags == c.flags);
        CHILD_CHECK(events_on(s, w.w).empty() && ops(s).empty());
      } else {
        CHILD_CHECK(same_uuid(rec.process, vobtest::uuid(79)));
        CHILD_CHECK_EQ(rec.flags & ACT_FLAG_ISOLATED, c.word7 != 0 ? ACT_FLAG_ISOLATED : 0u);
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

// A process change: the state kept, or the waiting state with the warning when the new
// definition lacks it; variables kept by name, the others gone, new defaults set; one reference
// moved; the event with the version's identifier; kind 119 only with the log flag.
TEST_F(ActMove, ProcessChange) {
  for (const int log : {1, 0}) {
    SCOPED_TRACE(log != 0 ? "logged" : "not logged");
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t version = second_definition(s, w, 0, true);
      {
        auto g = s.db.lock();
        s.db.reads().process_vars[w.a] = {{"due", 1, 0, "monday"}, {"note", 1, 0, "x"}};
      }
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_change_process(h, w.a, version, &ev, nullptr, log), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto rec = record_of(s, w.a);
      CHILD_CHECK(same_uuid(rec.process, vobtest::uuid(79)));
      CHILD_CHECK_EQ(rec.state, w.waiting);
      CHILD_CHECK_EQ(var(s, w.a, "due"), std::string("monday"));
      CHILD_CHECK_EQ(var(s, w.a, "note"), std::string("<unset>"));
      CHILD_CHECK_EQ(var(s, w.a, "fresh"), std::string("42"));
      CHILD_CHECK(refs(s, 0) == 9 && refs(s, 1) == 2);
      const auto events = events_on(s, w.a);
      CHILD_CHECK_EQ(events.size(), 1u);
      CHILD_CHECK(events[0].kind == 6 && events[0].op == 63);
      CHILD_CHECK(events[0].comment.rfind("Process changed to \"", 0) == 0);
      CHILD_CHECK(events[0].comment.find("main") != std::string::npos);
      CHILD_CHECK(ops(s) == (log != 0 ? std::vector<int32_t>{119} : std::vector<int32_t>{}));
      if (log != 0) {
        const tbs_oid_t activity = oid(s, w.a), state = oid(s, w.waiting),
                        ver = oid(s, version);
        CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
          const auto &p = d.u.modactivity_process;
          CHILD_CHECK(tbs_oid_eq(&p.activity_oid, &activity) && tbs_oid_eq(&p.state_oid, &state) &&
                      tbs_oid_eq(&p.proc_ver_oid, &ver));
          CHILD_CHECK(same_uuid(p.proc_instance_uuid, vobtest::uuid(79)));
        }));
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Current state \"Active\" doesn't exist in new process, setting "
                                 "to \"Waiting\" or \"Ready\" for activity \"a\".\n"));
  }
}

// The same type is refused; another brings its own definition inside the same transaction:
// the process change's event without its entry, the type change's event and kind 108.
TEST_F(ActMove, TypeChange) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t version = second_definition(s, w, 0);
    const db_dbid_t bug = make(s, actwtest::kActype, "bug");
    {
      auto g = s.db.lock();
      vobdb::TypeRows::Actype a;
      a.format = "%n%Nd";
      a.process = w.element;
      a.selector = "/main/0";
      s.vob->types.actypes[bug] = a;
    }
    master_all(s.db, s.vob);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(act_change_type(h, w.w, w.task, &ev, nullptr), TBS_ST_ERROR);
    CHILD_CHECK(events_on(s, w.w).empty() && ops(s).empty());
    CHILD_CHECK_EQ(act_change_type(h, w.w, bug, &ev, nullptr), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK_EQ(find(s, w.w)->type, bug);
    CHILD_CHECK(same_uuid(record_of(s, w.w).process, vobtest::uuid(79)));
    const auto events = events_on(s, w.w);
    CHILD_CHECK_EQ(events.size(), 2u);
    CHILD_CHECK(events[0].kind == 6 && events[0].comment.rfind("Process changed to", 0) == 0);
    CHILD_CHECK(events[1].kind == 7 && events[1].op == 18 &&
                events[1].comment == "Changed activity type from \"task\" to \"bug\".");
    CHILD_CHECK(ops(s) == std::vector<int32_t>{108});
    const tbs_oid_t activity = oid(s, w.w), type = oid(s, bug), ver = oid(s, version);
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      const auto &p = d.u.chtype_activity;
      CHILD_CHECK(tbs_oid_eq(&p.activity_oid, &activity) && tbs_oid_eq(&p.actype_oid, &type) &&
                  tbs_oid_eq(&p.proc_ver_oid, &ver));
    }));
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("New activity type is the same as the old.\n"));
}

// Moving under its own sub-activity is refused; a move re-links the children flags, records
// its event and kind 109.
TEST_F(ActMove, Move) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    flags(s, w.done, ACT_FLAG_CHILDREN);
    flags(s, w.a, 0);
    const db_dbid_t x = activity(s, w, "x", w.w, w.waiting);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(act_move(h, w.w, x, &ev, nullptr), TBS_ST_ERROR);
    CHILD_CHECK(record_of(s, w.w).parent == w.a && ops(s).empty());
    CHILD_CHECK_EQ(act_move(h, w.late, w.a, &ev, nullptr), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    CHILD_CHECK_EQ(record_of(s, w.late).parent, w.a);
    CHILD_CHECK_EQ(record_of(s, w.done).flags & ACT_FLAG_CHILDREN, 0u);
    CHILD_CHECK_EQ(record_of(s, w.a).flags & ACT_FLAG_CHILDREN, ACT_FLAG_CHILDREN);
    const auto events = events_on(s, w.late);
    CHILD_CHECK_EQ(events.size(), 1u);
    CHILD_CHECK(events[0].kind == 7 && events[0].op == 69 &&
                events[0].comment ==
                    "Moved activity \"late\" from parent \"done\" to new parent \"a\".");
    CHILD_CHECK(ops(s) == std::vector<int32_t>{109});
    const tbs_oid_t activity = oid(s, w.late), parent = oid(s, w.a);
    CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
      const auto &p = d.u.mvactivity;
      CHILD_CHECK(tbs_oid_eq(&p.activity_oid, &activity) &&
                  tbs_oid_eq(&p.parent_activity_oid, &parent));
    }));
    CHILD_CHECK_EQ(act_move(h, w.late, 0, &ev, nullptr), TBS_ST_EINVAL);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Cycles not allowed in activity tree (activity \"w\" is an "
                               "ancestor of activity \"x\").\n"));
}

// A replayed move of a folder to a parent this replica lacks puts it under the root folder
// with both warnings; any other activity's unknown parent is 1028.
TEST_F(ActMove, ReplayedFolderMove) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_world(s, &w, Vob{}, 1, 0, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    const db_dbid_t root_folder = activity(s, w, "RootFolder", 0, w.active);
    set_wk(s, 64, root_folder);
    const db_dbid_t folder = make(s, kActivity, "docs", w.folder_type);
    {
      auto g = s.db.lock();
      vobdb::ActivityRows::Record r;
      r.title = "docs";
      r.users = {w.ann};
      r.state = w.active;
      r.process = w.uuid;
      r.parent = w.a;
      s.vob->activities.records[folder] = r;
      s.vob->activities.records[root_folder].flags = 0;
    }
    master_all(s.db, s.vob);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 109;
    d.u.mvactivity.activity_oid = oid(s, folder);
    d.u.mvactivity.parent_activity_oid = vobtest::oid(8090);
    objtest::Entry en = received(109, d, b_oid);
    CHILD_CHECK_EQ(act_move(h, 0, 0, nullptr, &en.ent), 0);
    CHILD_CHECK_EQ(record_of(s, folder).parent, root_folder);
    CHILD_CHECK((record_of(s, root_folder).flags & ACT_FLAG_CHILDREN) != 0);
    const auto events = events_on(s, folder);
    CHILD_CHECK(events.size() == 1 && events[0].comment.empty());
    CHILD_CHECK(ops(s) == std::vector<int32_t>{109});
    d.u.mvactivity.activity_oid = oid(s, w.w);
    objtest::Entry lost = received(109, d, b_oid);
    CHILD_CHECK_EQ(act_move(h, 0, 0, nullptr, &lost.ent), TBS_ST_REPLAY_MISSING_INPUT);
    CHILD_CHECK_EQ(record_of(s, w.w).parent, w.a);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to find intended parent folder with oid: \""));
  EXPECT_THAT(r.err, HasSubstr("Moving \"docs\" to SFM VOB's RootFolder.\n"));
}

}  // namespace act_w_move_test
}  // namespace
