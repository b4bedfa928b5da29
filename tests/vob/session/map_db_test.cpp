// Database sessions and transactions, against hostA's database stand-in over real RPC.
#include "vob/session/map_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <csignal>

#include "ks/clp.h"
#include "ks/rt.h"
#include "nt/unixemu.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vobtest::Servers;

// Calls of the session procedures: 337 open, 322 start, 84 generation, 80 commit, 81 abort.
constexpr std::array<uint32_t, 5> kProcs = {337, 322, 84, 80, 81};
using Counts = std::array<size_t, 5>;

Counts counts(const Servers &s) {
  Counts c{};
  for (size_t i = 0; i < kProcs.size(); ++i) c[i] = s.calls(kProcs[i]);
  return c;
}

// The slots are unsigned, so before must be the earlier reading; a later one would wrap round to a
// huge number instead of going negative.
Counts since(const Servers &s, const Counts &before) {
  Counts c = counts(s);
  for (size_t i = 0; i < c.size(); ++i) c[i] -= before[i];
  return c;
}

// The expected numbers follow the order of kProcs: open, start, generation, commit, abort. The
// argument is evaluated once into got_, so that all five checks see the same reading even when it
// is a call of since(), and the do/while makes the macro a single statement.
#define CHILD_CHECK_COUNTS(got, n337, n322, n84, n80, n81) \
  do {                                                   \
    const Counts got_ = (got);                           \
    CHILD_CHECK_EQ(got_[0], size_t(n337));               \
    CHILD_CHECK_EQ(got_[1], size_t(n322));               \
    CHILD_CHECK_EQ(got_[2], size_t(n84));                \
    CHILD_CHECK_EQ(got_[3], size_t(n80));                \
    CHILD_CHECK_EQ(got_[4], size_t(n81));                \
  } while (0)

class MapDb : public vobtest::VobTest {
 protected:
  // A read transaction started and ended, so that the session is open and its facts fresh.
  static int warm(vobh_t h) {
    db_db_h_t dbh = nullptr;
    // The result tells which half failed, 1 for the start and 2 for the end, so callers check it
    // against 0.
    if (map_db_start_trans(h, 1, 1, &dbh) != 0) return 1;
    return map_db_end_trans(h, &dbh) != 0 ? 2 : 0;
  }
};

// The stages build on each other. The first leaves the session open with fresh facts, the nested
// reads depend on that, and the loop then makes the facts old or pushes a command to bring the
// server back in.
TEST_F(MapDb, ReadTransactionsAskTheServerOnlyWhenTheyMust) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // A start on a closed database opens it, asks the server and reads the generation.
    Counts before = counts(s);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
    CHILD_CHECK(dbh != nullptr && h->tr_lvl == 1 && h->tr_on == 1);
    CHILD_CHECK_EQ(h->feature_level, 8);
    CHILD_CHECK(h->wk_obj[1] != 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    CHILD_CHECK(dbh == nullptr && h->tr_lvl == 0 && h->tr_on == 0);
    // The start reached the server, so the end has a server transaction to commit: one open, one
    // start, one generation read, one commit and no abort.
    CHILD_CHECK_COUNTS(since(s, before), 1, 1, 1, 1, 0);
    // Open and fresh: nested reads cost no round trip.
    before = counts(s);
    db_db_h_t a = nullptr, b = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &a), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &b), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &b), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &a), 0);
    CHILD_CHECK_COUNTS(since(s, before), 0, 0, 0, 0, 0);
    // The facts stay fresh for 300 seconds, not 301 (their time is set back rather than the
    // clock moved on, so that no tick of the clock falls between the two readings).
    struct Step {
      int age;
      bool push;
      int asked;
    };
    // An age of 300 is still fresh and asks nothing, while 301 asks once. In the last step the age
    // is 0, so the pushed command alone is the reason to ask. The test never pops that command,
    // which is why its step comes last.
    for (const Step &step : {Step{300, false, 0}, Step{301, false, 1}, Step{0, true, 1}}) {
      h->vob_info_time = unix_nt_time(nullptr) - step.age;
      if (step.push) clp_push_cmd("mkelem");
      before = counts(s);
      CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &a), 0);
      CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &b), 0);
      CHILD_CHECK_EQ(map_db_end_trans(h, &b), 0);
      CHILD_CHECK_EQ(map_db_end_trans(h, &a), 0);
      // One number serves for both start and commit, since a commit goes out only when the start
      // did. The inner pair adds nothing, and with the session already open there is no new open
      // and no generation read.
      CHILD_CHECK_COUNTS(since(s, before), 0, step.asked, 0, step.asked, 0);
    }
    // The pushed command travels with the start.
    bool named = false;
    // The form and the pointers are checked before the text is searched, so requests without a
    // text command are passed over. One start that names the command is enough.
    s.db.each_request<322>([&](const auto &over) {
      if (over.command != nullptr && over.command->form == 1 && over.command->u.text != nullptr &&
          std::string(over.command->u.text).find("mkelem") != std::string::npos)
        named = true;
    });
    CHILD_CHECK(named);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A start that asks the server leaves the VOB object's oid in the cache as the server answers
