// The pool checker session against hostA's stand-ins: a file element with containers in a
// source pool, files in the pool that nothing references, the logs and data files it writes,
// its refusals, its hooks and echo modes, and the summary's verdict.
#include <sys/time.h>
#include <utime.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ck_pool_fixture.h"
#include "vob/session/map_db.h"
#include "vob/session/vobsvr_xdr.h"

namespace {
namespace ck_pool_session_test {

using ::testing::HasSubstr;
using ::testing::Not;
using ckpooltest::Call;
using ckpooltest::Cont;
using ckpooltest::Element;
using ckpooltest::kNow;
using ckpooltest::Outcome;
using ckpooltest::Servers;
using ckpooltest::Spec;
using ckpooltest::two_containers;

class CkPoolSession : public ckpooltest::PoolTest {};

// Every row must fail with the same general error, so the message is what tells one refusal from
// another. Each row spoils a single condition and leaves the rest of the call as it is by default.
TEST_F(CkPoolSession, RefusalsEndTheSessionBeforeItStarts) {
  struct Case {
    const char *name;
    Call call;
    std::function<void(Servers &, Element &)> before;
    const char *text;
  };
  Call age;
  age.age = -2;
  // local_host is not set in this test, and that is what turns a plain fix request into a refusal.
  Call fix;
  fix.fix = 1;
  // The call still names pool sdft, which is a source pool, so asking for kind 2 makes the two
  // disagree.
  Call kind;
  kind.kind = 2;
  const std::vector<Case> cases = {
      {"age -2", age, nullptr, "Invalid input arguments to \"create_session\""},
      {"open transaction", Call{},
       [](Servers &, Element &x) {
         // The transaction is not ended here, so it is still open on the same VOB handle when the
         // session is called. Dropping the local handle does not close it.
         db_db_h_t dbh = nullptr;
         CHILD_CHECK_EQ(map_db_start_trans(x.v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
       },
       "while transaction in progress"},
      {"feature refused", Call{},
       [](Servers &, Element &x) { x.env->vs->set_feature(1, std::nullopt); },
       "Version mismatch, the VOB does not provide the semantics needed by this client.\n"},
      {"fix away from the VOB's host", fix, nullptr,
       "Fix processing can only be run from the VOB's host \"hostA\".\n"},
      {"a pool of the other kind", kind, nullptr, "Pool 'sdft' is not a 'derived' poolkind.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(two_containers(), c.call, {}, c.before);
    ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
    EXPECT_EQ(o.status[0], TBS_ST_ERROR);
    EXPECT_THAT(o.err, HasSubstr(c.text));
    // Nothing started: no header, no summary.
    EXPECT_THAT(o.out, Not(HasSubstr("processing at")));
  }
}

// Each loose file is a path, a size in bytes and an age in seconds. The pass sees two containers
// and three loose files, 5 in total. "old" and "empty" are unreferenced, 3000 bytes shown as 3 KB,
// and "young", 60 seconds old, is counted apart as under age.
TEST_F(CkPoolSession, HealthyPoolWithLooseFiles) {
  Call c;
  c.fix = 0;
  const Outcome o = run(two_containers(), c,
                        {{"junk\\old", 3000, 7200},
                         {"junk\\young", 10, 60},
                         {"junk\\empty", 0, 7200},
                         {"lost+found\\kept", 5, 7200},
                         {"pool_id.bak", 5, 7200}});
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  // A help for reading the child's output by hand. It has no effect on the result.
  if (getenv("CK_POOL_SHOW") != nullptr) printf("%s\n----\n%s\n", o.out.c_str(), o.err.c_str());
  // The header.
  EXPECT_THAT(o.out, HasSubstr("\n=================================================================\n"));
  EXPECT_THAT(o.out, HasSubstr("Starting \"source pool\" processing at"));
  EXPECT_THAT(o.out, HasSubstr("Processing pools: sdft\n"));
  EXPECT_THAT(o.out, HasSubstr("Processing of unreferenced containers is: ENABLED\n"));
  EXPECT_THAT(o.out, HasSubstr("Fix processing mode: DISABLED\n"));
  EXPECT_THAT(o.out, HasSubstr("Poolkind transcript log: C:\\logs\\poolkind_source\\transcript\n"));
  // The referenced pass: two healthy containers, no problem object.
  EXPECT_THAT(o.out, HasSubstr("... 2 containers checked; 0 broken (0 missing, 0 misprotected)\n"));
  EXPECT_THAT(o.out, HasSubstr("The following 0 objects were detected as probably having problems"));
  // The unreferenced pass: the two containers and three loose files; lost+found and pool_id
  // never reach it.
  EXPECT_THAT(o.out, HasSubstr("... 5 containers checked; 2 unreferenced (1 empty), 3 KB.\n"));
  EXPECT_THAT(o.out, HasSubstr("        1 unreferenced but under age"));
  EXPECT_THAT(o.out, HasSubstr("*** Referenced Container Fix Processing was not performed.\n"));
  EXPECT_THAT(o.out, HasSubstr("*** Unreferenced Container Fix Processing was not performed.\n"));
  // Two unreferenced files remain because nothing was fixed, which is enough for "minor problems".
  // The same files moved away by a fix give "healthy" instead.
  EXPECT_THAT(o.out, HasSubstr("The VOB's source pools have some minor problems."));
  // The logs: the header and summary in the summary log, every message in the transcript.
  const std::string summary = read("summary");
  EXPECT_THAT(summary, HasSubstr("Starting \"source pool\" processing at"));
  EXPECT_THAT(summary, HasSubstr("\"source pool\" Processing Summary:"));
  EXPECT_THAT(summary, Not(HasSubstr("Referenced Container Checking at")));
  const std::string transcript = read("poolkind_source/transcript");
  EXPECT_THAT(transcript, HasSubstr("Referenced Container Checking at"));
  EXPECT_THAT(transcript, HasSubstr("Unreferenced Container Checking at"));
  // Console text carries marks that begin with two bytes of value 1. The transcript must have the
  // plain text without them.
  EXPECT_THAT(transcript, Not(HasSubstr("\x01\x01")));
  // Compared whole, so a change to a field's name, order or spacing shows up here. Unreferenced
  // files have no field in this line, and all counts are 0 in spite of the two found.
  EXPECT_EQ(read(".summary"),
            "PoolKind=source Pool=\"\" InitialNdataObjs=0 InitialMisprotectedObjs=0 "
            "FinalNdataObjs=0 FinalMisprotectedObjs=0 FixedDataLossObjs=0 FixedDataLossItems=0\n");
  // The data files.
  const std::string ref = read("poolkind_source/ref_cont_data");
  EXPECT_THAT(ref, HasSubstr("# Referenced Container Pass Data format-1\n#\n"));
  EXPECT_THAT(ref, HasSubstr("c (0) - "));
  EXPECT_THAT(ref, HasSubstr("c (1) - "));
  EXPECT_THAT(ref, HasSubstr("\n# end\n"));
  const std::string unref = read("poolkind_source/unref_cont_data");
  // The data file gives the modification time in lower-case hex without a prefix. 32 bytes hold
  // the 16 digits of a 64-bit value and the final null.
  char old_hex[32];
  snprintf(old_hex, sizeof old_hex, "%lx", static_cast<unsigned long>(kNow - 7200));
  // In the scan's order: positions 0 and 1 of the record list.
  EXPECT_THAT(unref, HasSubstr(") U s\\sdft/junk\\old 3000 " + std::string(old_hex) + "\n"))
      << unref;
  EXPECT_THAT(unref, HasSubstr(") U s\\sdft/junk\\empty 0 " + std::string(old_hex) + "\n"));
  // Which of the two files gets position 0 depends on the order of the directory scan. The lines
  // are therefore matched from the closing bracket on, and the two positions are checked on their
  // own.
  EXPECT_THAT(unref, HasSubstr("\nc (0) U "));
  EXPECT_THAT(unref, HasSubstr("\nc (1) U "));
  // A file under age is counted on the console but gets no record.
  EXPECT_THAT(unref, Not(HasSubstr("young")));
}

TEST_F(CkPoolSession, SecondSessionOnTheSameLogDirectoryFails) {
  Call c;
  // The first session creates poolkind_source in the log directory. The second finds it there and
  // cannot create it, so a log set is not overwritten.
  c.sessions = 2;
  const Outcome o = run(two_containers(), c);
  ASSERT_EQ(o.status.size(), 2u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.err;
  EXPECT_NE(o.status[1], 0);
  EXPECT_THAT(o.err, HasSubstr("Unable to create log set directory 'C:\\logs\\poolkind_source'"));
}

TEST_F(CkPoolSession, CleartextPoolsSkipTheContainerPasses) {
  Call c;
  // Kind 3 has no container passes yet the session ends with 0, so the status alone does not say
  // that the pools were checked.
  c.kind = 3;
  c.pools_given = false;
  const Outcome o = run(two_containers(), c);
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("Processing pools: <all>\n"));
  EXPECT_THAT(o.out, HasSubstr("Full cleartext pool processing is not yet implemented.\n"));
  EXPECT_THAT(o.out, HasSubstr("*** Referenced Container Check Processing was not performed.\n"));
  EXPECT_THAT(o.out, HasSubstr("Unable to determine the state of the VOB's cleartext pools."));
  EXPECT_THAT(o.out, Not(HasSubstr("Referenced Container Checking at")));
  // -1 stands for a count that was not determined, as opposed to 0 for a count that found nothing.
  // The fixed counts stay at 0.
  EXPECT_EQ(read(".summary"),
            "PoolKind=cleartext Pool=\"\" InitialNdataObjs=-1 InitialMisprotectedObjs=-1 "
            "FinalNdataObjs=-1 FinalMisprotectedObjs=-1 FixedDataLossObjs=0 FixedDataLossItems=0\n");
}

// A pool record without a directory is a mismatch between database and storage. The session has
// started by then, so unlike the refusals it still prints its summary, with the roots as the
// reason for the verdict.
TEST_F(CkPoolSession, RootsThatDoNotMatchStopBeforeThePasses) {
  const Outcome o = run(two_containers(), Call{}, {}, [](Servers &srv, Element &) {
    (void)pool(srv, "second", 1);  // no directory
  });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], TBS_ST_ERROR);
  EXPECT_THAT(o.err, HasSubstr("You must correct any high level discrepancies between \n"
                               "the VOB's source pool storage directories"));
  EXPECT_THAT(o.out, Not(HasSubstr("Referenced Container Checking at")));
  EXPECT_THAT(o.out, HasSubstr("The pool roots are not healthy.\n"));
  EXPECT_THAT(o.out, HasSubstr("The VOB's source pools have some serious problems."));
}

TEST_F(CkPoolSession, FixOnAnUnlockedVobThatMustBeLockedIsRefused) {
  // Without this the request would be refused for its host, and the check of the lock would not be
  // what the test sees.
  local_host = true;
  Call c;
  c.fix = 1;
  c.require_locked = 1;
  const Outcome o = run(two_containers(), c);
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], TBS_ST_ERROR);
  EXPECT_THAT(o.err, HasSubstr("is not locked.\n"));
  // The lock is checked before the header is printed, so a refused fix leaves no started session
  // behind.
  EXPECT_THAT(o.out, Not(HasSubstr("processing at")));
}

TEST_F(CkPoolSession, ManagerWithoutContainerInformationIsWarnedAbout) {
  const Outcome o = run(two_containers(), Call{}, {}, [&](Servers &, Element &) {
    // An empty directory below mgrs is enough to count as an installed type manager, and having
    // nothing in it, it lacks the operation. The session warns, repeats this in its summary and
    // still ends with 0.
    std::filesystem::create_directories(host().path() + "/drive_c/P/lib/mgrs/text_lines");
  });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.err, HasSubstr("Installed type manager \"text_lines\" does not support operation "
                               "\"get_cont_info\".\n"));
  EXPECT_THAT(o.out, HasSubstr("Some installed type managers are missing operations that are "
                               "critical for checkvob support.\n"));
  EXPECT_THAT(o.out, HasSubstr("The installed type managers are not properly setup.\n"));
}

