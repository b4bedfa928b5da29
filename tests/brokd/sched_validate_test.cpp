// Validation of a job's properties, the predefined-name check, equality, flag names, and
// running a task now against the scheduler stand-in.  Messages are process-wide output, so
// every case runs in a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "brokd/sched.h"
#include "brokd/sched_utl.h"
#include "sched_fixture.h"
#include "tbs/tbs_status.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class SchedValidate : public qltest::SchedTest {};

using Mutate = std::function<void(sched_job_rw_properties_t &)>;

// Dereferences the lookup without a check, and that lookup gives null for a sequential or unknown
// kind. Callers must therefore leave the schedule monthly, weekly or daily before using it.
sched_common_sched_t &common(sched_job_rw_properties_t &p) {
  return *sched_utl_get_common_sched(&p.schedule);
}

// Fills the whole monthly arm with accepted values: frequency 1, day number 10 and the ordinal
// pair {1, 1}. A day kind of 0 selects the day number and 1 selects the pair. A case calls this
// first and then spoils one field, because a later call would overwrite the spoiled value.
void monthly(sched_job_rw_properties_t &p, int32_t day_kind) {
  p.schedule.kind = SCHED_KIND_MONTHLY;
  p.schedule.u.monthly = {{SCHED_NOW, 0, SCHED_TIME_NOT_SET, SCHED_DEFAULT_LAST_START_TIME, 0},
                          1,
                          day_kind,
                          10,
                          {1, 1}};
}
// Each bit of days stands for a weekday, so 1 to 0x7F covers the seven of them. Frequency is 1,
// which leaves days as the only part a caller can get wrong here.
void weekly(sched_job_rw_properties_t &p, uint32_t days) {
  p.schedule.kind = SCHED_KIND_WEEKLY;
  p.schedule.u.weekly = {
      {SCHED_NOW, 0, SCHED_TIME_NOT_SET, SCHED_DEFAULT_LAST_START_TIME, 0}, 1, days};
}