// it: kept when it is the one held, replaced when the object now carries another.
TEST_F(MapDb, AStartLeavesTheVobObjectsOidAsTheServerAnswersIt) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    // The cache is switched on before the first start, so that this start can already leave the
    // object's oid in it.
    CHILD_CHECK_EQ(map_oid_cache_action(h, VOB_CACHE_ENABLE), 0);
    CHILD_CHECK(warm(h) == 0);
    const tbs_dbid_t vob_obj = h->wk_obj[1];
    CHILD_CHECK(vob_obj != 0);
    tbs_oid_t first{};
    {
      auto g = s.db.lock();
      first = s.vob->find(vob_obj)->oid;
    }
    const tbs_oid_t other = vobtest::oid(7);
    // The three rounds cover an oid equal to the one held (first), a changed one (other in place
    // of first), and the changed one met again, which must now be kept in its turn.
    for (const tbs_oid_t &answered : {first, other, other}) {
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->modify(vob_obj, [&](vobdb::Object &o) { o.oid = answered; }, true),
                       0);
      }
      // Facts gone stale: the next start asks the server.
      h->vob_info_time = unix_nt_time(nullptr) - 301;
      // Without this count the first and third rounds could pass on the old cache entry alone, as
      // the answer there equals what is already held. The check after warm proves that the server
      // was asked.
      const size_t asked = s.calls(322);
      CHILD_CHECK(warm(h) == 0);
      CHILD_CHECK_EQ(s.calls(322), asked + 1);
      tbs_oid_t held{};
      CHILD_CHECK_EQ(map_oid_cache_lookup(h, vob_obj, &held), 0);
      CHILD_CHECK(tbs_oid_eq(&held, &answered));
      // The way back must agree too: the answered oid has to lead to the same dbid, also just
      // after a replacement.
      tbs_dbid_t found = 0;
      CHILD_CHECK_EQ(map_obj_oid_to_dbid(h, &answered, &found), 0);
      CHILD_CHECK_EQ(found, vob_obj);
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// The outer start makes one server transaction at level 1 and the inner read only raises the level
// to 2. The abort of the inner one sends the single 81 and lowers the level to 1, and the outer
// end then merely brings it to 0.
TEST_F(MapDb, AnAbortInsideANestEndsTheServerTransactionOnce) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(warm(h) == 0);
    const Counts before = counts(s);
    db_db_h_t w = nullptr, rd = nullptr;
    // The facts are fresh from warm, yet the count below expects one 322: a write start asks the
    // server where a read start would not.
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 2, &w), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &rd), 0);
    CHILD_CHECK_EQ(h->intent, 2);  // a read inside a write keeps the write
    CHILD_CHECK_EQ(map_db_abort_trans(h, &rd), 0);
    // The two fields part here. tr_on falls at once because the server transaction is gone, while
    // tr_lvl stays at 1 for the outer caller, who still owes an end.
    CHILD_CHECK(rd == nullptr && h->tr_on == 0 && h->tr_lvl == 1);
    CHILD_CHECK_EQ(map_db_end_trans(h, &w), 0);
    CHILD_CHECK_EQ(h->tr_lvl, 0);
    // No commit may follow the abort. The outer end returns 0 without a call, as there is no
    // server transaction left to commit.
    CHILD_CHECK_COUNTS(since(s, before), 0, 1, 0, 0, 1);
    // The inhibit count must be back at 0 after an abort as well as after a commit, or the process
    // would go on holding off suspension.
    CHILD_CHECK_EQ(pfm_inhibit_suspend_count(), 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapDb, ADatabaseThatChangedEndsTheStart) {
  const auto r = with_vob([&](Servers &s) {
    // The generation moved while the session was closed.
    vobh_t h = register_a(s);
    CHILD_CHECK(warm(h) == 0);
    // The close matters: the generation is read when a start has to open the database, so the
    // change made below is noticed by the next start.
    CHILD_CHECK_EQ(map_db_close(h), 0);
    {
      auto g = s.db.lock();
      s.vob->set_generation(s.vob->generation() + 1);
    }
    Counts before = counts(s);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), TBS_ST_ERROR);
    CHILD_CHECK(h->dbh == nullptr && h->tr_lvl == 0 && h->tr_on == 0);
    // The start gets as far as reading the generation and then undoes itself: one open, one start,
    // one generation read, no commit, one abort. The session is closed as well, which is why
    // h->dbh is null.
    CHILD_CHECK_COUNTS(since(s, before), 1, 1, 1, 0, 1);
    CHILD_CHECK_EQ(pfm_inhibit_suspend_count(), 0);
    // A handle of another VOB oid than the database's.
    const tbs_uuid_t r2 = vobtest::uuid(2);
    const tbs_oid_t other = vobtest::oid(2);
    vobh_t wrong = nullptr;
    // This handle has its own replica uuid and VOB oid but the host and local path of hostA's VOB.
    // It therefore opens that same database, where the oid found does not match the handle's.
    CHILD_CHECK_EQ(map_long_register_replica(&r2, &other, nullptr, vobtest::kGlobalPath,
                                             "hostA", vobtest::kLocalPath, 1, 1, &wrong),
                   0);
    before = counts(s);
    CHILD_CHECK_EQ(map_db_start_trans(wrong, 1, 1, &dbh), TBS_ST_ERROR);
    CHILD_CHECK(wrong->dbh == nullptr);
    CHILD_CHECK_COUNTS(since(s, before), 1, 1, 1, 0, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("VOB generation number has changed -- aborting transaction: \"" +
                               std::string(vobtest::kGlobalPath) + "\"."));
  EXPECT_THAT(r.err, HasSubstr("VOB object id has changed -- aborting transaction: \""));
}

