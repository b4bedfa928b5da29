// Checks of the process layer and the project model through the real database client against
// hostA's stand-in: permission lists, overriding process execution, the lightweight model's
// identity rules, the work of a user and the rename of a baseline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acc_vob_fixture.h"
#include "child_check.h"
#include "identity.h"
#include "ks/imsg.h"
#include "vob/access/acc.h"
#include "vob/session/map_modes.h"

namespace {
namespace acc_proc_test {

using accvobtest::AccVobTest;
using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

// Calls the process-layer access checks with seeded objects and compares the status of each call,
// and for some refusals the printed text or the event log. A test body runs inside with_vob(): it
// seeds objects, registers some of them under numbers with set_wk(), opens a handle and calls the
// checks. Locks may be added after the handle is open, and they take effect on it. mark() writes
// labels into the error output, and printed() later picks out the text of one label, so a label
// must come directly before the calls it covers. The outer test asserts r.status first, because a
// failed body makes the texts meaningless.
class AccProc : public AccVobTest {
 protected:
  // With mine false, the checks below do not count the caller as owner of the object. The type
  // defaults to 0; only the lightweight model's test gives its activities one.
  static db_dbid_t owned(Servers &s, vob_mtype_t mtype, const std::string &name, bool mine,
                         db_dbid_t type = 0) {
    return owned_object(s, mtype, name, mine, type);
  }
};

constexpr const char kIdentityRefusal[] = "Must be one of: ";
// The two bits make 0x120000. Given to level_vob(), the word makes map_get_vob_type() answer kind
// 2, which the lightweight test asserts before it relies on it.
constexpr uint32_t kLightweightVob = 0x20000 | 0x100000;

TEST_F(AccProc, OperationsAndKindsTheChecksDoNotServe) {
  struct Row {
    // The function name sought in the event log; null for a row whose refusal is judged by its
    // status alone.
    const char *name;
    tbs_status_t expected;
    std::function<tbs_status_t(vobh_t, db_dbid_t)> call;
  };
  // Operation numbers belong to one check each: 95 is refused by acc_check_setstream here but
  // served by acc_check_setactivity in the lock test, and 116 the other way round.
  // acc_check_setwork serves 68 and 78 there, not 63. The acc_check_qsm_permission row passes a
  // count of 0, an empty list.
  const std::vector<Row> rows = {
      {"acc_check_setstream", TBS_ST_EINVAL, [](vobh_t h, db_dbid_t) { return acc_check_setstream(95, h); }},
      {"acc_check_setactivity", TBS_ST_EINVAL,
       [](vobh_t h, db_dbid_t a) { return acc_check_setactivity(116, h, a); }},
      {"acc_check_setwork", TBS_ST_EINVAL,
       [](vobh_t h, db_dbid_t a) { return acc_check_setwork(63, h, a, nullptr, 0); }},
      {"acc_check_qsm_permission", TBS_ST_EINVAL,
       [](vobh_t h, db_dbid_t a) { return acc_check_qsm_permission(h, 0, &a); }},
      // Meta-types outside the project model: refused without a message.
      {nullptr, TBS_ST_ERROR, [](vobh_t h, db_dbid_t) { return acc_check_mk_sfm_vob_obj(h, 28); }},
      {nullptr, TBS_ST_ERROR, [](vobh_t h, db_dbid_t a) { return acc_check_rm_sfm_vob_obj(h, a, 33); }},
      {nullptr, TBS_ST_ERROR, [](vobh_t h, db_dbid_t a) { return acc_check_mod_sfm_vob_obj(h, a, 12); }},
  };
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t act = owned(s, 28, "act", true);
    const db_dbid_t pool = seed(s, 12, "pool");
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    for (const Row &row : rows) CHILD_CHECK_EQ(row.call(h, act), row.expected);
    // A list of one object of another kind ends the check without a message.
    mark("pool");
    CHILD_CHECK_EQ(acc_check_qsm_permission(h, 1, &pool), TBS_ST_ERROR);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printed(r.err, "pool"), "");
  const std::string log = event_log();
  for (const Row &row : rows) {
    // Building a std::string from a null pointer is undefined, so the rows without a name have to
    // be skipped before the text is put together.
    if (row.name != nullptr) {
      EXPECT_THAT(log, HasSubstr("Invalid input arguments to \"" + std::string(row.name) + "\""));
    }
  }
}

TEST_F(AccProc, PermissionListsPassOnAnyOwnedObject) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t theirs = owned(s, 39, "their_stream", false);
    const db_dbid_t mine = owned(s, 39, "my_stream", true);
    const db_dbid_t other = owned(s, 41, "their_bl", false);
    // The caller must not own the VOB here, since a VOB owner would pass whatever the list holds.
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    // Neither an object of another owner nor a zero entry ends the search: the third entry is the
    // caller's and lets the whole list pass.
    const db_dbid_t first_theirs[] = {theirs, 0, mine};
    mark("owned second");
    CHILD_CHECK_EQ(acc_check_qsm_permission(h, 3, first_theirs), 0);
    // None owned: the refusal names the last object only.
    const db_dbid_t none[] = {theirs, other};
    mark("none");
    CHILD_CHECK_EQ(acc_check_qsm_permission(h, 2, none), TBS_ST_ERROR);
    // The lock test guards the list through its first object.
    lock(s, theirs);
    mark("locked");
    // This list passed before the lock, so owning the third entry does not outweigh a lock on the
    // first.
    CHILD_CHECK_EQ(acc_check_qsm_permission(h, 3, first_theirs), TBS_ST_LOCKS_PREVENT);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printed(r.err, "owned second"), "");
  const std::string none = printed(r.err, "none");
  // The list ran from a stream (39) to a baseline (41), so the operation is worded for the
  // baseline and the stream's wording must be absent.
  EXPECT_THAT(none, HasSubstr("No permission to perform operation \"change baseline\""));
  EXPECT_THAT(none, Not(HasSubstr("change stream")));
  EXPECT_THAT(none, HasSubstr(kIdentityRefusal));
}