// Each case spoils a valid daily job and expects EINVAL, exactly one bit in the mask and, unless
// quiet is set, the matching message on stderr.
TEST_F(SchedValidate, FirstProblemGivesItsBitAndMessage) {
  // These are static because the lambdas in the table capture nothing, and only variables with
  // static storage can be used from such a lambda.
  static char empty[] = "";
  static char one[] = "a";
  static char *recipients[] = {one};
  struct Case {
    const char *name;
    Mutate mutate;
    uint32_t bit;
    const char *message;
  };
  const Case kCases[] = {
      {"empty name before anything else",
       [](auto &p) {
         // Both the name and the frequency are wrong here, yet only 0x20000 is expected.
         // Validation stops at the first problem, and the name is checked before the schedule.
         p.name = empty;
         p.schedule.u.daily.frequency = 0;
       },
       0x20000, "Job name must not be nil.\n"},
      {"null name", [](auto &p) { p.name = nullptr; }, 0x20000, "Job name must not be nil.\n"},
      {"daily frequency 0", [](auto &p) { p.schedule.u.daily.frequency = 0; }, 0x100,
       "Invalid daily frequency specification \"0\".\n"},
      {"first start after last start",
       [](auto &p) {
         // 28800 against 25200 seconds, printed as 08:00:00 and 07:00:00. In the next case 86400
         // is still an order error against the default 86399, while 90000 further down gets the
         // range bit 0x1000. The range check therefore runs before the order check and lets 86400
         // through.
         common(p).first_start_time = 8 * 3600;
         common(p).last_start_time = 7 * 3600;
       },
       0x100, "First start time \"08:00:00\" must be earlier than last start time \"07:00:00\".\n"},
      {"first start 86400 against the default", [](auto &p) { common(p).first_start_time = 86400; },
       0x100, "First start time \"24:00:00\" must be earlier than last start time \"23:59:59\".\n"},
      {"last date before the start date",
       [](auto &p) {
         // The expected message ends at the opening quote, so the test does not depend on how the
         // date itself is written out.
         common(p).start_date = 2000000;
         common(p).last_date = 1000000;
       },
       0x4000, "Invalid last date specification \""},
      {"first start time beyond a day", [](auto &p) { common(p).first_start_time = 90000; }, 0x1000,
       "Invalid first start time specification \"90000\".\n"},
      {"last start time beyond a day", [](auto &p) { common(p).last_start_time = 90000; }, 0x2000,
       "Invalid last start time specification \"90000\".\n"},
      {"restart frequency beyond a day", [](auto &p) { common(p).restart_frequency = 86401; },
       0x800, "Invalid restart frequency specification \"86401\".\n"},
      {"monthly frequency 0",
       [](auto &p) {
         monthly(p, 0);
         p.schedule.u.monthly.frequency = 0;
       },
       0x2, "Invalid monthly frequency specification \"0\".\n"},
      {"day number 32",
       [](auto &p) {
         monthly(p, 0);
         p.schedule.u.monthly.day_number = 32;
       },
       0x4, "Invalid day number in month specification \"32\".\n"},
      {"ordinal 6",
       [](auto &p) {
         // Day kind 1 makes the ordinal pair the part that counts. ValidProperties accepts {5,
         // 10}, so ordinal 6 here and weekday kind 11 in the next case are each one past the
         // highest accepted value.
         monthly(p, 1);
         p.schedule.u.monthly.ord_kind.ordinal = 6;
       },
       0x8, "Invalid day of week ordinal specification \"6\".\n"},
      {"weekday kind 11",
       [](auto &p) {
         monthly(p, 1);
         p.schedule.u.monthly.ord_kind.kind = 11;
       },
       0x10, "Invalid day of week kind specification \"11\".\n"},
      {"day kind 2", [](auto &p) { monthly(p, 2); }, 0x20,
       "Invalid day kind specification \"2\".\n"},
      {"weekly frequency 0",
       [](auto &p) {
         weekly(p, 1);
         p.schedule.u.weekly.frequency = 0;
       },
       0x40, "Invalid weekly frequency specification \"0\".\n"},
      {"days 0x80", [](auto &p) { weekly(p, 0x80); }, 0x80,
       "Invalid day of week set specification \"128\".\n"},
      {"days 0", [](auto &p) { weekly(p, 0); }, 0x80,
       "Invalid day of week set specification \"0\".\n"},
      {"schedule kind 0", [](auto &p) { p.schedule.kind = 0; }, 0x400,
       "Illegal schedule kind specification \"0\".\n"},
      {"task 0", [](auto &p) { p.task_id = 0; }, 0x1, "\"nil\" task id.\n"},
      {"events 0",
       [](auto &p) {
         // Static because p.notify keeps a pointer to it after the lambda has returned. The values
         // are the event mask, the delivery mask, the recipient count and the recipients, so only
         // the event mask is wrong here.
         static sched_notify_info_t n{0, 1, 1, recipients};
         p.notify_count = 1;
         p.notify = &n;
       },
       0x8000, "Illegal notify event mask specification \"0\".\n"},
      {"events 0x400",
       [](auto &p) {
         // 0x400 is the first bit above the accepted set 0x3FF. The message prints the mask in
         // decimal, hence 1024.
         static sched_notify_info_t n{0x400, 1, 1, recipients};
         p.notify_count = 1;
         p.notify = &n;
       },
       0x8000, "Illegal notify event mask specification \"1024\".\n"},
      {"delivery 3",
       [](auto &p) {
         static sched_notify_info_t n{0x3FF, 3, 1, recipients};
         p.notify_count = 1;
         p.notify = &n;
       },
       0x10000, "Illegal notify delivery mask specification \"3\".\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Runs every case loud and quiet: quiet must change only the output, never the status or the
    // mask.
    for (int quiet : {0, 1}) {
      const auto r = qltest::run_child([&] {
        // A fresh job for each run, so that one case's damage cannot carry over into the next.
        sched_job_rw_properties_t p = daily("job", 5);
        c.mutate(p);
        uint32_t mask = 0;
        // The null handle goes with a fourth argument of 0, which turns off the checks that need
        // the scheduler. ServerChecks passes 1 to turn them on.
        const int rc = sched_utl_validate_job_rw_properties(nullptr, 0, &p, 0, quiet, &mask);
        // The result has to leave the child as its exit status, since a failed gtest expectation
        // inside the child would not be counted by the parent.
        CHILD_CHECK(rc == TBS_ST_EINVAL && mask == c.bit);
        return 0;
      });
      EXPECT_EQ(r.status, 0) << r.err;
      if (quiet)
        EXPECT_THAT(r.err, IsEmpty());
      else
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
  }
}

// Covers the accepted edges of the rules tested above. All the jobs are checked in one child,
// which stops at the first one refused.
TEST_F(SchedValidate, ValidProperties) {
  static char one[] = "a";
  static char *recipients[] = {one};
  const Mutate kValid[] = {
      [](auto &) {},
      [](auto &p) {
        // An unset first start time is accepted even when the last start time is 0.
        common(p).first_start_time = SCHED_TIME_NOT_SET;
        common(p).last_start_time = 0;
      },
      [](auto &p) {
        // Equal times pass: the order check refuses a first start time only when it is later than
        // the last one.
        common(p).first_start_time = 7 * 3600;
        common(p).last_start_time = 7 * 3600;
      },
      [](auto &p) {
        static sched_notify_info_t n{0x3FF, 1, 1, recipients};
        p.notify_count = 1;
        p.notify = &n;
      },
      [](auto &p) {
        // No job 99 exists, but the job to follow is looked up only when the scheduler checks are
        // on.
        p.schedule.kind = SCHED_KIND_SEQUENTIAL;
        p.schedule.u.follows_job_id = 99;
      },
      [](auto &p) {
        monthly(p, 1);
        p.schedule.u.monthly.ord_kind = {5, 10};
      },
      [](auto &p) { weekly(p, 0x7F); },
      [](auto &p) { common(p).last_date = SCHED_NOW; },
  };
  const auto r = qltest::run_child([&] {
    int i = 0;
    for (const Mutate &m : kValid) {
      sched_job_rw_properties_t p = daily("job", 5);
      m(p);
      // Starts as a nonzero value so that the later test for 0 proves the validator clears the
      // mask on success.
      uint32_t mask = 7;
      // The exit status names the job that was refused: 12 means index 2, the one with equal start
      // times.
      if (sched_utl_validate_job_rw_properties(nullptr, 0, &p, 0, 0, &mask) != 0 || mask != 0)
        return 10 + i;
      ++i;
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Runs the checks that ask the scheduler, in one child and against one changing job. The messages
// pile up in the same stderr, so they are looked for together at the end.
TEST_F(SchedValidate, ServerChecks) {
  const auto r = child([&] {
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    const sched_job_rw_properties_t taken = daily("taken", 5);
    const uint32_t other = sched_->add_job(taken);
    sched_->add_task(5, "t", "C:\\t.exe");
    uint32_t mask = 0;
    sched_job_rw_properties_t p = daily("taken", 5);
    // The second argument is the id of the job being validated. With other + 1 the name belongs to
    // a different job and is a duplicate; with other, in the next call, the job may keep its own
    // name.
    CHILD_CHECK_EQ(sched_utl_validate_job_rw_properties(h, other + 1, &p, 1, 0, &mask),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(mask, 0x40000);
    CHILD_CHECK_EQ(sched_utl_validate_job_rw_properties(h, other, &p, 1, 0, &mask), 0);
    CHILD_CHECK_EQ(mask, 0);
    p.name = const_cast<char *>("new");
    p.schedule.kind = SCHED_KIND_SEQUENTIAL;
    p.schedule.u.follows_job_id = 99;
    // The same properties are validated twice. Following the missing job 99 passes with the
    // scheduler checks off and gives 0x200 with them on.
    CHILD_CHECK_EQ(sched_utl_validate_job_rw_properties(h, 0, &p, 0, 0, &mask), 0);
    CHILD_CHECK_EQ(sched_utl_validate_job_rw_properties(h, 0, &p, 1, 0, &mask), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(mask, 0x200);
    // The job to follow now exists, so the unknown task 6 is the only problem left. It shares bit
    // 0x1 with a task id of 0.
    p.schedule.u.follows_job_id = other;
    p.task_id = 6;
    CHILD_CHECK_EQ(sched_utl_validate_job_rw_properties(h, 0, &p, 1, 0, &mask), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(mask, 0x1);
    // A lookup that fails is not a fault in the properties: its status comes back unchanged and
    // the mask is 0. Task 6 is still unknown, so this also shows that the name is looked up before
    // the task.
    sched_->set_status(SCHED_PROC_JOB_LOOKUP_BY_NAME, TBS_ST_EACCES);
    CHILD_CHECK_EQ(sched_utl_validate_job_rw_properties(h, 0, &p, 1, 0, &mask), TBS_ST_EACCES);
    CHILD_CHECK_EQ(mask, 0);
    sched_free_handle(&h);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Job name must be unique (\"taken\" is a duplicate of job 1).\n"));
  EXPECT_THAT(r.err, HasSubstr("Job to follow (\"99\") doesn't exist.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unable to lookup task \"6\": "));
  EXPECT_THAT(r.err, HasSubstr("Unable to lookup job \"new\": "));
}

TEST_F(SchedValidate, PredefinedNameAndEquality) {
  const auto r = qltest::run_child([&] {
    // The two arguments differ only in case, which must be enough to make the jobs unequal.
    char a0[] = "-v", a1[] = "-V";
    char *args_a[] = {a0}, *args_b[] = {a1};
    sched_job_rw_properties_t a = daily("x", 5), b = daily("x", 5);
    uint32_t mask = 0;
    CHILD_CHECK_EQ(sched_utl_validate_predef_job_rw_properties(nullptr, &a, &b, 0, &mask), 0);
    b.name = const_cast<char *>("y");
    CHILD_CHECK_EQ(sched_utl_validate_predef_job_rw_properties(nullptr, &a, &b, 0, &mask),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(mask, 0x80000);
    // A null name and an empty one count as the same, both for the predefined-name check and for
    // equality.
    a.name = nullptr;
    b.name = const_cast<char *>("");
    CHILD_CHECK_EQ(sched_utl_validate_predef_job_rw_properties(nullptr, &a, &b, 1, &mask), 0);
    int equal = 0;
    sched_utl_equal_job_rw_properties(nullptr, &a, &b, &equal);
    CHILD_CHECK(equal);
    a.arg_count = b.arg_count = 1;
    a.args = args_a;
    b.args = args_b;
    sched_utl_equal_job_rw_properties(nullptr, &a, &b, &equal);
    CHILD_CHECK(!equal);
    // Sharing the arguments again leaves the last start time as the only difference, so the next
    // comparison cannot fail for the earlier reason.
    b.args = args_a;
    b.schedule.u.daily.common.last_start_time = 1;
    sched_utl_equal_job_rw_properties(nullptr, &a, &b, &equal);
    CHILD_CHECK(!equal);
    // A job of unknown kind is not equal even to itself. Status 7 marks a failure of this last
    // step.
    a.schedule.kind = b.schedule.kind = 0;
    sched_utl_equal_job_rw_properties(nullptr, &a, &a, &equal);
    return equal ? 7 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("Not allowed to change various predefined job properties (job name).\n"));
}

TEST(SchedNames, FlagNamesAndValues) {
  // Monday is bit 0 and Friday bit 4, so 0x01 | 0x10 gives 0x11. Case does not matter, and one
  // unknown name turns the whole result into 0 instead of being skipped.
  EXPECT_EQ(sched_utl_dow_mask_from_str("Mon,Fri"), 0x11u);
  EXPECT_EQ(sched_utl_dow_mask_from_str("mon,SAT"), 0x21u);
  EXPECT_EQ(sched_utl_dow_mask_from_str("Mon,Someday"), 0u);
  EXPECT_EQ(sched_utl_notify_event_mask_from_str("JobBegin,JobModified"), 0x42u);
  EXPECT_EQ(sched_utl_notify_delivery_mask_from_str("Email"), 1u);
  EXPECT_STREQ(sched_utl_notify_event_mask_to_str(0x12), "JobBegin,JobEndFail");
  EXPECT_STREQ(sched_utl_notify_event_mask_to_str(0), "");
  // A mask with an unknown bit is printed whole in hex, after a space.
  EXPECT_STREQ(sched_utl_notify_event_mask_to_str(0x81), " UNKNOWN(0x81)");
  EXPECT_EQ(sched_utl_mds_ordinal_from_str("last"), 5);
  EXPECT_EQ(sched_utl_mds_ordinal_from_str("First"), 1);
  // An unknown ordinal gives 6 and an unknown weekday kind gives 11, the very values the validator
  // refuses, so a bad name is caught there.
  EXPECT_EQ(sched_utl_mds_ordinal_from_str("fifth"), 6);
  EXPECT_EQ(sched_utl_mds_kind_from_str("FRI"), 5);
  EXPECT_EQ(sched_utl_mds_kind_from_str("weekendday"), 9);
  EXPECT_EQ(sched_utl_mds_kind_from_str("Holiday"), 11);
}

class SchedRunNow : public qltest::SchedTest {
 protected:
  // Runs "tmp" of task "work" on hostA with the scripted run; *deleted gets the deletes seen.
  qltest::ChildResult run(std::vector<testbed::Sched::RunState> states,
                          const std::function<void(testbed::Sched &)> &script, int expected,
                          size_t jobs_left = 0) {
    // Copies states but refers to the other parameters, which are still alive because the child's
    // result is what this function returns.
    return child([&, states] {
      remote_sched_->add_task(4, "work", "C:\\bin\\work.exe");
      remote_sched_->script_run(states);
      if (script) script(*remote_sched_);
      char a0[] = "-q";
      char *argv[] = {a0};
      const int rc = sched_utl_run_job_now("hostA", "work", "tmp", argv, 1);
      if (rc != expected) {
        // Prints the actual status because the exit status only tells the kind of failure: 1 for a
        // wrong result, 2 for a wrong number of jobs left on the remote scheduler.
        fprintf(stderr, "status %d\n", rc);
        return 1;
      }
      return remote_sched_->job_count() == jobs_left ? 0 : 2;
    });
  }
};

// A run state holds start time, end time, status and output. The first state has not started,
// which gives the waiting line, and the second has already ended with status 0. The default of no
// jobs left also checks that the finished job was removed.
TEST_F(SchedRunNow, SuccessfulJob) {
  const auto r = run({{}, {100, 200, 0, ""}}, nullptr, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Waiting for job to start on host (\"hostA\").\n"
                               "Job is running on host (\"hostA\"), waiting for it to finish.\n"
                               ".\nJob completed successfully on host (\"hostA\").\n"));
}

// Two reads show a started job with no end time, and the third shows it ended with status 3. The
// caller gets TBS_ST_ERROR, while the 3 appears only in the message.
TEST_F(SchedRunNow, FailingJobIsDeletedAndFails) {
  const auto r =
      run({{100, 0, 0, ""}, {100, 0, 0, ""}, {100, 200, 3, "boom"}}, nullptr, TBS_ST_ERROR);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Job is running on host (\"hostA\"), waiting for it to finish.\n."));
  EXPECT_THAT(r.err, HasSubstr("Job (\"tmp\") on host (\"hostA\") failed with status 3.\n"));
  EXPECT_THAT(r.err, HasSubstr("Job output: boom\n"));
}

// Three failed reads make the call give up. One job must remain, because the run was never seen to
// end.
TEST_F(SchedRunNow, TooManyFailedReadsLeaveTheJob) {
  const auto r = run(
      {{}}, [](testbed::Sched &s) { s.fail_reads(3, TBS_ST_ERROR); }, TBS_ST_ERROR, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to get properties for job on host (\"hostA\"): "));
  EXPECT_THAT(
      r.err, HasSubstr("Too many failures trying to get properties for job on host (\"hostA\")\n"));
}

// In every case no job may be left behind, which run() checks by default. Statuses such as 1002
// and 1001 must come back unchanged, while reported property problems become EINVAL.
TEST_F(SchedRunNow, RefusalsBeforeTheJobRuns) {
  struct Case {
    const char *name;
    std::function<void(testbed::Sched &)> script;
    int status;
    const char *message;
  };
  const Case kCases[] = {
      {"task lookup refused by the ACL",
       [](testbed::Sched &s) { s.set_status(SCHED_PROC_TASK_NAME_TO_ID, TBS_ST_EACCES); },
       TBS_ST_EACCES,
       "No access (ACL restricts you) to read scheduler database on host \"hostA\".\n"},
      {"unknown task", [](testbed::Sched &s) { s.set_status(SCHED_PROC_TASK_NAME_TO_ID, 1002); },
       1002, "Unable to get id for task named \"work\".\n"},
      {"creation refused by the ACL",
       [](testbed::Sched &s) { s.set_status(SCHED_PROC_JOB_CREATE, TBS_ST_EACCES); }, TBS_ST_EACCES,
       "No access (ACL restrict you) to create job on host (\"hostA\").\n"},
      {"invalid properties", [](testbed::Sched &s) { s.set_problems(0x1); }, TBS_ST_EINVAL,
       "Unexpected error: Unable to create job on host (\"hostA\"), invalid job properties "
       "specified.\n"},
      {"creation failed", [](testbed::Sched &s) { s.set_status(SCHED_PROC_JOB_CREATE, 1001); },
       1001, "Unable to run job on host (\"hostA\"): "},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = run({{}}, c.script, c.status);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // Only a nonzero result is required, as the test does not fix which status a failed connection
  // gives.
  const auto down = child(
      [&] { return sched_utl_run_job_now("hostDown", "work", "tmp", nullptr, 0) != 0 ? 0 : 1; });
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_THAT(down.err, HasSubstr("Unable to connect to scheduler on host (\"hostDown\").\n"));
}

}  // namespace
