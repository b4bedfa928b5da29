// Activity creation through the real client against the database stand-in: the first state by
// parent and VOB kind, the closed-tree refusals, the record, time stamp, default variables,
// parent flag and entry of a creation, names, the process-version rule, arguments, replay;
// the assignment, parent-tree and state-lookup checks; the predefined objects of a new VOB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "act_w_fixture.h"
#include "vob/activity/actype.h"

namespace {
namespace act_w_create_test {

using actwtest::ActWriteTest;
using actwtest::kActivity;
using actwtest::Servers;
using actwtest::Vob;
using actwtest::World;
using hlinkwtest::record_at;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the activity-creation calls through a client handle and then reads the server's own tables
// to see what they left. In each test a lambda given to with_vob opens a fresh world, makes the
// calls and checks results with CHILD_CHECK. It returns 0 on success, and the outer body then
// matches the captured error text in r.err. Most tests loop over a case table whose small enums
// index arrays of ids, because the ids exist only once open_world has run. The handle must
// therefore be checked before anything else is used.
class ActCreate : public ActWriteTest {
 protected:
  // A creation with the usual arguments: ann in dev, no version.
  static tbs_status_t create(vobh_t h, const World &w, const char *name, tbs_dbid_t actype,
                             int root, tbs_dbid_t parent, tbs_dbid_t *made,
                             const vob_event_info_t *ev, tbs_dbid_t version = 0) {
    // One user, matching the count of 1 passed below. The numbers after it are planned effort
    // 3600, planned start 100, planned end 200 and priority 2, and the null before made means this
    // is not a replay.
    const tbs_dbid_t users[] = {w.ann};
    return act_create(h, name, "a title", actype, root, parent, w.dev, users, 1, 3600, 100, 200,
                      2, version, ev, nullptr, made);
  }
  // Taken before and after a call, this count shows whether a refused creation left an activity
  // behind.
  static size_t activities(Servers &s) { return of_kind(s, kActivity).size(); }
};

// The first state: by the parent's state, the root flag, and the VOB kind; a parent or an
// ancestor that is closed refuses and leaves nothing behind.
TEST_F(ActCreate, FirstStateAndClosedParents) {
  // The values index the parents array built inside the lambda, so both must keep the same order.
  // kNone selects the trailing 0, which is accepted only together with the root flag.
  enum Parent { kA, kW, kDone, kLate, kNone };
  enum Type { kTask, kFolder, kActivityType };
  struct Case {
    const char *what;
    int kind;
    Type type;
    int root;
    Parent parent;
    tbs_status_t status;
    // Null for the refused cases, where there is no new record whose state could be read.
    const char *state;  // the state's name
  };
  // The same waiting parent gives different results: a task or an ordinary activity starts as
  // Waiting, while a folder starts as Active. The type of the new activity therefore matters as
  // well as the parent's state.
  const Case cases[] = {
      {"under an active parent", 1, kTask, 0, kA, 0, "Ready"},
      {"under a waiting parent", 1, kTask, 0, kW, 0, "Waiting"},
      {"a root", 1, kTask, 1, kNone, 0, "Ready"},
      {"a folder of a lightweight VOB", 2, kFolder, 0, kW, 0, "Active"},
      {"an activity of a lightweight VOB", 2, kActivityType, 0, kW, 0, "Waiting"},
      {"under a complete parent", 1, kTask, 0, kDone, TBS_ST_ERROR, nullptr},
      {"under a complete ancestor", 1, kTask, 0, kLate, TBS_ST_ERROR, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, Vob{}, c.kind);
      CHILD_CHECK(h != nullptr);
      const tbs_dbid_t parents[] = {w.a, w.w, w.done, w.late, 0};
      const tbs_dbid_t types[] = {w.task, w.folder_type, w.activity_type};
      vob_event_info_t ev = record_at(5000);
      const size_t before = activities(s);
      // A value no call should leave in place: a refusal has to overwrite 77 with 0, so a caller
      // cannot mistake an old id for a new activity.
      tbs_dbid_t made = 77;
      CHILD_CHECK_EQ(create(h, w, "n1", types[c.type], c.root, parents[c.parent], &made, &ev),
                     c.status);
      // Checked for success and refusal alike: a transaction left open on an error path would
      // carry over into the caller's next operation.
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        CHILD_CHECK_EQ(made, 0);
        CHILD_CHECK_EQ(activities(s), before);
        CHILD_CHECK(ops(s).empty());
        // A successful creation sets bit 0x02 in its parent's flags. Flags still at 0 show that a
        // refused one did not touch the closed activity.
        CHILD_CHECK_EQ(record_of(s, w.done).flags, 0u);
      } else {
        const auto rec = record_of(s, made);
        // The record holds the state as an object id, so the state object is looked up first and
        // then compared by name.
        const vobdb::Object *st = find(s, rec.state);
        CHILD_CHECK(st != nullptr && st->name == c.state);
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.status != 0) {
      const std::string closed = c.parent == kDone ? "done" : "done";
      // With late as the direct parent the message still names "done", since the closed ancestor
      // is what causes the refusal, not the parent that was passed in.
      EXPECT_THAT(r.err, HasSubstr("Parent activity \"" + closed +
                                   "\" is closed, state of type \"complete\" or \"abandoned\".\n"));
    }
  }
}

// A creation's whole record and what comes with it: NoRole and [NoUser] for none, the
// schedule, the unset actual effort, the isolated bit from the definition, the server's time
// stamp, the default variable, the reference to the definition, the parent's flag, the
// creation event and the entry of the level (151 from level 2, 96 below).
TEST_F(ActCreate, RecordAndEntry) {
  // Each case ties the feature level to the log entry kind, and the definition's flags to the new
  // record's flags.
  struct Case {
    vob_feature_level_t level;
    uint32_t procdef_flags;
    int32_t op;
  };
  // Level 8 with definition flag 1 must log kind 151 and give record flags 0x10. Level 1 with flag
  // 0 must log kind 96 and give record flags 0.
  const Case cases[] = {{8, 1, 151}, {1, 0, 96}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Vob how;
      how.level = c.level;
      vobh_t h = open_world(s, &w, how, 1, c.procdef_flags);
      CHILD_CHECK(h != nullptr);
      {
        // The inner block ends the lock before the client call below. Moving the server's clock
        // away from the local one makes the later time stamp check tell the two apart.
        auto g = s.db.lock();
        s.vob->clock_offset = -100000;
      }
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t made = 0;
      // Called directly instead of through the helper, because the helper always passes ann and
      // dev. Here role 0 and a null list with count 0 have to be turned into the predefined role
      // and user.
      CHILD_CHECK_EQ(act_create(h, "n1", "the title", w.task, 0, w.a, 0, nullptr, 0, 3600, 100,
                                200, 2, 0, &ev, nullptr, &made),
                     0);
      const auto rec = record_of(s, made);
      CHILD_CHECK_EQ(rec.title, std::string("the title"));
      CHILD_CHECK_EQ(rec.parent, w.a);
      CHILD_CHECK_EQ(rec.role, w.no_role);
      CHILD_CHECK(rec.users == std::vector<db_dbid_t>{w.no_user});
      CHILD_CHECK(rec.planned_effort == 3600 && rec.planned_start == 100 && rec.planned_end == 200);
      CHILD_CHECK_EQ(rec.priority, 2);
      // All bits set stands for "no actual effort yet", which keeps it distinct from a real effort
      // of 0.
      CHILD_CHECK_EQ(rec.actual_effort, 0xFFFFFFFFu);
      CHILD_CHECK_EQ(rec.flags, c.procdef_flags != 0 ? 0x10u : 0u);
      CHILD_CHECK(tbs_uuid_eq(&rec.process, &w.uuid));
      // Goes through the recorded requests of this number and looks only at those about the new
      // activity, since requests for other activities may carry another update mask.
      s.db.each_request<319>([&](const auto &over) {
        if (over.activity == made) CHILD_CHECK_EQ(over.update, 0x3F70FDu);
      });
      int64_t now = 0;
      {
        auto g = s.db.lock();
        now = s.vob->server_time().tv_sec;
        const auto p = s.vob->process.find(w.uuid);
        CHILD_CHECK(p != nullptr && p->refs == 2);
      }
      // Allows for time passing between the creation and this reading: with now at 1000, stamps
      // from 990 to 1000 pass. A stamp ahead of the server's clock fails.
      CHILD_CHECK(rec.dtsm <= now && rec.dtsm + 10 >= now);
      const auto vars = vars_of(s, made);
      CHILD_CHECK(vars.size() == 1 && vars[0].name == "due" && vars[0].value == "friday");
      // The mask limits the check to the one bit a creation sets on its parent, whatever else the
      // parent's flags hold.
      CHILD_CHECK_EQ(record_of(s, w.a).flags & 0x02u, 0x02u);
      const auto events = events_on(s, made);
      CHILD_CHECK_EQ(events.size(), 1u);
      CHILD_CHECK(ops(s) == std::vector<int32_t>{c.op});
      // The entry is visible only inside the callback below, so the fields needed later are copied
      // into these locals, the name as a std::string.
      time_t logged_dtsm = 0;
      int32_t logged_users = 0;
      tbs_oid_t logged_user{};
      std::string logged_name;
      CHILD_CHECK(last_entry(s, [&](const vob_oplog_data_t &d) {
        // A generic lambda, because the two entry layouts are different types that share these
        // field names. The operation number decides which union member is read; taking the other
        // one would misread the data.
        auto look = [&](const auto &p) {
          logged_dtsm = p.dtsm;
          logged_users = p.count;
          // Read only when the count is exactly 1, so an empty list is never indexed. Otherwise
          // logged_user stays zeroed and the count check reports the mismatch.
          if (p.count == 1) logged_user = p.user_oid[0];
          logged_name = p.name_p;
        };
        if (d.op == 151) look(d.u.mkactivity_v4);
        else look(d.u.mkactivity_v3);
      }));
      CHILD_CHECK_EQ(logged_dtsm, rec.dtsm);
      // The caller passed no users, yet the entry must list one: the substituted NoUser is logged
      // explicitly, as it is stored in the record.
      CHILD_CHECK_EQ(logged_users, 1);
      // Log entries carry object ids rather than database ids, so the expected user is converted
      // before the bytes are compared.
      const tbs_oid_t no_user = oid(s, w.no_user);
      CHILD_CHECK(memcmp(&logged_user, &no_user, sizeof no_user) == 0);
      CHILD_CHECK_EQ(logged_name, std::string("n1"));
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Names: a missing one follows the type's rule and is made unique; a taken given one is
// refused by the name check.  A version of another element than the type's process element
// is refused; the type's own version is taken.
TEST_F(ActCreate, NamesAndVersions) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    {
      auto g = s.db.lock();
      // Gives the task type a naming rule that yields "job", so the generated names are
      // predictable.
      s.vob->types.actypes[w.task].format = "job";
    }
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t one = 0, two = 0, three = 0;
    // An empty name and a null name both count as missing. The first creation gets "job"; the
    // second finds that taken and gets "job.1".
    CHILD_CHECK_EQ(create(h, w, "", w.task, 0, w.a, &one, &ev), 0);
    CHILD_CHECK_EQ(create(h, w, nullptr, w.task, 0, w.a, &two, &ev), 0);
    CHILD_CHECK_EQ(find(s, one)->name, std::string("job"));
    CHILD_CHECK_EQ(find(s, two)->name, std::string("job.1"));
    // The markers written to stderr cut the captured text into sections, so each message can be
    // tied to the call that produced it.
    fputs("--- taken ---\n", stderr);
    // A name given by the caller is never altered to make it unique: "job" is refused here,
    // although a missing name would have received a suffix.
    CHILD_CHECK_EQ(create(h, w, "job", w.task, 0, w.a, &three, &ev), TBS_ST_ERROR);
    fputs("--- other element ---\n", stderr);
    CHILD_CHECK_EQ(create(h, w, "v1", w.task, 0, w.a, &three, &ev, w.other_version),
                   TBS_ST_ERROR);
    fputs("--- own ---\n", stderr);
    CHILD_CHECK_EQ(create(h, w, "v2", w.task, 0, w.a, &three, &ev, w.version), 0);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t taken = r.err.find("--- taken ---"), other = r.err.find("--- other element ---");
  // This check must come before the substr calls, which throw when the start is npos. Finding the
  // second marker also implies the first, because that one is written earlier.
  ASSERT_NE(other, std::string::npos) << r.err;
  EXPECT_THAT(r.err.substr(taken, other - taken), HasSubstr("Name \"activity:job\" already exists"));
  EXPECT_THAT(r.err.substr(other),
              HasSubstr("Activity's process version is not from the activity type's process "
                        "element.\n"));
}

// Arguments are checked before anything is asked: the type, the out pointer, a parent or the
// root flag, a null user.
TEST_F(ActCreate, Arguments) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    // Counted after the world is open, so the requests of the setup are left out and any growth
    // comes from the calls below.
    const size_t asked = s.db.server().requests().size();
    tbs_dbid_t made = 5;
    const tbs_dbid_t with_null[] = {w.ann, 0};
    // Each of the four calls spoils one thing: type 0, a null out pointer, neither parent nor root
    // flag, and a 0 among the users. The first also shows that made is cleared even when the
    // arguments are rejected.
    CHILD_CHECK_EQ(create(h, w, "x", 0, 0, w.a, &made, &ev), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(made, 0);
    CHILD_CHECK_EQ(create(h, w, "x", w.task, 0, w.a, nullptr, &ev), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(create(h, w, "x", w.task, 0, 0, &made, &ev), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(act_create(h, "x", "t", w.task, 0, w.a, w.dev, with_null, 2, 0, 0, 0, 0, 0,
                              &ev, nullptr, &made),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(s.db.server().requests().size(), asked);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Argument errors are looked for in the event log, unlike the other refusals in these tests,
  // whose text is read from r.err.
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"act_create\""));
}

// Replay: kind 151 below level 2 and a kind of another operation are refused; a folder whose
// parent this replica lacks goes under "RootFolder" with two warnings, its time stamp the
// entry's, the entry appended as received.
TEST_F(ActCreate, Replay) {
  struct Case {
    const char *what;
    vob_oplog_op_t op;
    vob_feature_level_t level;
    bool unknown_parent;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"current kind below level 2", 151, 1, false, TBS_ST_FEATURE_LEVEL_TOO_LOW},
      {"another operation's kind", 114, 8, false, TBS_ST_ERROR},
      {"a known parent", 151, 8, false, 0},
      {"an unknown parent folder", 151, 8, true, 0},
      {"the older kind", 96, 1, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      Vob how;
      how.level = c.level;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      // The replica id and oid filled in here serve three purposes: replay is set for that oid,
      // the entry is received from it, and the created activity must have that replica as its
      // master.
      vobh_t h = open_world(s, &w, how, 2, 0, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t root_folder = make(s, kActivity, "RootFolder", w.folder_type);
      {
        auto g = s.db.lock();
        s.vob->activities.records[root_folder].state = w.active;
      }
      // Registers the folder under 64, the same well-known number at which the predefined objects
      // test finds the root folder. Its state was set to active by hand because make was given
      // only a name and a type.
      set_wk(s, 64, root_folder);
      master_all(s.db, s.vob);
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      vob_oplog_data_t d{};
      d.op = c.op;
      const tbs_oid_t users[] = {oid(s, w.ann)};
      // Fills either entry layout, since both use the same field names. The entry only points at
      // the users array and the strings, so these must live until act_create returns.
      auto fill = [&](auto &p) {
        p.activity_oid = vobtest::oid(951);
        p.name_p = const_cast<char *>("sub");
        p.title_p = const_cast<char *>("received");
        p.actype_oid = oid(s, w.folder_type);
        // Nothing in this world was given oid 952, so looking up the parent fails and the fallback
        // is exercised.
        p.parent_activity_oid = c.unknown_parent ? vobtest::oid(952) : oid(s, w.a);
        p.role_oid = oid(s, w.dev);
        p.count = 1;
        p.user_oid = const_cast<tbs_oid_t *>(users);
        p.proc_ver_oid = oid(s, w.version);
        p.proc_instance_uuid = w.uuid;
        p.state_oid = oid(s, w.active);
        p.planned_duration = 60;
        // A replayed creation keeps this stamp exactly, whereas a fresh one takes its stamp from
        // the server's clock.
        p.dtsm = 123456;
      };
      if (c.op == 96) fill(d.u.mkactivity_v3);
      else fill(d.u.mkactivity_v4);
      if (c.op == 114) {
        // The union members share storage, so the creation fields filled in above are wiped before
        // the variable's name and value are set.
        d = vob_oplog_data_t{};
        d.op = 114;
        d.u.setpvar.var_name_p = const_cast<char *>("x");
        d.u.setpvar.var_value_p = const_cast<char *>("y");
      }
      objtest::Entry en = received(c.op, d, b_oid);
      const size_t before = activities(s);
      tbs_dbid_t made = 9;
      // Every ordinary argument is null or 0, which would be invalid in a fresh creation. With an
      // entry supplied, the values come from the entry instead.
      CHILD_CHECK_EQ(act_create(h, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0,
                                nullptr, &en.ent, &made),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        CHILD_CHECK_EQ(made, 0);
        CHILD_CHECK_EQ(activities(s), before);
        CHILD_CHECK(ops(s).empty());
        // The checks that follow read the created activity, which a refused case does not have.
        return 0;
      }
      const vobdb::Object *o = find(s, made);
      CHILD_CHECK(o != nullptr && o->name == "sub" && o->master == b);
      const auto rec = record_of(s, made);
      CHILD_CHECK_EQ(rec.parent, c.unknown_parent ? root_folder : w.a);
      CHILD_CHECK_EQ(rec.state, w.active);
      CHILD_CHECK_EQ(rec.dtsm, 123456);
      CHILD_CHECK(rec.users == std::vector<db_dbid_t>{w.ann});
      // Exactly one entry is logged and its kind is unchanged: a received 96 stays 96.
      CHILD_CHECK(ops(s) == std::vector<int32_t>{int32_t(c.op)});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.status == TBS_ST_FEATURE_LEVEL_TOO_LOW) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v4 mkactivity\" not valid while VOB feature "
                                   "level is less than 2."));
    }
    const char *moved = "Moving \"sub\" to SFM VOB's RootFolder.\n";
    if (c.unknown_parent) {
      char text[64] = "";
      const tbs_oid_t lost = vobtest::oid(952);
      EXPECT_THAT(r.err, HasSubstr("Unable to find intended parent folder with oid: \"" +
                                   std::string(tbs_oid_to_str(&lost, text)) + "\".\n"));
      EXPECT_THAT(r.err, HasSubstr(moved));
    } else {
      EXPECT_THAT(r.err, Not(HasSubstr(moved)));
    }
  }
}