TEST_F(AccProc, OverridingProcessExecution) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(acc_check_proceng_override(h), 0);  // the VOB owner
    // Ownership is taken away on the open handle, so the next call differs from the one above in
    // nothing else.
    set_owner(h, false);
    mark("handle");
    // This refusal is answered with TBS_ST_NOT_FOUND, unlike the TBS_ST_ERROR that the permission
    // lists give.
    CHILD_CHECK_EQ(acc_check_proceng_override(h), TBS_ST_NOT_FOUND);
    mark("none");
    CHILD_CHECK_EQ(acc_check_proceng_override(nullptr), TBS_ST_NOT_FOUND);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string handle = printed(r.err, "handle");
  EXPECT_THAT(handle, HasSubstr("No permission to override process execution in VOB \""));
  // The newline in the expected text fixes the end of the list: a further class after the group
  // would fail the match.
  EXPECT_THAT(handle, HasSubstr("Must be one of: VOB owner, member of Quillon group\n"));
  const std::string none = printed(r.err, "none");
  // Without a handle there is no VOB to name; the newline straight after "execution" proves that
  // no name follows.
  EXPECT_THAT(none, HasSubstr("No permission to override process execution\n"));
  EXPECT_THAT(none, HasSubstr("Must be root\n"));
  // A privileged caller needs neither a handle nor the VOB.
  qltest::Identities ids(host());
  ids.add_user("pat", 5002, "ops", 6002, {qltest::Identities::kPrivilegedGroup});
  const auto as_pat = qltest::run_as(ids, "pat", [] {
    CHILD_CHECK_EQ(acc_check_proceng_override(nullptr), 0);
    return 0;
  });
  EXPECT_EQ(as_pat.status, 0) << as_pat.err;
  EXPECT_EQ(as_pat.err, "");
}

TEST_F(AccProc, TheLightweightModelAsksOwnersOfActivitiesAndCheckpoints) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    level_vob(s, 1, kLightweightVob);
    const db_dbid_t internal = seed(s, 27, "internal", 1);
    const db_dbid_t plain = seed(s, 27, "plain");
    // Both types have kind 27. The internal one differs by its last seed argument and by being
    // registered under number 63, and its activity is treated differently below.
    set_wk(s, 63, internal);
    const db_dbid_t theirs = owned(s, 28, "theirs", false, plain);
    const db_dbid_t mine = owned(s, 28, "mine", true, plain);
    const db_dbid_t internal_act = owned(s, 28, "int", false, internal);
    const db_dbid_t checkpoint = owned(s, 33, "cp", false);
    vobh_t h = open(s, false);
    CHILD_CHECK(h != nullptr);
    int kind = 0;
    CHILD_CHECK_EQ(map_get_vob_type(h, &kind), 0);
    // If the VOB were of another kind, the results below would say nothing about the lightweight
    // rules.
    CHILD_CHECK_EQ(kind, 2);
    mark("theirs");
    CHILD_CHECK_EQ(acc_check_rmactivity(h, theirs), TBS_ST_ERROR);
    mark("quiet");
    CHILD_CHECK_EQ(acc_check_rmactivity(h, mine), 0);
    // This activity belongs to someone else, just like the one refused above; its internal type is
    // what lets it pass.
    CHILD_CHECK_EQ(acc_check_rmactivity(h, internal_act), 0);
    mark("checkpoint");
    CHILD_CHECK_EQ(acc_check_rmcheckpoint(h, checkpoint), TBS_ST_ERROR);
    // The general removal check refuses the same activity, so both ways to remove it ask for its
    // owner.
    CHILD_CHECK_EQ(acc_check_rm_sfm_vob_obj(h, theirs, 38), TBS_ST_ERROR);
    // Changing asks no identity.
    CHILD_CHECK_EQ(acc_check_modactivity(h, theirs), 0);
    CHILD_CHECK_EQ(acc_check_modcheckpoint(h, checkpoint), 0);
    CHILD_CHECK_EQ(acc_check_mod_sfm_vob_obj(h, theirs, 38), 0);
    mark("end");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(printed(r.err, "theirs"),
              HasSubstr("Must be one of: object owner, VOB owner, member of Quillon group"));
  // The section ends at the "checkpoint" label, so the empty text covers both permitted removals.
  EXPECT_EQ(printed(r.err, "quiet"), "");
}