TEST_F(CkPoolSession, TwoPoolsAreSummedUpOnceMore) {
  Call c;
  c.pools_given = false;
  const Outcome o = run(two_containers(), c, {}, [&](Servers &srv, Element &) {
    (void)pool(srv, "second", 1);
    std::filesystem::create_directories(stg_host("s/second"));
    std::ofstream(stg_host("s/second/loose")) << "x";
  });
  ASSERT_EQ(o.status.size(), 1u) << o.out << o.err;
  EXPECT_EQ(o.status[0], 0) << o.out << o.err;
  EXPECT_THAT(o.out, HasSubstr("Processing pools: sdft, second\n"));
  const std::string summary = read("summary");
  // The last occurrence is taken and the text cut there, so the count below cannot come from one
  // pool's own report. It adds 2 containers in sdft and 1 loose file in second, 3 in all. The
  // console text has marks around the title, which the summary log does not.
  const size_t totals = o.out.rfind("Pool: \x01\x01" "1BTotals of all processed pools");
  ASSERT_NE(totals, std::string::npos);
  EXPECT_THAT(o.out.substr(totals), HasSubstr("    3 containers checked     (0 kbytes)\n"));
  // The summary log has the totals but not the pools' own reports.
  EXPECT_THAT(summary, HasSubstr("Pool: Totals of all processed pools\n"));
  EXPECT_THAT(summary, Not(HasSubstr("Pool: s\\sdft")));
  EXPECT_THAT(summary, Not(HasSubstr("Pool: s\\second")));
  // Cutting at the last summary heading shows that the console's closing summary does include the
  // single pools, which the summary log leaves out.
  EXPECT_THAT(o.out.substr(o.out.rfind("Processing Summary:")), HasSubstr("Pool: \x01\x01" "1Bs\\second"));
}

}  // namespace ck_pool_session_test
}  // namespace

