// Process variables, the flag word and task links of activities, through the real client
// against the database stand-in: how a value is stored and logged, the declared-name rule by
// VOB kind, the comment by the caller's operation, the local form, replay, test-and-set, the
// deletion's level rule, database failures, flags that change nothing, and task links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "act_w_fixture.h"

namespace {
namespace act_w_pvar_test {

using actwtest::ActWriteTest;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;
using ::testing::Not;

class ActPvar : public ActWriteTest {};

// A set: the stored kind and text, the event's kind, operation and comment (the caller's
// comment behind the operation's), the entry with the value as given; the declared-name rule
// of VOB kinds other than 2.
TEST_F(ActPvar, SetStoresClassifiesAndLogs) {
  // One row is one set on activity "a". A refused row has no stored text or comment, and those
  // null pointers are never read because the refusal branch checks only that nothing was written.
  struct Case {
    const char *what;
    int kind;
    const char *name;
    const char *value;
    vob_op_t op;  // the caller's event operation
    tbs_status_t status;
    int32_t stored_kind;
    const char *stored_text;
    const char *comment;
  };
  // The world declares just "due" and "note", so "color" is the undeclared name. "pool:p1" names
  // an object kind and is stored as kind 2 with the text "p1"; "nokind:x" has a prefix that is no
  // object kind, so it stays kind 1 with its whole text. Operations 96 and 103 change the word in
  // the comment to "stream" and "project", while 0 gives "activity".
  const Case cases[] = {
      {"a text", 1, "due", "monday", 0, 0, 1, "monday",
       "Set activity process variable named \"due\".\n"},
      {"an object selector", 1, "due", "pool:p1", 0, 0, 2, "p1",
       "Set activity process variable named \"due\".\n"},
      {"a selector naming a VOB", 1, "due", "pool:p1@\\a", 0, 0, 2, "p1@\\a",
       "Set activity process variable named \"due\".\n"},
      {"a selector of no object kind", 1, "due", "nokind:x", 0, 0, 1, "nokind:x",
       "Set activity process variable named \"due\".\n"},
      {"a stream's operation", 1, "due", "x", 96, 0, 1, "x",
       "Set stream process variable named \"due\".\n"},
      {"a project's operation", 1, "due", "x", 103, 0, 1, "x",
       "Set project process variable named \"due\".\n"},
      {"undeclared in a process VOB", 1, "color", "red", 0, TBS_ST_ERROR, 0, nullptr, nullptr},
      {"undeclared in a plain VOB", 0, "color", "red", 0, TBS_ST_ERROR, 0, nullptr, nullptr},
      {"undeclared in a lightweight VOB", 2, "color", "red", 0, 0, 1, "red",
       "Set activity process variable named \"color\".\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, Vob{}, c.kind);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      // The comment is a string literal that the record does not own, so it has to be taken out
      // again before the record is freed at the end of the body.
      ev.comment = const_cast<char *>("theirs");
      ev.op = c.op;
      CHILD_CHECK_EQ(act_set_process_var(h, w.a, c.name, c.value, &ev, nullptr, 1), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto vars = vars_of(s, w.a);
      const auto events = events_on(s, w.a);
      if (c.status != 0) {
        // A refused name must leave no trace at all: no variable, no event and no log entry.
        CHILD_CHECK(vars.empty() && events.empty() && ops(s).empty());
      } else {
        CHILD_CHECK_EQ(vars.size(), 1u);
        CHILD_CHECK_EQ(vars[0].name, std::string(c.name));
        CHILD_CHECK_EQ(vars[0].kind, c.stored_kind);
        // The meta-type is filled in exactly when the value was recognised as an object selector,
        // that is, for stored kind 2.
        CHILD_CHECK_EQ(vars[0].mtype != 0, c.stored_kind == 2);
        CHILD_CHECK_EQ(vars[0].value, std::string(c.stored_text));
        CHILD_CHECK_EQ(events.size(), 1u);
        // The event layer keeps the operation of a caller's record that names one.
        CHILD_CHECK(events[0].kind == 7 && events[0].op == (c.op != 0 ? c.op : 73));
        // The operation's text ends in a newline and the caller's comment follows it directly,
        // giving for example: Set activity process variable named "due", a full stop, a line
        // break, then "theirs".
        CHILD_CHECK_EQ(events[0].comment, std::string(c.comment) + "theirs");
        CHILD_CHECK(ops(s) == std::vector<int32_t>{114});
        // The values are copied into strings of the test's own because last_entry frees the
        // decoded entry, and drops the bytes it was decoded from, before it returns.
        std::string logged_value, logged_name;
        tbs_oid_t logged_oid{};
        CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
          logged_name = d.u.setpvar.var_name_p;
          logged_value = d.u.setpvar.var_value_p;
          logged_oid = d.u.setpvar.activity_oid;
        }));
        // The log keeps the value as the caller gave it, not as it was stored: for "pool:p1" the
        // variable holds "p1" but the entry holds "pool:p1".
        CHILD_CHECK_EQ(logged_value, std::string(c.value));
        CHILD_CHECK_EQ(logged_name, std::string(c.name));
        const tbs_oid_t a_oid = oid(s, w.a);
        CHILD_CHECK(memcmp(&logged_oid, &a_oid, sizeof a_oid) == 0);
      }
      // Detaches the literal so that event_info_free releases only what the record itself owns.
      ev.comment = nullptr;
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.status != 0) {
      // The name can be fixed here because each refused row uses "color".
      EXPECT_THAT(r.err, HasSubstr("Activity has no process variable named \"color\".\n"));
    }
  }
}