TEST_F(MapDb, NestingRulesRefuseWhatCannotNest) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    db_db_h_t rd = nullptr, w = nullptr, two = nullptr;
    // A write inside a read.
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &rd), 0);
    // A refused start must leave the running read as it was. The level is still 1 after this
    // refusal and the next, and the end of rd then succeeds.
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 2, &w), TBS_ST_ERROR);
    // A second area; the level stays.
    CHILD_CHECK_EQ(map_db_start_trans(h, 2, 1, &two), TBS_ST_ERROR);
    CHILD_CHECK_EQ(h->tr_lvl, 1);
    CHILD_CHECK_EQ(map_db_end_trans(h, &rd), 0);
    // An end at level 0, and an end of nothing.
    db_db_h_t stale = h->dbh;
    CHILD_CHECK_EQ(map_db_end_trans(h, &stale), TBS_ST_ERROR);
    db_db_h_t none = nullptr;
    CHILD_CHECK_EQ(map_db_end_trans(h, &none), 0);
    CHILD_CHECK_EQ(map_db_end_trans(nullptr, &stale), 0);
    // Intent 3 opens and changes intent as 2, and starts as 3.
    CHILD_CHECK_EQ(map_db_close(h), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 3, &w), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &w), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &rd), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &rd), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 3, &w), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &w), 0);
    // Only the last request of each kind is looked at, since earlier starts in this test left
    // requests of their own. Intent 3 must show as 2 in procedures 337 and 5, and as 3 in 322.
    std::vector<int32_t> opens, intents, starts;
    s.db.each_request<337>([&](const auto &o) { opens.push_back(o.intent); });
    s.db.each_request<5>([&](const auto &o) { intents.push_back(o.intent); });
    s.db.each_request<322>([&](const auto &o) { starts.push_back(o.intent); });
    CHILD_CHECK(opens.back() == 2);
    CHILD_CHECK(!intents.empty() && intents.back() == 2);
    CHILD_CHECK(starts.size() >= 2 && starts.back() == 3);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  EXPECT_THAT(log, HasSubstr("Cannot reset intent during transaction."));
  EXPECT_THAT(log, HasSubstr("Attempt to access two database areas simultaneously (1 and 2)."));
  EXPECT_THAT(log, HasSubstr("Improperly nested transactions."));
}