TEST_F(AccProc, LocksGuardingTheProcessChecks) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t stream = seed(s, 39, "s");
    const db_dbid_t act = seed(s, 28, "a");
    const db_dbid_t user = seed(s, 32, "u");
    const db_dbid_t svmap = seed(s, 32, "SVMap", 1);
    set_wk(s, 60, svmap);
    // Only the stream is locked at first, so a check that passes in the loop is not stopped by the
    // stream's lock. The caller owns the VOB, which keeps identity out of the answers.
    lock(s, stream);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    // The same with the checks' tracing on and off.
    imsg_set_trace_subsys("vob/acc");
    // Verbosity 1 comes first and 0 last, which leaves tracing off for the calls after the loop.
    for (const int verbosity : {1, 0}) {
      imsg_set_trace_verbosity(verbosity);
      CHILD_CHECK_EQ(acc_check_chstream(h, stream), TBS_ST_LOCKS_PREVENT);
      CHILD_CHECK_EQ(acc_check_chstream_int(h, stream, 0), 0);  // the VOB object alone
      CHILD_CHECK_EQ(acc_check_modpvar(h, stream, 97, 0), TBS_ST_LOCKS_PREVENT);
      CHILD_CHECK_EQ(acc_check_setactivity(95, h, act), 0);
      // The user itself is not locked; the stream in the list stops the call. Operation 78 below
      // gets the same arguments and passes.
      CHILD_CHECK_EQ(acc_check_setwork(68, h, user, &stream, 1), TBS_ST_LOCKS_PREVENT);
      CHILD_CHECK_EQ(acc_check_setwork(78, h, user, &stream, 1), 0);  // unsetwork: the user only
      // The stream-view map's user is checked as a change of the VOB alone.
      CHILD_CHECK_EQ(acc_check_setwork(68, h, svmap, &stream, 1), 0);
    }
    CHILD_CHECK_EQ(acc_check_mkcheckpoint(h, stream), 0);
    // From here the VOB object is locked too, while the handle stays open.
    lock(s, vob_object(s));
    CHILD_CHECK_EQ(acc_check_setstream(116, h), TBS_ST_LOCKS_PREVENT);
    // Activity 0 names no object, so the VOB object's lock is the one left to stop the call.
    CHILD_CHECK_EQ(acc_check_setactivity(112, h, 0), TBS_ST_LOCKS_PREVENT);
    CHILD_CHECK_EQ(acc_check_mk_sfm_vob_obj(h, 39), TBS_ST_LOCKS_PREVENT);
    // The same call passed in the loop although the stream was locked then as well, so the new
    // lock makes the difference.
    CHILD_CHECK_EQ(acc_check_setwork(68, h, svmap, &stream, 1), TBS_ST_LOCKS_PREVENT);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(AccProc, RenamingABaselineAsksItsLabelTypeOnlyWhereMastershipCounts) {
  const auto r = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const db_dbid_t bl = seed(s, 41, "bl");
    const db_dbid_t hltype = seed(s, 16, "BaselineLbtype", 1);
    set_wk(s, 69, hltype);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    // Not replicated, and mastership checks of metadata off.
    CHILD_CHECK_EQ(acc_check_modmaster_blocked(h, bl, 41, 66), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The second run seeds its own baseline and label type, and adds a level word and a replica that
  // masters the baseline.
  const auto on = with_vob([&](Servers &s) {
    const auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    level_vob(s, 1, 0x2000000);
    const db_dbid_t here = replica(s, "here", 0, true);
    const db_dbid_t bl = seed(s, 41, "bl");
    set_master(s, bl, here);
    const db_dbid_t hltype = seed(s, 16, "BaselineLbtype", 1);
    set_wk(s, 69, hltype);
    vobh_t h = open(s);
    CHILD_CHECK(h != nullptr);
    // Another operation or kind is not its business.
    CHILD_CHECK_EQ(acc_check_modmaster_blocked(h, bl, 41, 35), 0);
    CHILD_CHECK_EQ(acc_check_modmaster_blocked(h, bl, 39, 66), 0);
    // A baseline without a label type passes.
    CHILD_CHECK_EQ(acc_check_modmaster_blocked(h, bl, 41, 66), 0);
    // Replay is switched on last because it stays set on the handle and would colour the calls
    // above.
    map_set_replay(h, 1, nullptr);
    CHILD_CHECK_EQ(acc_check_modmaster_blocked(h, bl, 41, 66), 0);
    return 0;
  });
  ASSERT_EQ(on.status, 0) << on.err;
}

}  // namespace acc_proc_test
}  // namespace