// The assignment check: predefined users by state and activity, a predefined user among
// others, a user twice, a user lacking the role.
TEST_F(ActCreate, AssignmentCheck) {
  // Indexes the ids array in the lambda, so the order here and there must agree.
  enum Who { kAnn, kBob, kNoUser, kEveryUser, kSvmap };
  struct Case {
    const char *what;
    std::vector<Who> users;
    bool active;  // the state: Active, else Ready
    bool on_root_activity;
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"ann in dev", {kAnn}, true, false, 0, nullptr},
      {"NoUser when active", {kNoUser}, true, false, TBS_ST_ERROR,
       "Predefined user assignment \"NoUser\" not allowed in active or complete state.\n"},
      {"NoUser when active on RootActivity", {kNoUser}, true, true, 0, nullptr},
      {"EveryUser when active", {kEveryUser}, true, false, 0, nullptr},
      {"SVMap when active", {kSvmap}, true, false, 0, nullptr},
      {"NoUser when ready", {kNoUser}, false, false, 0, nullptr},
      {"NoUser with ann", {kAnn, kNoUser}, false, false, TBS_ST_ERROR,
       "User assignment cannot include other users along with predefined user \"NoUser\".\n"},
      {"ann twice", {kAnn, kAnn}, true, false, TBS_ST_ERROR,
       "Assigned user \"ann\" appears more than once.\n"},
      {"bob lacking dev", {kBob}, true, false, TBS_ST_ERROR, "bob"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      tbs_dbid_t activity = w.a;
      if (c.on_root_activity) {
        activity = predefined(s, 33, kActivity, "RootActivity", w.task);
        auto g = s.db.lock();
        // Copies the record of activity a, so that the root differs from it only in identity. The
        // accepted result then comes from being RootActivity and not from other field values.
        s.vob->activities.records[activity] = s.vob->activities.records[w.a];
      }
      const tbs_dbid_t ids[] = {w.ann, w.bob, w.no_user, w.every_user, w.svmap};
      std::vector<tbs_dbid_t> users;
      for (Who u : c.users) users.push_back(ids[u]);
      // NoUser alone is paired with NoRole. The other lists use dev, including NoUser together
      // with ann, so that case fails on the mixture of users.
      const tbs_dbid_t role = c.users.size() == 1 && c.users[0] == kNoUser ? w.no_role : w.dev;
      // The state is passed separately from the activity, so an assignment can be checked against
      // a state the activity is not in.
      CHILD_CHECK_EQ(act_check_assignment(h, users.data(), activity, c.active ? w.active : w.ready,
                                          role, int32_t(users.size())),
                     c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// The parent tree: abandoned is always accepted; the parent itself or an ancestor that is the
// activity is a cycle; a waiting parent takes only waiting or ready; a complete parent
// without the closed flag takes only complete; a state of no predefined type is an internal
// error.
TEST_F(ActCreate, ParentTree) {
  enum Parent { kA, kW, kDone, kLate, kOdd };
  struct Case {
    const char *what;
    // The type of state the activity is to have: in this table 38 is active, 39 complete, 40
    // abandoned and 45 ready.
    vob_wkobj_t sttype;
    Parent parent;
    // Changes how a closed parent is judged: with 0, a complete parent still accepts a complete
    // activity but refuses an active one.
    int closed;
    bool self;  // the activity checked is the parent (or, for kLate, its ancestor done)
    tbs_status_t status;
    const char *message;
  };
  const Case cases[] = {
      {"abandoned under a closed parent", 40, kDone, 1, false, 0, nullptr},
      {"the parent itself", 38, kA, 1, true, TBS_ST_ERROR,
       "Cycles not allowed in activity tree (activity \"a\" is an ancestor of activity \"a\").\n"},
      {"an ancestor that is the activity", 38, kLate, 0, true, TBS_ST_ERROR,
       "Cycles not allowed in activity tree (activity \"done\" is an ancestor of activity "
       "\"late\").\n"},
      {"active under a waiting parent", 38, kW, 1, false, TBS_ST_ERROR,
       "Parent activity \"w\" must be in a state of type \"active\".\n"},
      {"ready under a waiting parent", 45, kW, 1, false, 0, nullptr},
      {"complete under a complete parent, not closed", 39, kDone, 0, false, 0, nullptr},
      {"active under a complete parent, not closed", 38, kDone, 0, false, TBS_ST_ERROR,
       "Parent activity \"done\" must be in a state of type \"active\".\n"},
      {"a parent of no known state type", 38, kOdd, 1, false, TBS_ST_ERROR, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w);
      CHILD_CHECK(h != nullptr);
      const db_dbid_t odd = make(s, kActivity, "odd", w.task);
      {
        auto g = s.db.lock();
        // The state gets a type of its own that matches none of the predefined ones, which leads
        // to the internal error case.
        const db_dbid_t type = vobdb::seed_state_type(*s.vob, "odd", 0);
        s.vob->activities.records[odd].state = vobdb::seed_state(*s.vob, "Odd", type);
      }
      master_all(s.db, s.vob);
      const tbs_dbid_t parents[] = {w.a, w.w, w.done, w.late, odd};
      const tbs_dbid_t parent = parents[c.parent];
      // 0 means no existing activity, so no cycle can be found. For kLate, checking done under
      // late walks up from late, reaches done and reports the cycle.
      const tbs_dbid_t activity = !c.self ? 0 : c.parent == kLate ? w.done : parent;
      CHILD_CHECK_EQ(act_validate_parent_tree(c.sttype, h, parent, c.closed, activity), c.status);
      // Without a parent there is nothing to check, so each case must pass again whatever its
      // type, closed flag or activity.
      CHILD_CHECK_EQ(act_validate_parent_tree(c.sttype, h, 0, c.closed, activity), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.message != nullptr) {
      EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// The state lookup: the first state of the wanted type; a state that does not resolve; no
// state of the type.
TEST_F(ActCreate, WaitOrReadyState) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    CHILD_CHECK(h != nullptr);
    // The active state comes first on purpose: a search for type 45 has to pass over it and return
    // the second entry.
    vob_procdef_obj_group_t groups[2]{};
    groups[0].oid = oid(s, w.active);
    groups[1].oid = oid(s, w.ready);
    vob_procdef_rec_t def{};
    def.group_count = 2;
    def.groups = groups;
    tbs_dbid_t state = 0;
    CHILD_CHECK_EQ(act_find_wait_or_ready_state(h, w.a, &def, 45, &state), 0);
    CHILD_CHECK_EQ(state, w.ready);
    fputs("--- none ---\n", stderr);
    // Type 37, waiting, is in neither group. The variable still holds the ready state from the
    // call before, so the 0 expected next proves that a failed search clears it.
    CHILD_CHECK_EQ(act_find_wait_or_ready_state(h, w.a, &def, 37, &state), TBS_ST_ERROR);
    CHILD_CHECK_EQ(state, 0);
    fputs("--- unresolved ---\n", stderr);
    // The ready state is still in the second group, yet the search must fail: a state that cannot
    // be resolved ends it instead of being skipped.
    groups[0].oid = vobtest::oid(4242);
    CHILD_CHECK_EQ(act_find_wait_or_ready_state(h, w.a, &def, 45, &state), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t none = r.err.find("--- none ---"), unresolved = r.err.find("--- unresolved ---");
  ASSERT_NE(unresolved, std::string::npos) << r.err;
  EXPECT_THAT(r.err.substr(none, unresolved - none),
              HasSubstr("State of type \"waiting\" is not found in process for activity \"a.\"\n"));
  char text[64] = "";
  const tbs_oid_t lost = vobtest::oid(4242);
  EXPECT_THAT(r.err.substr(unresolved),
              HasSubstr("Problem with state (" + std::string(tbs_oid_to_str(&lost, text)) +
                        ") in process for activity \"a\": "));
}

// The predefined objects of a new VOB: each routine's objects, registered, with their
// comments; a level not crossed makes nothing.
TEST_F(ActCreate, PredefinedObjects) {
  enum Routine { kPlain, kQsm, kLegacy };
  struct Case {
    const char *what;
    Routine routine;
    int kind;
    // The level before and after. A current level of -1 stands for a VOB being created.
    int32_t current, level;
    std::vector<uint32_t> made;  // well-known numbers
  };
  // For the lightweight model, going from -1 to 8 makes objects, while -1 to 1 stops short of the
  // threshold and 3 to 8 starts beyond it. Both of those succeed without creating anything.
  const Case cases[] = {
      {"root activity", kPlain, 1, -1, 1, {33}},
      {"the lightweight model", kQsm, 2, -1, 8, {33, 65, 64}},
      {"the older model", kLegacy, 2, -1, 8, {33, 65}},
      {"no level crossed", kQsm, 2, -1, 1, {}},
      {"a raise past the level", kQsm, 2, 3, 8, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      World w;
      vobh_t h = open_world(s, &w, Vob{}, c.kind);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      // The three routines share one signature, so a single pointer lets all cases use the same
      // checks.
      auto (*routine)(vobh_t, int32_t, int32_t, const vob_event_info_t *) =
          c.routine == kPlain ? act_define_default
          : c.routine == kQsm ? act_qsm_define_default
                              : act_legacy_define_default;
      // Counts activities and objects of kind 42 together, because the legacy routine makes the
      // latter. The later comparison then also catches any object beyond those listed.
      const size_t before = of_kind(s, kActivity).size() + of_kind(s, 42).size();
      CHILD_CHECK_EQ(routine(h, c.current, c.level, &ev), 0);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      CHILD_CHECK_EQ(of_kind(s, kActivity).size() + of_kind(s, 42).size(), before + c.made.size());
      for (uint32_t number : c.made) {
        const db_dbid_t id = wk_of(s, number);
        const vobdb::Object *o = find(s, id);
        CHILD_CHECK(o != nullptr);
        const auto events = events_on(s, id);
        // Must hold before the first event is read below, since indexing an empty vector is
        // undefined.
        CHILD_CHECK(!events.empty());
        if (c.routine == kLegacy) {
          CHILD_CHECK(o->mtype == 42 && o->type == w.internal_type);
          // Searching backwards from position 0 can match only at the start, so this is a prefix
          // test and the comment may carry on after the full stop.
          CHILD_CHECK_EQ(events[0].comment.rfind("Predefined SFM legacy object " + o->name + ".", 0),
                         0u);
        } else {
          CHILD_CHECK_EQ(o->mtype, kActivity);
          CHILD_CHECK_EQ(events[0].comment.rfind("Predefined ", 0), 0u);
        }
      }
      // Left out when nothing was made, since the well-known numbers would then have no objects to
      // look up.
      if (c.routine == kQsm && !c.made.empty()) {
        const db_dbid_t root = wk_of(s, 33), components = wk_of(s, 65), folders = wk_of(s, 64);
        CHILD_CHECK_EQ(find(s, root)->type, w.internal_type);
        CHILD_CHECK_EQ(find(s, folders)->type, w.folder_type);
        CHILD_CHECK_EQ(record_of(s, components).parent, root);
        CHILD_CHECK_EQ(record_of(s, folders).parent, root);
        CHILD_CHECK_EQ(events_on(s, folders)[0].comment.rfind("Predefined Root folder.", 0), 0u);
      }
      if (c.routine == kPlain) {
        // The plain routine gives the root the ordinary activity type, while the lightweight model
        // gives its root the internal type.
        CHILD_CHECK_EQ(find(s, wk_of(s, 33))->type, w.activity_type);
        CHILD_CHECK_EQ(find(s, wk_of(s, 33))->name, std::string("RootActivity"));
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// A creation routine called with a current level other than creation fails its assertion.
TEST_F(ActCreate, PredefinedOutsideCreationAsserts) {
  const auto r = with_vob([&](Servers &s) {
    World w;
    vobh_t h = open_world(s, &w);
    // Returning 0 makes a failed setup fail the status check below, so it cannot pass for the
    // expected assertion.
    if (h == nullptr) return 0;
    vob_event_info_t ev = record_at(5000);
    (void)act_define_default(h, 0, 1, &ev);
    return 0;
  });
  // The call passes 0 as the current level where creation is -1. The assertion has to end the run,
  // so the return of 0 after it is not reached.
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("vob_curr_flevel == VOB_FEATURE_LEVEL_CREATION"));
}

}  // namespace act_w_create_test
}  // namespace