#include "ck_pool_priv.h"

namespace {
namespace ck_pool_duration_test {

class CkPoolPhaseDuration : public cktest::CheckTest {};

// 3661 seconds are 3600 + 60 + 1, so "01:01:01". 99:59:59 is 359999 seconds and the largest value
// that fits. One second more, 100 hours, gives the same text and an internal error. An end before
// the start gives zero without an error.
TEST_F(CkPoolPhaseDuration, HoursMinutesSecondsUpToNinetyNineHours) {
  struct Case {
    int64_t start, end;
    const char *text;
    bool internal_error;
  } cases[] = {
      {100, 100, "00:00:00", false},
      {100, 50, "00:00:00", false},
      {0, 3661, "01:01:01", false},
      {0, 99 * 3600 + 59 * 60 + 59, "99:59:59", false},
      {0, 100 * 3600, "99:59:59", true},
      {0, 250 * 3600 + 7, "99:59:59", true},
  };
  // The body runs in the child and its return value becomes the exit status, so failures are
  // raised by the CHILD_CHECK macros and seen by the parent as a non-zero status.
  const auto r = with_vob([&](cktest::Servers &) -> int {
    for (const Case &c : cases) {
      // Made anew for each row, so that an error message from one row is not found again in the
      // next.
      cktest::Capture cap;
      const std::string text = vob::ck::pool::phase_duration(c.start, c.end);
      CHILD_CHECK_EQ(text, std::string(c.text));
      CHILD_CHECK_EQ(cap.all().find("Unexpected error") != std::string::npos, c.internal_error);
    }
    return 0;
  });
  // A child killed by a signal has no exit status to trust, hence the test of exited first. The
  // child's error output is printed on failure.
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << r.err;
}

}  // namespace ck_pool_duration_test
}  // namespace