TEST_F(MapDb, AFailedCommitLeavesTheTransactionForTheAbort) {
  struct Case {
    int32_t db_status;
    tbs_status_t status;
    bool commit_message;
  };
  // Time-out and needed recovery come back as statuses of their own without the commit message.
  // The general error, 1, becomes TBS_ST_ERROR and is the one row that also prints it.
  static const Case kCases[] = {{4, TBS_ST_DB_TIMED_OUT, false},
                                {9, TBS_ST_VOB_DB_NEEDS_RECOVERY, false},
                                {1, TBS_ST_ERROR, true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.db_status);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      db_db_h_t w = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, 1, 2, &w), 0);
      s.db.script_status(80, c.db_status);
      CHILD_CHECK_EQ(map_db_end_trans(h, &w), c.status);
      // After a failed commit everything is still in place: the transaction is on, the level is 1
      // and the caller's handle is not cleared. The caller must therefore still abort.
      CHILD_CHECK(h->tr_on == 1 && h->tr_lvl == 1 && w != nullptr);
      s.db.clear_script(80);
      // Counted after the failed commit, so that its 80 is left out and only the abort's own call
      // shows.
      const Counts before = counts(s);
      CHILD_CHECK_EQ(map_db_abort_trans(h, &w), 0);
      CHILD_CHECK_COUNTS(since(s, before), 0, 0, 0, 0, 1);
      // A successful abort ends the transaction but keeps the session open, unlike the failing
      // abort at the end of this test.
      CHILD_CHECK(h->tr_lvl == 0 && h->dbh != nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing the search result with the flag checks both ways: the message must be there for
    // status 1 and must be absent for 4 and 9.
    EXPECT_EQ(r.err.find("Unable to commit transaction: \"") != std::string::npos,
              c.commit_message)
        << r.err;
  }
  // A server abort that fails closes the session.
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    db_db_h_t w = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 2, &w), 0);
    s.db.script_status(81, 1);
    CHILD_CHECK_EQ(map_db_abort_trans(h, &w), TBS_ST_ERROR);
    CHILD_CHECK(h->dbh == nullptr && h->tr_on == 0 && w == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Abort transaction failed: \""));
}

TEST_F(MapDb, DatabaseStatusesBecomeMessagesAndStatuses) {
  struct Case {
    int32_t db_status;
    tbs_status_t status;
    const char *text;  // printed (or logged) with the VOB's name
  };
  // Each text holds exactly one %s for the VOB's name, because it also serves as the format string
  // below. Row 0 has no text and stands for success, and 99 shows that an unknown status is
  // reported with its number.
  static const Case kCases[] = {
      {0, 0, nullptr},
      {1, TBS_ST_ERROR, "Error from VOB database: \"%s\"."},
      {2, TBS_ST_NOT_FOUND, "Something not found in VOB database: \"%s\"."},
      {3, TBS_ST_ERROR, "Database deadlock detected -- aborting transaction: \"%s\"."},
      {4, TBS_ST_DB_TIMED_OUT, "Database timed out -- aborting transaction: \"%s\"."},
      {5, TBS_ST_ERROR, "Unable to access database (format too old): \"%s\"."},
      {6, TBS_ST_ERROR, "Unable to access database (format too new): \"%s\"."},
      {7, TBS_ST_ERROR, "Previous transaction incomplete; database in unknown state: \"%s\"."},
      {8, TBS_ST_NO_SUCH_OBJECT, "Database identifier (dbid) not found in database: \"%s\"."},
      {9, TBS_ST_VOB_DB_NEEDS_RECOVERY,
       "Database \"%s\" needs recovery; run \"qltool recovervob\"."},
      {10, TBS_ST_ERROR, "Database \"%s\" does not need recovery."},
      {11, TBS_ST_VOB_DB_LOCKED, "Lock on VOB database \"%s\" prevents all write operations."},
      {12, TBS_ST_VERSION_MISMATCH,
       "Incompatible versions of Quillon software and/or databases: \"%s\"."},
      {13, TBS_ST_ERROR, "Trouble communicating with VOB database: \"%s\"."},
      {14, TBS_ST_ERROR, "Name is too long to return in buffer provided: \"%s\"."},
      {15, TBS_ST_ERROR,
       "Object can't be deleted because it's in use by other object(s): \"%s\"."},
      {16, TBS_ST_ERROR, "Vob object already exists: \"%s\"."},
      {17, TBS_ST_ERROR, "No permission to perform operation in VOB: \"%s\"."},
      {99, TBS_ST_ERROR, "Unrecognized error from VOB database (99): \"%s\"."},
  };
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    for (const Case &c : kCases) CHILD_CHECK_EQ(map_db_report_error(h, c.db_status), c.status);
    // The host of the VOB names the log to read; without one, "?".
    CHILD_CHECK_EQ(map_db_report_error(nullptr, 13), TBS_ST_ERROR);
    // The trace form adds the caller's position only while its facility traces.
    imsg_set_trace_verbosity(1);
    imsg_set_trace_subsys("vob/obj");
    // The two calls differ in facility, file and line. Only vob/obj is traced, so "obj.c":77 must
    // appear in the output and hlink.c must not.
    CHILD_CHECK_EQ(map_db_report_error_trace(h, 1, "vob/obj", "obj.c", 77), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_report_error_trace(h, 1, "vob/hlink", "hlink.c", 78), TBS_ST_ERROR);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string all = r.err + event_log();
  for (const Case &c : kCases) {
    if (c.text == nullptr) continue;
    // The logged rows (2, 3, 7) reach the event log, which writes the name's backslashes
    // escaped: the text is compared up to the name there.
    char want[256];
    snprintf(want, sizeof want, c.text, vobtest::kGlobalPath);
    const std::string text = c.text;
    // For row 2 the comparison stops after the opening quote that follows "VOB database: ". The
    // printed rows are compared whole, with the path filled in.
    const bool logged = c.db_status == 2 || c.db_status == 3 || c.db_status == 7;
    EXPECT_THAT(logged ? event_log() : r.err,
                HasSubstr(logged ? text.substr(0, text.find("%s")) : std::string(want)))
        << c.db_status;
  }
  // The second line of 13 is plain output.
  EXPECT_THAT(r.out, HasSubstr("Check database log on VOB host \"hostA\"."));
  EXPECT_THAT(r.out, HasSubstr("Check database log on VOB host \"?\"."));
  EXPECT_THAT(all, HasSubstr("Unexpected error (\"obj.c\":77)."));
  EXPECT_THAT(all, Not(HasSubstr("hlink.c")));
}