// The local form writes no entry, also in a replicated VOB; an unreplicated VOB logs nothing
// either way; arguments are checked before anything is asked.
TEST_F(ActPvar, LocalFormAndArguments) {
  struct Case {
    bool replicated;
    int logged;
    std::vector<int32_t> ops;
  };
  // An entry needs both conditions: a replicated VOB with logging off and an unreplicated one with
  // logging on both give an empty log, and only the last row yields kind 114. The variable and its
  // event are expected in all three.
  const Case cases[] = {{true, 0, {}}, {false, 1, {}}, {true, 1, {114}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "replicated " << c.replicated << " logged " << c.logged);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Vob how;
      how.replicated = c.replicated;
      vobh_t h = open_world(s, &w, how);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_set_process_var(h, w.a, "due", "x", &ev, nullptr, c.logged), 0);
      CHILD_CHECK_EQ(vars_of(s, w.a).size(), 1u);
      CHILD_CHECK_EQ(events_on(s, w.a).size(), 1u);
      CHILD_CHECK(ops(s) == c.ops);
      // The number of requests is noted before the bad calls and compared after them, which proves
      // that a zero activity or a null name or value is turned down without a round trip to the
      // database.
      const size_t asked = s.db.server().requests().size();
      CHILD_CHECK_EQ(act_set_process_var(h, 0, "due", "x", &ev, nullptr, 1), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(act_set_process_var(h, w.a, nullptr, "x", &ev, nullptr, 1), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(act_set_process_var(h, w.a, "due", nullptr, &ev, nullptr, 1), TBS_ST_EINVAL);
      CHILD_CHECK_EQ(act_delete_process_var(h, w.a, nullptr, &ev, nullptr, 1), TBS_ST_EINVAL);
      // The null here is the new value. A null expected value is legal and means that the variable
      // should be unset, as the test-and-set cases show.
      CHILD_CHECK_EQ(act_test_and_set_process_var(h, w.a, "due", "x", nullptr, &ev),
                     TBS_ST_EINVAL);
      CHILD_CHECK_EQ(s.db.server().requests().size(), asked);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_THAT(event_log(), HasSubstr("act_set_process_var"));
}

// A received set is applied with an empty comment and appended as it came; a delete replayed
// removes the variable; an entry naming an unknown activity is 1028 and changes nothing.
TEST_F(ActPvar, Replay) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open_world(s, &w, Vob{}, 1, 0, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    // From here the handle replays on behalf of the other replica, so the calls below pass zero
    // and null arguments and take activity, name and value from the entry.
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 114;
    d.u.setpvar.activity_oid = oid(s, w.a);
    d.u.setpvar.var_name_p = const_cast<char *>("due");
    d.u.setpvar.var_value_p = const_cast<char *>("pool:p9");
    objtest::Entry en = received(114, d, b_oid);
    CHILD_CHECK_EQ(act_set_process_var(h, 0, nullptr, nullptr, nullptr, &en.ent, 1), 0);
    const auto vars = vars_of(s, w.a);
    // The selector is classified again on replay: the entry carries "pool:p9", and kind 2 with the
    // text "p9" is stored.
    CHILD_CHECK(vars.size() == 1 && vars[0].kind == 2 && vars[0].value == "p9");
    const auto events = events_on(s, w.a);
    CHILD_CHECK(events.size() == 1 && events[0].comment.find("Set activity") == std::string::npos);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{114});
    // The deletion gets its own data, so that the set's data in d stay whole and can be reused for
    // the entry with the unknown activity.
    vob_oplog_data_t del{};
    del.op = 166;
    del.u.delpvar.activity_oid = oid(s, w.a);
    del.u.delpvar.var_name_p = const_cast<char *>("due");
    objtest::Entry den = received(166, del, b_oid);
    CHILD_CHECK_EQ(act_delete_process_var(h, 0, nullptr, nullptr, &den.ent, 1), 0);
    CHILD_CHECK(vars_of(s, w.a).empty());
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{114, 166}));
    // Only the activity's oid is changed, to one that the world does not hold; name and value stay
    // valid, so the missing activity is the sole reason for the failure.
    d.u.setpvar.activity_oid = vobtest::oid(4711);
    objtest::Entry lost = received(114, d, b_oid);
    CHILD_CHECK_EQ(act_set_process_var(h, 0, nullptr, nullptr, nullptr, &lost.ent, 1),
                   TBS_ST_REPLAY_MISSING_INPUT);
    // The log still holds just the two earlier entries: an entry that could not be applied is not
    // appended either.
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{114, 166}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Test-and-set: a match sets (logged), a mismatch is 1087 with nothing changed.
TEST_F(ActPvar, TestAndSet) {
  // Null has a meaning in both columns: in current the variable is not there, in expected the
  // caller demands that it is not there.
  struct Case {
    const char *what;
    const char *current;  // NULL: unset
    const char *expected;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"unset, expecting unset", nullptr, nullptr, 0},
      {"set, expecting unset", "x", nullptr, TBS_ST_ESTALE},
      {"set, expecting its value", "x", "x", 0},
      {"set, expecting another", "x", "y", TBS_ST_ESTALE},
      {"unset, expecting a value", nullptr, "x", TBS_ST_ESTALE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      if (c.current != nullptr) {
        auto g = s.db.lock();
        s.db.reads().process_vars[w.a].push_back({"due", 1, 0, c.current});
      }
      CHILD_CHECK_EQ(act_test_and_set_process_var(h, w.a, "due", c.expected, "new", &ev),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto vars = vars_of(s, w.a);
      if (c.status == 0) {
        CHILD_CHECK(vars.size() == 1 && vars[0].value == "new");
        CHILD_CHECK(ops(s) == std::vector<int32_t>{114});
        CHILD_CHECK_EQ(events_on(s, w.a).size(), 1u);
      } else {
        // After a mismatch the old state stands: with "x" stored and "y" expected, one variable is
        // left and still reads "x"; with nothing stored, "new" is not created.
        CHILD_CHECK_EQ(vars.size(), c.current != nullptr ? 1u : 0u);
        if (c.current != nullptr) CHILD_CHECK_EQ(vars[0].value, std::string(c.current));
        CHILD_CHECK(ops(s).empty());
        CHILD_CHECK(events_on(s, w.a).empty());
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A deletion: refused below feature level 3 before anything is asked; from 3 it removes the
// variable, records no event and logs kind 166; a variable the database lacks prints its
// message before the report.
TEST_F(ActPvar, Delete) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    bool present;
    tbs_status_t status;
    const char *message;
  };
  // Levels 2 and 3 sit on either side of the limit. The absent case uses level 8 so that it passes
  // the level rule and fails only because the variable is not there.
  const Case cases[] = {
      {"level 2", 2, true, TBS_ST_FEATURE_LEVEL_TOO_LOW,
       "Operation \"v5 delete_process_var\" not valid while VOB feature level is less than 3.\n"},
      {"level 3", 3, true, 0, nullptr},
      {"absent", 8, false, TBS_ST_NOT_FOUND,
       "Unable to delete the process variable \"due\" in VOB database.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Vob how;
      how.level = c.level;
      vobh_t h = open_world(s, &w, how);
      CHILD_CHECK(h != nullptr);
      if (c.present) {
        auto g = s.db.lock();
        s.db.reads().process_vars[w.a].push_back({"due", 1, 0, "x"});
      }
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_delete_process_var(h, w.a, "due", &ev, nullptr, 1), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      // One variable remains only where it was present and the deletion was refused: level 2
      // leaves 1, level 3 leaves 0, and the absent case has 0 from the start.
      CHILD_CHECK_EQ(vars_of(s, w.a).size(), c.present && c.status != 0 ? 1u : 0u);
      CHILD_CHECK(events_on(s, w.a).empty());
      CHILD_CHECK(ops(s) == (c.status == 0 ? std::vector<int32_t>{166} : std::vector<int32_t>{}));
      if (c.status == 0) {
        tbs_oid_t logged{};
        CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
          logged = d.u.delpvar.activity_oid;
        }));
        const tbs_oid_t a_oid = oid(s, w.a);
        CHILD_CHECK(memcmp(&logged, &a_oid, sizeof a_oid) == 0);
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

// A set whose store fails prints its message first, then the database's report; nothing is
// logged and no event stays.
TEST_F(ActPvar, StoreFailure) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    // The failure is set up after the world is open, so that seeding and opening are not disturbed
    // by it.
    s.db.inject_nth(289, 1, 9);
    CHILD_CHECK(act_set_process_var(h, w.a, "due", "x", &ev, nullptr, 1) != 0);
    // The three checks belong together: a failed store must take the event and the log entry down
    // with it, not just the value.
    CHILD_CHECK(vars_of(s, w.a).empty() && events_on(s, w.a).empty() && ops(s).empty());
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string said = "Unable to store new value of process variable \"due\" in VOB database.\n";
  const size_t at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  // The search starts behind the end of the first message, so it succeeds only if the database's
  // report comes after it.
  EXPECT_NE(r.err.find("needs recovery", at + said.size()), std::string::npos) << r.err;
}

// The flag word: a change writes only the flag field; a bit already set (or clear) writes
// nothing; no event and no entry either way.
TEST_F(ActPvar, Flags) {
  struct Case {
    const char *what;
    bool set;
    uint32_t before, bits, after;
    size_t writes;
  };
  // Setting ORs the bits in, 0x10 with 0x02 giving 0x12; clearing removes them, 0x13 without 0x01
  // giving 0x12. In the second and fourth rows the result equals the start, so no write is
  // expected.
  const Case cases[] = {
      {"set a new bit", true, 0x10, 0x02, 0x12, 1},
      {"set a set bit", true, 0x12, 0x02, 0x12, 0},
      {"clear a set bit", false, 0x13, 0x01, 0x12, 1},
      {"clear a clear bit", false, 0x12, 0x01, 0x12, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      {
        auto g = s.db.lock();
        s.vob->activities.records[w.a].flags = c.before;
      }
      const auto before = record_of(s, w.a);
      // Forgets the requests made so far, so that the count below covers the flag call alone.
      s.db.server().clear_requests();
      CHILD_CHECK_EQ(c.set ? act_set_info_flags(h, w.a, c.bits) : act_clr_info_flags(h, w.a, c.bits),
                     0);
      CHILD_CHECK_EQ(s.db.count(319), c.writes);
      // Checks the update mask of each write, which must name a single field. In the rows without
      // a write there is no request to look at.
      s.db.each_request<319>([&](const auto &over) { CHILD_CHECK_EQ(over.update, 0x200000u); });
      const auto after = record_of(s, w.a);
      CHILD_CHECK_EQ(after.flags, c.after);
      // Title, users and state are compared with the copy taken before the call, to show that the
      // narrow write left the rest of the record alone.
      CHILD_CHECK(after.title == before.title && after.users == before.users &&
                  after.state == before.state);
      CHILD_CHECK(events_on(s, w.a).empty() && ops(s).empty());
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Task links go through the object layer's with the activity; traced, a missing activity is
// an internal error (1001) and another meta-type the general one.
TEST_F(ActPvar, TaskLinks) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    // Copies the names out under the lock in stored order, so the comparisons below check the
    // order of the links as well as their presence.
    auto names = [&] {
      auto g = s.db.lock();
      std::vector<std::string> out;
      for (const auto &t : s.db.reads().tasks[w.a]) out.push_back(t.name);
      return out;
    };
    const char *const two[] = {"T1", "T2"};
    CHILD_CHECK_EQ(act_update_tasks(h, w.a, 0, 2, two), 0);
    CHILD_CHECK(names() == (std::vector<std::string>{"T1", "T2"}));
    vob_task_info_t t3{0, 1, const_cast<char *>("T3")};
    CHILD_CHECK_EQ(act_update_task(h, w.a, &t3), 0);
    CHILD_CHECK_EQ(names().size(), 3u);
    // The link to remove is described by a newly built record, not by the one that was stored; T1
    // goes and the other two keep their order.
    vob_task_info_t t1{0, 1, const_cast<char *>("T1")};
    CHILD_CHECK_EQ(act_remove_task(h, w.a, &t1), 0);
    CHILD_CHECK(names() == (std::vector<std::string>{"T2", "T3"}));
    const char *const one[] = {"T9"};
    // With 1 as the third argument the given list replaces the old one: T2 and T3 are gone and T9
    // stands alone.
    CHILD_CHECK_EQ(act_update_tasks(h, w.a, 1, 1, one), 0);
    CHILD_CHECK(names() == std::vector<std::string>{"T9"});
    CHILD_CHECK_EQ(act_remove_all_tasks(h, w.a), 0);
    CHILD_CHECK(names().empty());
    // Tracing is switched on just for the bad calls, whose messages are looked for in the event
    // log at the end.
    namedwtest::tracing("vob/act", true);
    CHILD_CHECK_EQ(act_update_task(h, 0, &t3), TBS_ST_ERROR);
    // "ann" is an existing object but a user, so this call and the next fail on the object's type,
    // not on a missing object.
    CHILD_CHECK_EQ(act_remove_all_tasks(h, w.ann), TBS_ST_ERROR);
    CHILD_CHECK_EQ(act_set_info_flags(h, w.ann, 1), TBS_ST_ERROR);
    namedwtest::tracing("vob/act", false);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"act_update_task\""));
  EXPECT_THAT(event_log(), HasSubstr("not supported for object of type \"user\""));
}

}  // namespace act_w_pvar_test
}  // namespace
