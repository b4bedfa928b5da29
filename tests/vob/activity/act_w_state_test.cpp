// The activity state machine through the real client against the database stand-in: the
// validation by transition and by (new, old) state type, the change with its actual times,
// event and entry, its replay and the re-evaluation after it, the automatic moves between
// waiting and ready, the state of an automatic activation and the dependency check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"

namespace {
namespace act_w_state_test {

using actwtest::ActWriteTest;
using actwtest::kActivity;
using actwtest::kState;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;
using ::testing::Not;

class ActState : public ActWriteTest {
 protected:
  static void set_var(Servers &s, db_dbid_t activity, const std::string &name,
                      const std::string &value) {
    auto g = s.db.lock();
    s.db.reads().process_vars[activity].push_back({name, 1, 0, value});
  }
  // Both times are written on each call, zero included, so a caller has to pass the value it wants
  // to keep as well as the one it wants to change.
  static void times(Servers &s, db_dbid_t activity, time_t start, time_t end) {
    auto g = s.db.lock();
    s.vob->activities.records[activity].actual_start = start;
    s.vob->activities.records[activity].actual_end = end;
  }
  static void master(Servers &s, db_dbid_t obj, db_dbid_t replica) {
    auto g = s.db.lock();
    s.vob->modify(obj, [&](vobdb::Object &o) { o.master = replica; }, true);
  }
  // Hands out a reference without locking. The caller takes the lock first and uses the reference
  // only while holding it, as the edits in FindFirstActiveState do.
  static vobdb::ProcdefRow &procdef(Servers &s) { return s.vob->process.procdefs[0]; }
};

// What one validation is asked: the activity and the state, with `jump`.
struct Ask {
  // These are database ids. A setup that builds its own activity returns it here, because the
  // World has no field for it and the checks need to know which record to read.
  db_dbid_t activity = 0, state = 0;
  int jump = 0;
};

// The checks by (new, old) state type and by transition; the first refusal gives its message
// and 1001.
TEST_F(ActState, ValidateNewState) {
  // A null message means that nothing with "Error" in it may be printed. A message together with
  // status 0 is a warning: the change is still allowed.
  struct Case {
    const char *what;
    // A function and not a fixed pair of ids, since the ids exist only after the world has been
    // opened inside the callback.
    std::function<Ask(Servers &, World &)> setup;
    tbs_status_t status;
    const char *message;
  };
  // Each row gets a fresh world in which "w" is waiting under the active "a", so a row prepares
  // just what differs from that.
  const Case cases[] = {
      {"waiting to ready under an active parent",
       [](Servers &, World &w) { return Ask{w.w, w.ready, 0}; }, 0, nullptr},
      {"ready to waiting warns and is allowed",
       [](Servers &s, World &w) {
         set_state(s, w.w, w.ready);
         return Ask{w.w, w.waiting, 1};
       },
       0,
       "Explicit transitions from states of type \"ready\" to \"waiting\" aren't advised.\n"},
      {"ready under a waiting parent",
       [](Servers &s, World &w) {
         // "x" is placed under "w", which is itself waiting. The refusal therefore names "w", the
         // direct parent, although the activities above it are active.
         return Ask{activity(s, w, "x", w.w, w.waiting), w.ready, 0};
       },
       TBS_ST_ERROR, "Parent activity \"w\" must be in a state of type \"active\".\n"},
      {"ready with a waiting StartToStart prerequisite",
       [](Servers &s, World &w) {
         const auto t = dep_types(s);
         // The prerequisite is the third argument and the dependent the fourth: "p" has to start
         // before "w" may. With "p" waiting, the link refuses ready even though the parent would
         // allow it.
         depend(s, t.at(28), activity(s, w, "p", w.root, w.waiting), w.w, 7001);
         return Ask{w.w, w.ready, 0};
       },
       TBS_ST_ERROR, "\" is not in a state of type \"active\" or \"complete\".\n"},
      {"ready with a started StartToStart prerequisite",
       [](Servers &s, World &w) {
         const auto t = dep_types(s);
         // Same link as in the row before, with only the state of "p" changed to active, so the
         // different answer can come from nothing but the prerequisite's state.
         depend(s, t.at(28), activity(s, w, "p", w.root, w.active), w.w, 7001);
         return Ask{w.w, w.ready, 0};
       },
       0, nullptr},
      {"ready with an active EndToStart prerequisite",
       [](Servers &s, World &w) {
         const auto t = dep_types(s);
         // An active prerequisite was enough for type 28 above. For type 30 it is not, because
         // here the prerequisite must have ended.
         depend(s, t.at(30), activity(s, w, "p", w.root, w.active), w.w, 7001);
         return Ask{w.w, w.ready, 0};
       },
       TBS_ST_ERROR, "End dependency's activity \""},
      {"a prerequisite in a VOB that cannot be reached",
       [](Servers &s, World &w) {
         const auto t = dep_types(s);
         const tbs_oid_t far_vob = vobtest::oid(9990), far_obj = vobtest::oid(9991);
         // The local prerequisite id is 0 and the two oids name the other end instead. A
         // prerequisite whose state cannot be read counts as a refusal and not as satisfied.
         depend(s, t.at(28), 0, w.w, 7001, &far_vob, &far_obj);
         return Ask{w.w, w.ready, 0};
       },
       TBS_ST_ERROR, "Activity's dependency hlink \""},
      {"waiting to active needs the required variables",
       [](Servers &, World &w) { return Ask{w.w, w.active, 1}; }, TBS_ST_ERROR,
       "The required process variable \"due\" has no value.\n"},
      {"waiting to active with its variable set",
       [](Servers &s, World &w) {
         // The same jump as in the row before, which failed for lack of "due"; giving the variable
         // a value is all that is needed to let it through.
         set_var(s, w.w, "due", "monday");
         return Ask{w.w, w.active, 1};
       },
       0, nullptr},
      {"waiting to active with a predefined user",
       [](Servers &s, World &w) {
         set_var(s, w.w, "due", "monday");
         // Taken after set_var, which locks by itself; with the two swapped, the lock would be
         // requested again while already held.
         auto g = s.db.lock();
         s.vob->activities.records[w.w].users = {w.no_user};
         return Ask{w.w, w.active, 1};
       },
       TBS_ST_ERROR, "NoUser"},
      {"active to complete with a waiting child",
       [](Servers &, World &w) { return Ask{w.a, w.complete, 0}; }, TBS_ST_ERROR,
       "Child activity \"w\" is not in a state of type \"complete\" or \"abandoned\".\n"},
      {"active to complete checks no variable",
       [](Servers &s, World &w) {
         // "y" is new, so it has no children to hold it back, and its "due" is left unset on
         // purpose: success shows that leaving active does not ask for the variables again.
         return Ask{activity(s, w, "y", w.root, w.active), w.complete, 0};
       },
       0, nullptr},
      {"active to complete with an active EndToEnd prerequisite",
       [](Servers &s, World &w) {
         const auto t = dep_types(s);
         const db_dbid_t y = activity(s, w, "y", w.root, w.active);
         // Both ends are active. For an end dependency the prerequisite must be complete, so "y"
         // cannot complete ahead of "p".
         depend(s, t.at(31), activity(s, w, "p", w.root, w.active), y, 7001);
         return Ask{y, w.complete, 0};
       },
       TBS_ST_ERROR, "\" is not in a state of type \"complete\".\n"},
      {"waiting to complete by a jump checks the variables too",
       [](Servers &, World &w) { return Ask{w.w, w.complete, 1}; }, TBS_ST_ERROR,
       "The required process variable \"due\" has no value.\n"},
      {"waiting to complete by a jump, a StartToStart prerequisite waiting",
       [](Servers &s, World &w) {
         // The first refusal ends the validation, so the variable is filled in to get past that
         // check and reach the start dependency. Without it this row would repeat the message of
         // the one before.
         set_var(s, w.w, "due", "monday");
         const auto t = dep_types(s);
         depend(s, t.at(28), activity(s, w, "p", w.root, w.waiting), w.w, 7001);
         return Ask{w.w, w.complete, 1};
       },
       TBS_ST_ERROR, "Start dependency's activity \""},
      {"a jump to a state of another definition",
       [](Servers &s, World &w) {
         auto g = s.db.lock();
         const db_dbid_t type = s.vob->find(w.active)->type;
         // Released by hand because the guard would otherwise stay in scope, and the lock held,
         // during the make call in the return statement.
         g.unlock();
         // The new state has the same type as Active, so the checks by type cannot tell the two
         // apart. It is refused because the process does not list it.
         return Ask{w.w, make(s, kState, "Elsewhere", type), 1};
       },
       TBS_ST_ERROR, "State \"Elsewhere\" doesn't exist in process.\n"},
      {"a transition the definition lacks",
       [](Servers &, World &w) { return Ask{w.w, w.complete, 0}; }, TBS_ST_ERROR,
       "State transition from \"Waiting\" to \"Complete\" is not defined.\n"},
      {"to waiting with an active child",
       [](Servers &, World &w) { return Ask{w.root, w.waiting, 1}; }, TBS_ST_ERROR,
       "Child activity \"a\" is not in a state of type \"waiting\" or \"ready\".\n"},
      {"abandoned checks the parent tree only",
       [](Servers &, World &w) { return Ask{w.a, w.abandoned, 0}; }, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      const Ask a = c.setup(s, w);
      // Runs after the setup so that activities the setup has just made are covered too.
      master_all(s.db, s.vob);
      // Read after the setup, since several rows move the activity first; the comparison below is
      // against that state and not the one the world opened with.
      const auto before = record_of(s, a.activity);
      CHILD_CHECK_EQ(act_validate_new_state(h, a.activity, a.state, a.jump), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      // Validation only asks. Whether it allows or refuses, the state stays, no event or log entry
      // appears and no transaction is left open.
      CHILD_CHECK_EQ(record_of(s, a.activity).state, before.state);
      CHILD_CHECK(events_on(s, a.activity).empty() && ops(s).empty());
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      // Messages are matched out here because the captured error text is available only once the
      // callback has returned.
      EXPECT_THAT(r.err, HasSubstr(c.message));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr("Error")));
    }
  }
}

// Null arguments are 1072 before anything is asked; a change inside a transaction is the
// internal error naming it, 1001, and changes nothing.
TEST_F(ActState, ArgumentsAndOpenTransaction) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    tbs_dbid_t state = 0;
    CHILD_CHECK_EQ(act_validate_new_state(nullptr, w.w, w.ready, 0), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(act_validate_new_state(h, 0, w.ready, 0), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(act_validate_new_state(h, w.w, 0, 0), TBS_ST_EINVAL);
    // With no log entry given, the ids must come from the arguments, so zero is refused. The
    // replay test passes the same zeros together with an entry and succeeds.
    CHILD_CHECK_EQ(act_change_state(h, 0, w.ready, 0, nullptr, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(act_change_state(h, w.w, 0, 0, nullptr, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(act_ready_wait_trans(h, 0, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(act_check_ready_wait_dependencies(h, 0, nullptr), TBS_ST_EINVAL);
    // Handle, activity and state pointer are all good here; the null third argument alone makes
    // the call invalid.
    CHILD_CHECK_EQ(act_find_first_active_state(h, w.w, nullptr, &state), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(act_dependency_check(h, 0, 28), TBS_ST_EINVAL);
    db_db_h_t dbh = nullptr;
    // Kept open on the same handle across the next two calls, which want to run transactions of
    // their own and must refuse to nest in this one.
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh), 0);
    CHILD_CHECK_EQ(act_change_state(h, w.w, w.ready, 0, nullptr, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(act_ready_wait_trans(h, w.w, nullptr), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    // Read only after the transaction has ended, so a change written inside it and committed with
    // it would show up here.
    CHILD_CHECK_EQ(record_of(s, w.w).state, w.waiting);
    CHILD_CHECK(ops(s).empty());
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The internal error goes to the event log, while the error output carries the more general
  // message checked last.
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"act_change_state\" while "
                                     "transaction in progress."));
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"act_ready_wait_trans\" while "
                                     "transaction in progress."));
  EXPECT_THAT(r.err, HasSubstr("Unable to check or update activity \""));
}

// The actual times by the new state's type, stamped with the server's time; the event text by
// the jump flag and the entry with both times and the time stamp.
TEST_F(ActState, ChangeStateStampsTheTimes) {
  // kZero expects a cleared time, kNow the time stamp of the change, and kKept the value the case
  // itself wrote beforehand.
  enum Want { kZero, kNow, kKept };
  struct Case {
    const char *what;
    // Indexes into the states and names arrays in the loop body, which have to keep this order.
    int from;  // indexes: 0 waiting, 1 ready, 2 active, 3 complete, 4 abandoned
    time_t start, end;
    int to;
    int jump;
    Want want_start, want_end;
  };
  // Taken together, the rows say that active and complete fill in a missing start, that complete
  // fills in a missing end and keeps one already set, and that the other targets clear the end. So
  // 100 and 200 become 100 and 0 on going back to active, but stay 100 and 200 from complete to
  // complete.
  const Case cases[] = {
      {"waiting to active sets the start", 0, 0, 0, 2, 1, kNow, kZero},
      {"active again keeps the start and clears the end", 3, 100, 200, 2, 0, kKept, kZero},
      {"active to complete sets the end", 2, 100, 0, 3, 0, kKept, kNow},
      {"complete without a start sets both", 2, 0, 0, 3, 0, kNow, kNow},
      {"complete to complete keeps both", 3, 100, 200, 3, 1, kKept, kKept},
      {"waiting to ready clears the end", 0, 100, 200, 1, 0, kKept, kZero},
      {"complete to abandoned clears the end", 3, 100, 200, 4, 0, kKept, kZero},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t states[] = {w.waiting, w.ready, w.active, w.complete, w.abandoned};
      const char *names[] = {"Waiting", "Ready", "Active", "Complete", "Abandoned"};
      set_state(s, w.w, states[c.from]);
      times(s, w.w, c.start, c.end);
      {
        auto g = s.db.lock();
        s.vob->clock_offset = 86400;
      }
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_change_state(h, w.w, states[c.to], c.jump, &ev, nullptr), 0);
      const auto rec = record_of(s, w.w);
      CHILD_CHECK(rec.dtsm > 86400);
      // "Now" is taken from the record's own time stamp, so the test need not predict the clock,
      // yet a stamped time has to equal it to the second. For start 100 going from active to
      // complete, it expects 100 and an end equal to the stamp.
      auto expect = [&](Want want, time_t had) {
        return want == kZero ? time_t(0) : want == kNow ? rec.dtsm : had;
      };
      CHILD_CHECK_EQ(rec.state, states[c.to]);
      CHILD_CHECK_EQ(rec.actual_start, expect(c.want_start, c.start));
      CHILD_CHECK_EQ(rec.actual_end, expect(c.want_end, c.end));
      const auto events = events_on(s, w.w);
      // Exactly one event per change: a second one would mean the change was recorded twice or
      // that another move was recorded on the same activity.
      CHILD_CHECK_EQ(events.size(), 1u);
      CHILD_CHECK(events[0].kind == 6 && events[0].op == 63);
      const std::string text = std::string(c.jump != 0 ? "State jump from \"" :
                                                         "State transitioned from \"") +
                               names[c.from] + "\" to \"" + names[c.to] + "\".";
      CHILD_CHECK_EQ(events[0].comment, text);
      CHILD_CHECK(ops(s) == std::vector<int32_t>{118});
      // The log entry names its objects by oid, so both ids are translated before they can be
      // compared.
      const tbs_oid_t activity = oid(s, w.w), state = oid(s, states[c.to]);
      CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
        const auto &p = d.u.modactivity_state;
        CHILD_CHECK(tbs_oid_eq(&p.activity_oid, &activity) && tbs_oid_eq(&p.state_oid, &state));
        // The entry must carry the very times stored in the record, because a replica replaying it
        // takes them from there and not from its own clock.
        CHILD_CHECK(time_t(p.actual_start) == rec.actual_start &&
                    time_t(p.actual_end) == rec.actual_end && time_t(p.dtsm) == rec.dtsm);
      }));
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A replayed change takes the entry's times and time stamp with an empty event text, commits,
// then re-evaluates around the activity: its waiting child moves to ready when the handle may
// log a move of its own (repairing); in plain replay the log refuses the move, which is
// reported and leaves the change's answer 0.  An unknown activity is 1028.
TEST_F(ActState, ReplayReevaluates) {
  for (const bool repairing : {false, true}) {
    SCOPED_TRACE(repairing ? "repairing" : "replaying");
    const auto r = with_vob([&](Servers &s) {
      World w;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open_world(s, &w, Vob{}, 1, 0, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      // "a" starts out waiting, which keeps its child "w" from being ready. The replayed change
      // makes "a" active, and that is what gives the re-evaluation something to move.
      set_state(s, w.a, w.waiting);
      // The entry is built as received from replica "b", so the activity is mastered there to
      // match.
      master(s, w.a, b);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      // Repairing is set on top of replay and is the only difference between the two rounds.
      if (repairing) CHILD_CHECK_EQ(map_set_repair(h, 1, &b_oid), 0);
      vob_oplog_data_t d{};
      d.op = 118;
      auto &p = d.u.modactivity_state;
      p.activity_oid = oid(s, w.a);
      p.state_oid = oid(s, w.active);
      // Small fixed times that no clock reading would give, so finding them in the record proves
      // they came from the entry.
      p.actual_start = 1000;
      p.actual_end = 0;
      p.dtsm = 1234;
      objtest::Entry en = received(118, d, b_oid);
      // Activity, state and jump are all passed as 0: with an entry present, the call takes what
      // it needs from there.
      CHILD_CHECK_EQ(act_change_state(h, 0, 0, 0, nullptr, &en.ent), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const auto rec = record_of(s, w.a);
      CHILD_CHECK(rec.state == w.active && rec.actual_start == 1000 && rec.dtsm == 1234);
      const auto events = events_on(s, w.a);
      CHILD_CHECK(events.size() == 1 && events[0].comment.empty());
      const auto moved = events_on(s, w.w);
      if (repairing) {
        CHILD_CHECK_EQ(record_of(s, w.w).state, w.ready);
        CHILD_CHECK(moved.size() == 1 &&
                    moved[0].comment == "State jump from \"Waiting\" to \"Ready\".");
        // The first entry is the replayed change of "a", the second the move of "w" that followed
        // from it. In plain replay only the first remains.
        CHILD_CHECK(ops(s) == (std::vector<int32_t>{118, 118}));
      } else {
        CHILD_CHECK_EQ(record_of(s, w.w).state, w.waiting);
        CHILD_CHECK(moved.empty() && ops(s) == std::vector<int32_t>{118});
      }
      // p still refers to d, so the second entry differs from the first in the activity's oid
      // alone.
      p.activity_oid = vobtest::oid(8081);
      objtest::Entry lost = received(118, d, b_oid);
      CHILD_CHECK_EQ(act_change_state(h, 0, 0, 0, nullptr, &lost.ent),
                     TBS_ST_REPLAY_MISSING_INPUT);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (!repairing) {
      // The answer was 0 although the child's move failed, so this message is the only sign of it.
      EXPECT_THAT(r.err, HasSubstr("Unable to check or update activity \"activity:w@"));
    }
  }
}

// The automatic move: by the parent and the start dependencies, a jump with its traces at
// level 2; an activity mastered elsewhere or not waiting or ready is left alone; an
// unreachable prerequisite is refused with the warning.
TEST_F(ActState, ReadyWaitTrans) {
  struct Case {
    const char *what;
    std::function<db_dbid_t(Servers &, World &)> setup;
    tbs_status_t status;
    // 2 compares with the state before the call, which suits activities that are neither waiting
    // nor ready, such as the active "a".
    int want;  // 0 waiting, 1 ready, 2 unchanged
    const char *message;
  };
  const Case cases[] = {
      {"waiting under an active parent goes ready",
       [](Servers &, World &w) { return w.w; }, 0, 1,
       "transitions to the \"Ready\" state.\n"},
      {"ready with a waiting prerequisite goes waiting",
       [](Servers &s, World &w) {
         // The parent would still allow ready, so the move back to waiting is due to the
         // prerequisite alone.
         set_state(s, w.w, w.ready);
         const auto t = dep_types(s);
         depend(s, t.at(28), activity(s, w, "p", w.root, w.waiting), w.w, 7001);
         return w.w;
       },
       0, 0, "Activity dependency check \""},
      {"ready under a waiting parent goes waiting",
       [](Servers &s, World &w) { return activity(s, w, "x", w.w, w.ready); }, 0, 0, nullptr},
      {"mastered by another replica",
       [](Servers &s, World &w) {
         // One guard covers both making the replica and handing "w" over to it. The master helper
         // would lock a second time here.
         auto g = s.db.lock();
         vobdb::Fixture fx(*s.vob);
         const db_dbid_t b = fx.replica("B");
         s.vob->modify(w.w, [&](vobdb::Object &o) { o.master = b; }, true);
         return w.w;
       },
       0, 2, nullptr},
      {"an active activity", [](Servers &, World &w) { return w.a; }, 0, 2, nullptr},
      {"an unreachable prerequisite",
       [](Servers &s, World &w) {
         const auto t = dep_types(s);
         const tbs_oid_t far_vob = vobtest::oid(9990), far_obj = vobtest::oid(9991);
         depend(s, t.at(30), 0, w.w, 7001, &far_vob, &far_obj);
         return w.w;
       },
       TBS_ST_ERROR, 2, "Unable to check or update activity \""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t activity = c.setup(s, w);
      const db_dbid_t before = record_of(s, activity).state;
      // Some expected messages are traces, not errors, so tracing is on for just this one call and
      // goes off again before the checks.
      imsg_set_trace_subsys("vob/act");
      imsg_set_trace_verbosity(2);
      vob_event_info_t ev = record_at(5000);
      CHILD_CHECK_EQ(act_ready_wait_trans(h, activity, &ev), c.status);
      imsg_set_trace_verbosity(0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      const db_dbid_t after = record_of(s, activity).state;
      CHILD_CHECK_EQ(after, c.want == 2 ? before : c.want == 1 ? w.ready : w.waiting);
      // A move writes one log entry; an activity left alone, or one whose evaluation failed,
      // writes none.
      CHILD_CHECK_EQ(ops(s).size(), c.want == 2 ? 0u : 1u);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // The failing row prints two messages: the general one from the table and this one about the
    // hyperlink that could not be followed.
    if (c.status == TBS_ST_ERROR) {
      EXPECT_THAT(r.err, HasSubstr("Activity's dependency hlink \""));
    }
  }
}

// The re-evaluation walks the activity, its sub-activities and its start dependents; a
// dependent it cannot reach is a warning and is skipped.
TEST_F(ActState, CheckReadyWaitDependencies) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    const auto t = dep_types(s);
    // "x" and "y" sit under the root and not under "a", so only their links connect them with the
    // activity being re-evaluated.
    const db_dbid_t x = activity(s, w, "x", w.root, w.waiting);
    const db_dbid_t y = activity(s, w, "y", w.root, w.waiting);
    depend(s, t.at(28), w.a, x, 7001);
    // The parent of "y" is active and would let it go ready, as it does for "x". It stays waiting
    // because the walk follows start links and this is an end link.
    depend(s, t.at(31), w.a, y, 7002);
    vob_event_info_t ev = record_at(5000);
    CHILD_CHECK_EQ(act_check_ready_wait_dependencies(h, w.a, &ev), 0);
    (void)event_info_free(nullptr, &ev);
    CHILD_CHECK_EQ(record_of(s, w.w).state, w.ready);
    CHILD_CHECK_EQ(record_of(s, x).state, w.ready);
    // An end dependency does not hold its dependent's start.
    CHILD_CHECK_EQ(record_of(s, y).state, w.waiting);
    // "a" is where the walk begins, but an active activity is not subject to the automatic move,
    // so its own state stays.
    CHILD_CHECK_EQ(record_of(s, w.a).state, w.active);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The state an automatic activation goes to: the one active target of the ready state.
TEST_F(ActState, FindFirstActiveState) {
  struct Case {
    const char *what;
    int change;  // 0 none, 1 a second active target, 2 no active target, 3 no ready state,
                 // 4 an unknown target
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"one active target", 0, 0, nullptr},
      {"two active targets", 1, TBS_ST_ERROR,
       "A single transition from state of type \"ready\" to a state of type \"active\" is "
       "required for automatic transition.\n"},
      {"no active target", 2, TBS_ST_ERROR,
       "No transition from a \"Ready\" state to an \"Active\" state found.\n"},
      {"no ready state", 3, TBS_ST_ERROR,
       "State of type \"ready\" is not found in process for activity \"w\".\n"},
      {"an unknown target", 4, TBS_ST_ERROR, "Problem with state ("},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      db_dbid_t doing = 0;
      if (c.change == 1) {
        db_dbid_t type = 0;
        {
          auto g = s.db.lock();
          type = s.vob->find(w.active)->type;
        }
        // Called outside the locked block above. The new state gets the type of Active, which
        // makes it count as a second active target once it is linked below.
        doing = make(s, kState, "Doing", type);
      }
      {
        auto g = s.db.lock();
        auto &states = procdef(s).states;
        // Relies on the ready state being the second row of the process definition and on its
        // first successor being the active one.
        auto &ready = states[1].successors;
        if (c.change == 1) ready.push_back(s.vob->find(doing)->oid);
        if (c.change == 2) ready.erase(ready.begin());
        // This destroys the row that the ready reference points into, so ready must not be used
        // after it for this case; the next line acts only for case 4.
        if (c.change == 3) states.erase(states.begin() + 1);
        // Put in front of the good target: the call has to fail on the unknown one and not skip
        // ahead to the state that would work.
        if (c.change == 4) ready.insert(ready.begin(), vobtest::oid(4242));
      }
      // Starts at a value that is neither 0 nor the expected state, so the check below can tell
      // that a failing call really resets the output to 0.
      tbs_dbid_t state = 99;
      CHILD_CHECK_EQ(act_find_first_active_state(h, w.w, &w.uuid, &state), c.status);
      CHILD_CHECK_EQ(state, c.status == 0 ? w.active : 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// A start dependency needs a waiting or ready dependent, an end dependency one not yet
// complete or abandoned; another hyperlink type is invalid input.
TEST_F(ActState, DependencyCheck) {
  struct Case {
    const char *what;
    // Index into the ids array in the loop body, which lists one activity each for waiting, active
    // and complete.
    int activity;  // 0 w (waiting), 1 a (active), 2 done (complete)
    // Handed to the check as the plain type number, without looking up a hyperlink type in the VOB
    // first. No link is made in this test: the answer depends on the number and the dependent's
    // state.
    int32_t number;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"start dependency on a waiting one", 0, 28, 0, nullptr},
      {"start dependency on an active one", 1, 28, TBS_ST_ERROR,
       "\" is already started, completed or abandoned.\n"},
      {"end dependency on an active one", 1, 31, 0, nullptr},
      {"end dependency on a complete one", 2, 31, TBS_ST_ERROR,
       "\" is already completed or abandoned.\n"},
      {"another hyperlink type", 0, 7, TBS_ST_EINVAL, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t ids[] = {w.w, w.a, w.done};
      CHILD_CHECK_EQ(act_dependency_check(h, ids[c.activity], c.number), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

}  // namespace act_w_state_test
}  // namespace