TEST_F(MapDb, GuardsAbortWhatAPublicCallLeftOpen) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK_EQ(map_db_check_trans_closed(nullptr), 0);
    // Left open with nobody holding it: one abort, level 0, 1001.
    db_db_h_t w = nullptr;
    // Nothing ends this transaction on purpose: w is dropped, and the guard has to find the open
    // level by itself.
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 2, &w), 0);
    Counts before = counts(s);
    CHILD_CHECK_EQ(map_db_check_trans_closed(h), TBS_ST_ERROR);
    CHILD_CHECK(h->tr_lvl == 0 && h->tr_on == 0);
    CHILD_CHECK_COUNTS(since(s, before), 0, 0, 0, 0, 1);
    // Held: nothing happens.
    CHILD_CHECK_EQ(map_db_start_held_trans(h, 1, 2), 0);
    CHILD_CHECK_EQ(map_db_check_trans_closed(h), 0);
    CHILD_CHECK(h->tr_lvl == 1 && h->held_count == 1);
    // A close inside it is refused, and stops the walk over every handle.
    CHILD_CHECK_EQ(map_db_close(h), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_close_all(), TBS_ST_ERROR);
    CHILD_CHECK(h->dbh != nullptr);
    // The fault path aborts once, whatever the holders.
    before = counts(s);
    // Unlike the guard, this path ignores the held count: level and server transaction are ended
    // although one holder remains.
    CHILD_CHECK_EQ(map_db_abort_trans_on_exception(h), 0);
    CHILD_CHECK(h->tr_lvl == 0 && h->tr_on == 0);
    CHILD_CHECK_COUNTS(since(s, before), 0, 0, 0, 0, 1);
    CHILD_CHECK_EQ(map_db_adjust_held_trans_count(h, 0), 0);
    CHILD_CHECK_EQ(map_db_close_all(), 0);
    // Procedure 4 is the close. A count of 1 shows that the two refused closes above never reached
    // the server.
    CHILD_CHECK(h->dbh == nullptr && s.calls(4) == 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = event_log();
  EXPECT_THAT(log, HasSubstr("Transaction in progress -- forcing abort: \""));
  EXPECT_THAT(log, HasSubstr("Transaction in progress -- cannot close database: \""));
}

TEST_F(MapDb, BrokenNestingStopsTheProcess) {
  struct Case {
    const char *name;
    int32_t tr_on, tr_lvl;
    const char *text;
  };
  // Level 1 without a transaction is also what an abort inside a nest leaves behind. The remaining
  // ends are accepted in that state, but a new start is not, and that start is tested here.
  static const Case kCases[] = {
      {"level without transaction", 0, 1,
       "No transaction in progress despite nonzero transaction count: 1."},
      {"transaction at level 0", 1, 0,
       "Attempt to start a transaction when transaction already in progress."}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = register_a(s);
      CHILD_CHECK(warm(h) == 0);
      // The fields are set by hand on a session that warm has just left in good order, so the
      // mismatch between them is the only thing wrong when the start runs.
      h->tr_on = c.tr_on;
      h->tr_lvl = c.tr_lvl;
      db_db_h_t dbh = nullptr;
      (void)map_db_start_trans(h, 1, 1, &dbh);
      return 0;
    });
    // The start is expected not to return. If it did, the child would end normally with 0 and the
    // signal would not be SIGABRT.
    EXPECT_EQ(r.signal, SIGABRT) << r.err;
    EXPECT_THAT(r.err, HasSubstr("***ABORT***"));
    EXPECT_THAT(event_log(), HasSubstr(c.text));
  }
}

TEST_F(MapDb, IdleSessionsCloseOnTheirTimerAndOnTheSweep) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    auto poll = [] {
      for (int i = 0; i < 8; ++i) rt_poll();
    };
    CHILD_CHECK(warm(h) == 0);
    // 59 and 61 seconds lie on either side of the 60-second idle limit. Each change of the clock
    // is followed by a poll, which gives a timer that is due its chance to run.
    clock_offset(59);
    poll();
    CHILD_CHECK(h->dbh != nullptr && s.calls(4) == 0);
    clock_offset(61);
    poll();
    CHILD_CHECK(h->dbh == nullptr && s.calls(4) == 1);
    // Switched off: never.
    clock_offset(0);
    // With the timer off, 200 seconds pass without a close, though that is well beyond the limit
    // just tested.
    CHILD_CHECK_EQ(map_db_enable_idle_timeout(h, 0), 0);
    CHILD_CHECK(warm(h) == 0);
    clock_offset(200);
    poll();
    CHILD_CHECK(h->dbh != nullptr);
    // The sweep: more than 300 seconds of disuse.
    clock_offset(0);
    CHILD_CHECK(warm(h) == 0);
    // The sweep goes by last_use_time and works although the idle timer is off for this handle. A
    // disuse of 300 seconds keeps the session and 301 closes it, which makes the second procedure
    // 4 after the timer's.
    h->last_use_time = unix_nt_time(nullptr) - 300;
    CHILD_CHECK_EQ(map_db_close_idle(), 0);
    CHILD_CHECK(h->dbh != nullptr);
    h->last_use_time = unix_nt_time(nullptr) - 301;
    CHILD_CHECK_EQ(map_db_close_idle(), 0);
    CHILD_CHECK(h->dbh == nullptr && s.calls(4) == 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapDb, AnOperationGroupHoldsOneReadTransaction) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    Counts before = counts(s);
    CHILD_CHECK_EQ(map_db_start_op_group(h), 0);
    CHILD_CHECK(h->tr_on == 1 && h->held_count == 1 && h->op_group_timer != nullptr);
    // The group's transaction lies beneath these reads, so each of them only raises and lowers the
    // level. That is why the counts below show one start and no commit yet.
    for (int i = 0; i < 3; ++i) {
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    }
    CHILD_CHECK_EQ(map_db_check_trans_closed(h), 0);
    CHILD_CHECK_COUNTS(since(s, before), 1, 1, 1, 0, 0);
    // One second on, the group's timer ends the held transaction. The counts still run from before
    // the group, so the only change is the commit going from 0 to 1.
    clock_offset(1);
    for (int i = 0; i < 8; ++i) rt_poll();
    CHILD_CHECK_COUNTS(since(s, before), 1, 1, 1, 1, 0);
    CHILD_CHECK(h->tr_on == 0 && h->held_count == 0 && h->op_group_timer == nullptr);
    // The timer has already ended the group, and a stop that finds no transaction open is
    // accepted. With an ordinary transaction open, as below, the stop is refused.
    CHILD_CHECK_EQ(map_db_stop_op_group(h), 0);
    // A stop of a transaction that no group started.
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
    CHILD_CHECK_EQ(map_db_stop_op_group(h), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
