// The job-properties text form: what the printers write, what the definition reader takes
// back, and the reader's handling of whole files.  The message layer and the broker cache are
// process-wide, so every case runs in a child process.
#include "brokd/sched_utl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "brokd/sched.h"
#include "ks/date.h"
#include "sched_fixture.h"
#include "tbs/tbs_status.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What `print` writes to standard output.
std::string printed(const std::function<void()> &print) {
  // Descriptor 1 is about to change beneath stdio, so whatever is still buffered is written out
  // first. Without this, text printed before the call would end up in the captured text.
  fflush(nullptr);
  // Descriptor 1 itself is redirected, not the `stdout` object, so anything that reaches standard
  // output is caught, however it was written. The duplicate is the only way back to the real
  // output.
  const int saved = dup(1);
  FILE *tmp = tmpfile();
  dup2(fileno(tmp), 1);
  print();
  // `print` may leave its text in the stdio buffer. It has to be flushed while descriptor 1 still
  // points at the temporary file, or the tail would go to the real output and be missing from the
  // result.
  fflush(nullptr);
  dup2(saved, 1);
  close(saved);
  std::string text;
  // After dup2 both descriptors share one file offset, which stands at the end of what was
  // written. Reading has to start from the beginning again.
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) text.append(buf, n);
  fclose(tmp);
  return text;
}

class SchedText : public qltest::SchedTest {
 protected:
  // Writes relative to the host directory but returns the full path, which is what the parsers are
  // given. It is called both from the test process and from inside child bodies.
  std::string file(const std::string &name, const std::string &text) {
    host().write_file(name, text);
    return host().path() + "/" + name;
  }
  // Reads `text` as a job file (without a scheduler) in a child and runs check on the result.
  qltest::ChildResult jobs(
      const std::string &text,
      const std::function<int(int, uint32_t, sched_job_properties_t *, char **)> &check) {
    const std::string path = file("jobs.txt", text);
    return qltest::run_child([&] {
      // A value that no case expects, so a check for count 0 proves that the parser wrote the
      // count itself, on failure and for empty files too.
      uint32_t count = 99;
      sched_job_properties_t *jobs = nullptr;
      char **extra = nullptr;
      const int rc = sched_utl_parse_job_properties(nullptr, path.c_str(), &count, &jobs, &extra);
      // The result is kept and returned only after both arrays are released. The callback
      // therefore only looks at the arrays and must neither free them nor keep pointers into them.
      const int result = check(rc, count, jobs, extra);
      sched_free_jobs(nullptr, count, &jobs);
      sched_utl_free_extra_job_infos(nullptr, count, &extra);
      return result;
    });
  }
};

constexpr char kTwoDaily[] =
    "Job.Begin\n"
    "    Job.Name: first\n"
    "    Job.Schedule.Daily.Frequency: 1\n"
    "    Job.Task: 5\n"
    "Job.End\n";

std::string daily_job(const std::string &name, const std::string &extra = {}) {
  return "Job.Begin\n    Job.Name: " + name +
         "\n    Job.Schedule.Daily.Frequency: 1\n    Job.Task: 5\n" + extra + "Job.End\n";
}

// Round trip: two different jobs are printed, their texts joined into one file, and the file read
// back through the same handle. The writable properties must compare equal, while the job id is
// expected to be lost on the way.
TEST_F(SchedText, PrintedJobReadsBack) {
  const auto r = child([&] {
    // The printer turns task id 5 into the name "backup" and puts the number only in a comment
    // line. Reading back needs the same scheduler to turn the name into 5 again.
    sched_->add_task(5, "backup", "C:\\bin\\backup.exe");
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    int64_t start = 0;
    CHILD_CHECK_EQ(date_str_to_time("15-Jan-2024", &start), 0);
    // The name has a space, so it must be printed in quotes. The second description line starts
    // with '#', which would make it a comment elsewhere in the file; between the description tags
    // it has to survive.
    char name[] = "nightly backup", desc[] = "line one\n# not a comment here\nline three\n";
    char a0[] = "-v", a1[] = "two words";
    char *args[] = {a0, a1};
    char r0[] = "ops@example.com", r1[] = "dev@example.com";
    char *recipients[] = {r0, r1};
    // Event bits 0x2 and 0x10 print as JobBegin and JobEndFail, and delivery 1 prints as email.
    // Both entries share one recipient array; the second has a count of 1 and so uses only its
    // first address.
    sched_notify_info_t notify[] = {{0x2 | 0x10, 1, 2, recipients}, {0x4, 1, 1, recipients}};
    sched_job_properties_t p{};
    p.rw.name = name;
    p.rw.description = desc;
    p.rw.schedule.kind = SCHED_KIND_WEEKLY;
    // The inner braces hold start date, last date, first start, last start and restart interval,
    // with times in seconds: 8 * 3600 prints as 08:00:00 and 3600 as 01:00:00. Then come the
    // frequency and the day mask, where bit 0 is Monday: 0x11 has bits 0 and 4 set, giving
    // Mon,Fri.
    p.rw.schedule.u.weekly = {{start, start + 7 * 86400, 8 * 3600, 20 * 3600, 3600}, 2, 0x11};
    p.rw.task_id = 5;
    p.rw.arg_count = 2;
    p.rw.args = args;
    p.rw.delete_when_completed = 1;
    p.rw.notify_count = 2;
    p.rw.notify = notify;
    // Printed only as the comment line "# Job.Id: 7", so the reader leaves the id of the new job
    // at 0.
    p.ro.job_id = 7;
    const std::string text = printed([&] { sched_utl_print_job_props(h, &p); });
    // Standard output was captured, so the text is repeated on standard error, where it shows up
    // in the failure message of the final expectation.
    fputs(text.c_str(), stderr);
    for (const char *line :
         {"Job.Begin\n", "    # Job.Id: 7\n", "    Job.Name: \"nightly backup\"\n",
          "    Job.Description.Begin:\nline one\n# not a comment here\nline three\n"
          "    Job.Description.End:\n",
          "    Job.Schedule.Weekly.Frequency: 2\n", "    Job.Schedule.Weekly.Days: Mon,Fri\n",
          "    Job.Schedule.FirstStartTime: 08:00:00\n",
          "    Job.Schedule.StartTimeRestartFrequency: 01:00:00\n",
          "    Job.Schedule.LastStartTime: 20:00:00\n", "    Job.DeleteWhenCompleted: TRUE\n",
          "    # Job.Task: 5\n", "    Job.Task: \"backup\"\n",
          "    Job.NotifyInfo.OnEvents: JobBegin,JobEndFail\n", "    Job.NotifyInfo.Using: email\n",
          "    Job.NotifyInfo.Recipients: ops@example.com,dev@example.com\n", "Job.End\n"})
      if (text.find(line) == std::string::npos) {
        // The lines are searched for one by one, so their wording and indentation are fixed here
        // but not their order. The first one not found is named and ends the child with status 3.
        fprintf(stderr, "missing: %s", line);
        return 3;
      }
    // A second job: monthly on an ordinal weekday, its first start time not set.
    char name2[] = "monthly";
    sched_job_properties_t q{};
    q.rw.name = name2;
    q.rw.schedule.kind = SCHED_KIND_MONTHLY;
    // An ordinal day: the last Friday of every third month, with the plain day number left at 0.
    // The weekday here is a number, 5 for Friday, and not a bit as in the weekly mask, where
    // Friday is bit 4.
    q.rw.schedule.u.monthly = {{start, 0, SCHED_TIME_NOT_SET, SCHED_DEFAULT_LAST_START_TIME, 0},
                               3, SCHED_MDS_DAY_ORDINAL, 0, {SCHED_MDS_ORDINAL_LAST, 5}};
    q.rw.task_id = 5;
    const std::string second = printed([&] { sched_utl_print_job_props(h, &q); });
    // An unset first start time is shown by leaving its line out. The reader fills in the same
    // unset value by default, which is what lets this job compare equal afterwards.
    CHILD_CHECK_EQ(second.find("FirstStartTime"), std::string::npos);
    const std::string path = file("printed.txt", text + second);
    uint32_t count = 0;
    sched_job_properties_t *jobs = nullptr;
    char **extra = nullptr;
    CHILD_CHECK_EQ(sched_utl_parse_job_properties(h, path.c_str(), &count, &jobs, &extra), 0);
    CHILD_CHECK_EQ(count, 2);
    // Both start as unequal, so a comparison that returned without writing its answer would fail
    // the case.
    int equal = 0, equal2 = 0;
    sched_utl_equal_job_rw_properties(h, &p.rw, &jobs[0].rw, &equal);
    sched_utl_equal_job_rw_properties(h, &q.rw, &jobs[1].rw, &equal2);
    // Worked out before the arrays are released, because the checks further down run after the
    // frees. The first job follows no other job by name, so its extra entry must be null.
    const bool id_dropped = jobs[0].ro.job_id == 0 && extra[0] == nullptr;
    sched_free_jobs(h, count, &jobs);
    sched_utl_free_extra_job_infos(h, count, &extra);
    sched_free_handle(&h);
    CHILD_CHECK(id_dropped);
    CHILD_CHECK(equal && equal2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Printing without a scheduler handle, and with as many fields as possible at their defaults. A
// single-word name is printed without quotes, an empty argument list still gets its line, and an
// unset first start time or a last date of 0 gets none.
TEST_F(SchedText, BareNameUnsetFirstStartAndMonthlyDay) {
  const auto r = qltest::run_child([&] {
    sched_job_properties_t p{};
    char name[] = "plain";
    p.rw.name = name;
    p.rw.schedule.kind = SCHED_KIND_MONTHLY;
    p.rw.schedule.u.monthly = {{SCHED_NOW, 0, SCHED_TIME_NOT_SET, SCHED_DEFAULT_LAST_START_TIME, 0},
                               1,
                               SCHED_MDS_DAY_ORDINAL,
                               0,
                               {SCHED_MDS_ORDINAL_LAST, 5}};
    p.rw.task_id = 5;
    // A marker instead of a time; it must come out as the text "<schedule completed>" and not as a
    // date.
    p.ro.next_run_time = SCHED_NEXT_RUN_COMPLETED;
    const std::string text = printed([&] { sched_utl_print_job_props(nullptr, &p); });
    fputs(text.c_str(), stderr);
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("    Job.Name: plain\n"));
  EXPECT_THAT(r.err, HasSubstr("    Job.Schedule.Monthly.Day: Last Fri\n"));
  EXPECT_THAT(r.err, HasSubstr("    Job.Schedule.StartDate: <now>\n"));
  EXPECT_THAT(r.err, HasSubstr("    Job.NextRunTime: <schedule completed>\n"));
  EXPECT_THAT(r.err, HasSubstr("    Job.Args: \n"));
  EXPECT_THAT(r.err, Not(HasSubstr("FirstStartTime")));
  EXPECT_THAT(r.err, Not(HasSubstr("LastDate")));
}

// Kinds outside the known set must produce a message carrying the number, not a wrong schedule
// line. The same job is printed twice: first with a valid schedule kind and a bad day kind, then
// with a bad schedule kind.
TEST_F(SchedText, UnknownScheduleAndDayKindsArePrintedAsSuch) {
  const auto r = qltest::run_child([&] {
    sched_job_properties_t p{};
    char name[] = "odd";
    p.rw.name = name;
    p.rw.schedule.kind = SCHED_KIND_MONTHLY;
    p.rw.schedule.u.monthly.frequency = 1;
    p.rw.schedule.u.monthly.day_kind = sched_mds_day_kind_t(7);
    std::string text = printed([&] { sched_utl_print_job_props(nullptr, &p); });
    p.rw.schedule.kind = sched_schedule_kind_t(9);
    text += printed([&] { sched_utl_print_job_props(nullptr, &p); });
    // The captured standard output joins whatever the printer wrote to standard error itself, so
    // the expectations below hold whichever of the two streams carried the message.
    fputs(text.c_str(), stderr);
    return 0;
  });
  ASSERT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Invalid day kind specification \"7\".\n"));
  EXPECT_THAT(r.err, HasSubstr("Illegal schedule kind specification \"9\".\n"));
}

// The second argument begins with a quote that is never closed, so the list cannot be written as
// one Job.Args line. The printer then lists the raw arguments, still finishes the job with
// Job.End, and reports TBS_ST_ERROR.
TEST_F(SchedText, ArgumentsThatCannotBeJoinedAreListed) {
  const auto r = qltest::run_child([&] {
    char name[] = "j", a0[] = "ok", a1[] = "\"open";
    char *args[] = {a0, a1};
    sched_job_properties_t p{};
    p.rw.name = name;
    p.rw.schedule.kind = SCHED_KIND_DAILY;
    // 86399 is 23:59:59, the last second of a day (86400 - 1), and is the same value the reader
    // uses when no last start time is given.
    p.rw.schedule.u.daily = {{SCHED_NOW, 0, SCHED_TIME_NOT_SET, 86399, 0}, 1};
    p.rw.arg_count = 2;
    p.rw.args = args;
    // Called without `printed`, so the two streams stay apart: the explanation is expected on
    // standard error, the argument list on standard output.
    CHILD_CHECK_EQ(sched_utl_print_job_props(nullptr, &p), TBS_ST_ERROR);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to generate the \"Job.Args:\" property string.\n"));
  EXPECT_THAT(r.err, HasSubstr("The problem args are:\n"));
  // The quotes around each argument are added by the listing. The value "open with its own leading
  // quote therefore shows two quotes in front.
  EXPECT_THAT(r.out, HasSubstr("arg[0]: \"ok\"\narg[1]: \"\"open\"\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Job.Args:")));
  EXPECT_THAT(r.out, HasSubstr("Job.End\n"));
}

// The text mixes upper and lower case in tags, spaces and a tab before them, and blanks around a
// quoted value. It also shows that a frequency may be hexadecimal (0x3 is read as 3) and that
// Boolean words ignore case.
TEST_F(SchedText, IndentationAndTagCaseCarryNoMeaning) {
  const std::string text =
      "# a comment\n\njob.begin\nJOB.NAME:   \"x y\"  \n\t job.schedule.DAILY.frequency: 0x3\n"
      "job.task: 5\n  job.deletewhencompleted: true\nJOB.END\n";
  const auto r = jobs(text, [](int rc, uint32_t count, sched_job_properties_t *j, char **) {
    CHILD_CHECK_EQ(rc, 0);
    CHILD_CHECK_EQ(count, 1);
    CHILD_CHECK(strcmp(j[0].rw.name, "x y") == 0 && j[0].rw.schedule.u.daily.frequency == 3 &&
                j[0].rw.delete_when_completed == 1 && j[0].rw.task_id == 5);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Each entry gives only the schedule lines and a test on the parsed schedule; the loop wraps them
// into a complete job. The fields are compared with plain numbers, so a change of the constants
// behind them is noticed here.
TEST_F(SchedText, ValuesOfTheScheduleLines) {
  struct Case {
    const char *name;
    const char *lines;
    std::function<bool(const sched_schedule_t &)> check;
  };
  const Case kCases[] = {
      {"ordinal weekday", "Job.Schedule.Monthly.Frequency: 1\nJob.Schedule.Monthly.Day: last fri\n",
       [](const sched_schedule_t &s) {
         // Day kind 1 is the ordinal form. "last" becomes ordinal 5 and "fri" weekday 5, so the
         // two equal numbers mean different things.
         return s.u.monthly.day_kind == 1 && s.u.monthly.ord_kind.ordinal == 5 &&
                s.u.monthly.ord_kind.kind == 5;
       }},
      {"day number", "Job.Schedule.Monthly.Frequency: 1\nJob.Schedule.Monthly.Day: 15\n",
       [](const sched_schedule_t &s) {
         return s.u.monthly.day_kind == 0 && s.u.monthly.day_number == 15;
       }},
      {"last date copies the start date",
       "Job.Schedule.Daily.Frequency: 1\nJob.Schedule.StartDate: 15-Jan-2024\n"
       "Job.Schedule.LastDate: startdate\n",
       [](const sched_schedule_t &s) {
         // The word "startdate" stands for the date already read. The second condition matters: 1
         // is what the start date holds when no line sets it, so a larger value shows that
         // 15-Jan-2024 was really parsed.
         return s.u.daily.common.last_date == s.u.daily.common.start_date &&
                s.u.daily.common.start_date > 1;
       }},
      {"midnight as last start",
       "Job.Schedule.Daily.Frequency: 1\nJob.Schedule.FirstStartTime: 1:2:3\n"
       "Job.Schedule.StartTimeRestartFrequency: 0:30:0\nJob.Schedule.LastStartTime: 0:0:0\n",
       [](const sched_schedule_t &s) {
         // A last start of 0:0:0 means the end of the day and is stored as 86399, not 0. The
         // others are plain sums of seconds: 1:2:3 is 3600 + 120 + 3 = 3723, and 0:30:0 is 1800.
         return s.u.daily.common.last_start_time == 86399 &&
                s.u.daily.common.first_start_time == 3723 &&
                s.u.daily.common.restart_frequency == 1800;
       }},
      {"defaults", "Job.Schedule.Daily.Frequency: 1\n",
       [](const sched_schedule_t &s) {
         const sched_common_sched_t &c = s.u.daily.common;
         // The values a job gets when it has a frequency line and nothing else: 0 for no last
         // date, 0xFFFFFFFF for a first start that is not set, and 86399 for the last start.
         return c.start_date == 1 && c.last_date == 0 && c.first_start_time == 0xFFFFFFFF &&
                c.last_start_time == 86399 && c.restart_frequency == 0;
       }},
      {"blank line between the weekly lines",
       "Job.Schedule.Weekly.Frequency: 1\n\nJob.Schedule.Weekly.Days: mon,SUN\n",
       [](const sched_schedule_t &s) { return s.u.weekly.days == 0x41; }},
      {"followed job by id", "Job.Schedule.Sequential.FollowsJob: 12\n",
       [](const sched_schedule_t &s) { return s.u.follows_job_id == 12; }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The schedule lines come after the name and before the task, so each entry of the table must
    // end with a newline.
    const std::string text =
        "Job.Begin\nJob.Name: j\n" + std::string(c.lines) + "Job.Task: 5\nJob.End\n";
    const auto r = jobs(text, [&](int rc, uint32_t count, sched_job_properties_t *j, char **) {
      CHILD_CHECK_EQ(rc, 0);
      CHILD_CHECK_EQ(count, 1);
      CHILD_CHECK(c.check(j[0].rw.schedule));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Every text here must give TBS_ST_ERROR, no job and both arrays null, with a message specific to
// the mistake as well as the general closing one. Complete earlier lines of the same job do not
// save it.
TEST_F(SchedText, RefusedLinesAndTheirMessages) {
  struct Case {
    const char *name;
    std::string text;
    const char *message;
  };
  // For the description limit: 200 characters and a newline, then 54 and a newline, make 256
  // bytes, one more than is accepted. The rest of that text is daily_job("k") without its first 10
  // characters, the Job.Begin line, so that it continues the job already open.
  const std::string long_line(200, 'd');
  // Some entries depend on order and not on spelling: Job.Schedule.StartDate is a valid tag, but
  // it is refused before the line that fixes the schedule kind. Others repeat a line that may
  // occur once, such as a second frequency, task or argument list, and are refused instead of
  // replacing the first value.
  const Case kCases[] = {
      {"hours 24 in place",
       "Job.Begin\nJob.Name: j\nJob.Schedule.Daily.Frequency: 1\n"
       "Job.Schedule.FirstStartTime: 24:00:00\nJob.Task: 5\nJob.End\n",
       "Illegal Hours-Minutes-Seconds specifier \"24:00:00\".\n"},
      {"description of 256 bytes",
       "Job.Begin\nJob.Name: j\nJob.Description.Begin:\n" + long_line + "\n" +
           std::string(54, 'e') + "\nJob.Description.End:\n" + daily_job("k").substr(10),
       "Exceeded maximum job description size (256).\n"},
      {"maximum run time", daily_job("j", "Job.RunControl.MaxRunTime: 60 sec\n"),
       "Expected tag \"Job.RunControl.MaxRunTime:\".\n"},
      {"unknown tag", daily_job("j", "Job.Color: blue\n"), "Expected tag \"Job.Color:\".\n"},
      {"common line first",
       "Job.Begin\nJob.Name: j\nJob.Schedule.StartDate: today\nJob.Schedule.Daily.Frequency: 1\n"
       "Job.Task: 5\nJob.End\n",
       "Expected tag \"Job.Schedule.StartDate:\".\n"},
      {"second schedule", daily_job("j", "Job.Schedule.Daily.Frequency: 2\n"),
       "Schedule already specified.\n"},
      {"second task", daily_job("j", "Job.Task: 6\n"), "Conflict: Task was already specified.\n"},
      {"open quote", daily_job("j", "Job.Name: \"x\n"),
       "Quoted string is missing a terminating quote.\n"},
      {"bad boolean", daily_job("j", "Job.DeleteWhenCompleted: maybe\n"),
       "Illegal Boolean specifier \"maybe\".\n"},
      {"missing boolean", daily_job("j", "Job.DeleteWhenCompleted:\n"),
       "Missing Boolean specifier.\n"},
      {"bad frequency", "Job.Begin\nJob.Name: j\nJob.Schedule.Daily.Frequency: often\nJob.End\n",
       "Illegal unsigned integer value.\n"},
      {"bad day",
       "Job.Begin\nJob.Name: j\nJob.Schedule.Monthly.Frequency: 1\n"
       "Job.Schedule.Monthly.Day: sometime soon\nJob.End\n",
       "Illegal day specification.\n"},
      {"bad day set",
       "Job.Begin\nJob.Name: j\nJob.Schedule.Weekly.Frequency: 1\n"
       "Job.Schedule.Weekly.Days: Mon,Funday\nJob.End\n",
       "Illegal Day of Week Set specification \"Mon,Funday\".\n"},
      {"bad events", daily_job("j", "Job.NotifyInfo.OnEvents: Sometimes\n"),
       "Illegal notify event mask string \"Sometimes\".\n"},
      {"bad date",
       "Job.Begin\nJob.Name: j\nJob.Schedule.Daily.Frequency: 1\n"
       "Job.Schedule.StartDate: 99-Foo-99\nJob.End\n",
       "Illegal Date specifier \"99-Foo-99\".\n"},
      {"second argument list", daily_job("j", "Job.Args: a\nJob.Args: b\n"),
       "Task argument list was already specified.\n"},
      {"bad job id", daily_job("j", "Job.Id: seven\n"), "Not a job id string \"seven\".\n"},
      {"no end", "Job.Begin\nJob.Name: j\n", "Syntax error on line 2.\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The count started at 99 in `jobs`, so 0 here shows that the reader resets its results on
    // failure.
    const auto r = jobs(c.text, [](int rc, uint32_t count, sched_job_properties_t *j, char **x) {
      CHILD_CHECK(rc == TBS_ST_ERROR && count == 0 && j == nullptr && x == nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.err, HasSubstr("Problem in Job Definitions.\n"));
  }
}

TEST_F(SchedText, JobWithoutEndReportsTheLastLine) {
  const auto r = jobs("Job.Begin\nJob.Name: j\nJob.Schedule.Daily.Frequency: 1\n\n",
                      [](int rc, uint32_t, sched_job_properties_t *, char **) {
                        CHILD_CHECK_EQ(rc, TBS_ST_ERROR);
                        return 0;
                      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Syntax error on line 4.\n"));
  EXPECT_THAT(r.err, HasSubstr("Unexpected EOF.\n"));
  EXPECT_THAT(r.err, HasSubstr("Problem in Job Definitions.\n"));
}

// A file without any job is a success and not an error, but the arrays stay null. The second text
// shows that comments and blank lines alone amount to the same as an empty file.
TEST_F(SchedText, EmptyFilesGiveNothing) {
  for (const char *text : {"", "# only\n\n   # comments\n"}) {
    SCOPED_TRACE(text);
    const auto r = jobs(text, [](int rc, uint32_t count, sched_job_properties_t *j, char **x) {
      CHILD_CHECK(rc == 0 && count == 0 && j == nullptr && x == nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The first definition of a name or id wins and a later one is dropped whole, with a message but
// without failing the read. The second "a" clashes by name, and "b" clashes by id 4 although its
// name is new.
TEST_F(SchedText, DuplicatesAreDroppedAndTheNextJobReads) {
  const std::string text = daily_job("a", "Job.Id: 4\n") + daily_job("a") +
                           daily_job("b", "Job.Id: 4\n") + daily_job("c") + daily_job("d");
  const auto r = jobs(text, [](int rc, uint32_t count, sched_job_properties_t *j, char **x) {
    CHILD_CHECK_EQ(rc, 0);
    CHILD_CHECK_EQ(count, 3);
    // The extra array exists as soon as jobs are returned, even though none of them follows
    // another job by name.
    CHILD_CHECK_NE(x, nullptr);
    // The kept jobs close up without gaps and stay in file order, so "c" takes index 1 directly
    // after "a".
    CHILD_CHECK(strcmp(j[0].rw.name, "a") == 0 && j[0].ro.job_id == 4 &&
                strcmp(j[1].rw.name, "c") == 0 && strcmp(j[2].rw.name, "d") == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("Duplicate job name \"a\" detected in job definition ending on line 11.\n"
                        "Ignoring job definition.\n"));
  EXPECT_THAT(r.err,
              HasSubstr("Duplicate job id 4 detected in job definition ending on line 17.\n"));
}

// One job with the lines whose content is taken literally or passed over. The completion and
// running-status lines are accepted with values that are not valid dates, so their content is not
// interpreted, while Job.Predefined is kept.
TEST_F(SchedText, DescriptionKeepsItsLinesAndRecipientsDropEmptyItems) {
  const std::string text =
      "Job.Begin\nJob.Name: j\nJob.Description.Begin:\n  one\n# two\n\nJob.Description.End:\n"
      "Job.Schedule.Daily.Frequency: 1\nJob.Task: 5\nJob.Args: -x \"a b\"\n"
      "Job.NotifyInfo.OnEvents: JobBegin,jobendfail\nJob.NotifyInfo.Using: EMAIL\n"
      "Job.NotifyInfo.Recipients: a@x,,b@y\n"
      "Job.LastCompletionInfo.ProcessId: 1\nJob.LastCompletionInfo.Started: x\n"
      "Job.LastCompletionInfo.Ended: y\nJob.LastCompletionInfo.ExitStatus: 0x0\n"
      "Job.LastCompletionInfo.Messages.Begin:\nJob.Name: not "
      "this\nJob.LastCompletionInfo.Messages.End:\n"
      "Job.RunningStatus.Started: whenever\nJob.RunCntl.Anything: 1\nJob.Predefined: TRUE\n"
      "Job.End\n";
  const auto r = jobs(text, [](int rc, uint32_t count, sched_job_properties_t *j, char **) {
    CHILD_CHECK_EQ(rc, 0);
    CHILD_CHECK_EQ(count, 1);
    const sched_job_rw_properties_t &p = j[0].rw;
    // Leading blanks, the line starting with '#' and the empty line all remain, each with its
    // newline.
    CHILD_CHECK_EQ(strcmp(p.description, "  one\n# two\n\n"), 0);
    // The completion messages contain a line that looks like a Job.Name tag. The name must still
    // be the one given at the top, so the text inside that block is not read as properties.
    CHILD_CHECK_EQ(strcmp(p.name, "j"), 0);
    CHILD_CHECK_EQ(p.arg_count, 2);
    CHILD_CHECK_EQ(strcmp(p.args[1], "a b"), 0);
    CHILD_CHECK_EQ(p.notify_count, 1);
    // 0x12 is 0x2 for JobBegin plus 0x10 for JobEndFail; the second was written in lower case.
    CHILD_CHECK_EQ(p.notify[0].events, 0x12);
    CHILD_CHECK_EQ(p.notify[0].delivery, 1);
    // The list has an empty item between two commas. It is dropped and not stored as an empty
    // address, so the address after it moves to index 1.
    CHILD_CHECK_EQ(p.notify[0].recipient_count, 2);
    CHILD_CHECK_EQ(strcmp(p.notify[0].recipients[1], "b@y"), 0);
    CHILD_CHECK_EQ(j[0].ro.predefined, 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Counterpart of the refused 256-byte description: 200 + 1 + 53 + 1 = 255 bytes, newlines
// included, is the longest that is accepted.
TEST_F(SchedText, DescriptionOf255BytesIsKept) {
  const std::string lines = std::string(200, 'd') + "\n" + std::string(53, 'e') + "\n";
  const auto r =
      jobs("Job.Begin\nJob.Name: j\nJob.Description.Begin:\n" + lines +
               "Job.Description.End:\nJob.Schedule.Daily.Frequency: 1\nJob.Task: 5\nJob.End\n",
           [&](int rc, uint32_t count, sched_job_properties_t *j, char **) {
             CHILD_CHECK(rc == 0 && count == 1 && j[0].rw.description == lines);
             return 0;
           });
  EXPECT_EQ(r.status, 0) << r.err;
}

// A followed job can be given by number or by name. A number goes straight into the schedule; a
// name, which the reader does not resolve, is returned in the extra array at the index of its job.
TEST_F(SchedText, SequentialByNameGoesToTheExtraInfos) {
  const std::string text =
      "Job.Begin\nJob.Name: after\nJob.Schedule.Sequential.FollowsJob: \"nightly run\"\n"
      "Job.Task: 5\nJob.End\n" +
      daily_job("other");
  const auto r = jobs(text, [](int rc, uint32_t count, sched_job_properties_t *j, char **x) {
    CHILD_CHECK_EQ(rc, 0);
    CHILD_CHECK_EQ(count, 2);
    CHILD_CHECK_NE(x, nullptr);
    CHILD_CHECK_EQ(j[0].rw.schedule.kind, SCHED_KIND_SEQUENTIAL);
    // The id stays 0 while only the name is known, so whoever uses the result has to look at the
    // extra entry as well.
    CHILD_CHECK_EQ(j[0].rw.schedule.u.follows_job_id, 0);
    // The name arrives without its quotes, and the entry of the ordinary second job is null.
    CHILD_CHECK(x[0] != nullptr && strcmp(x[0], "nightly run") == 0 && x[1] == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Task names need a scheduler, so this case uses a real handle. The first job's task exists and
// the second one's does not; one failed lookup makes the whole read fail, and the good job is not
// returned either.
TEST_F(SchedText, TaskNamesAreLookedUpAfterTheJob) {
  const auto r = child([&] {
    sched_->add_task(8, "known", "C:\\k.exe");
    const std::string path = file("jobs.txt",
                                  "Job.Begin\nJob.Name: a\nJob.Schedule.Daily.Frequency: 1\n"
                                  "Job.Task: known\nJob.End\n"
                                  "Job.Begin\nJob.Name: b\nJob.Schedule.Daily.Frequency: 1\n"
                                  "Job.Task: \"unknown task\"\nJob.End\n");
    sched_handle_t *h = nullptr;
    CHILD_CHECK_EQ(sched_get_handle(nullptr, &h), 0);
    uint32_t count = 5;
    sched_job_properties_t *jobs = nullptr;
    char **extra = nullptr;
    const int rc = sched_utl_parse_job_properties(h, path.c_str(), &count, &jobs, &extra);
    sched_free_handle(&h);
    // The lookup's own status comes back here, unlike the TBS_ST_ERROR of a malformed text, so a
    // caller can tell the two apart.
    CHILD_CHECK(rc == TBS_ST_NOT_FOUND && count == 0 && jobs == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to lookup task \"unknown task\": "));
  EXPECT_THAT(r.err, HasSubstr("Problem in Job Definitions.\n"));
}

// A frequency of 0 is a well-formed number and gets through the line reader. It is the check of
// the finished job that refuses it, which shows in TBS_ST_EINVAL instead of TBS_ST_ERROR.
TEST_F(SchedText, ValidationRunsOnEachJob) {
  const auto r =
      jobs("Job.Begin\nJob.Name: j\nJob.Schedule.Daily.Frequency: 0\nJob.Task: 5\nJob.End\n",
           [](int rc, uint32_t count, sched_job_properties_t *, char **) {
             CHILD_CHECK(rc == TBS_ST_EINVAL && count == 0);
             return 0;
           });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Invalid daily frequency specification \"0\".\n"));
}

TEST_F(SchedText, MissingFile) {
  const std::string path = host().path() + "/none.txt";
  const auto r = qltest::run_child([&] {
    uint32_t count = 0;
    sched_job_properties_t *jobs = nullptr;
    char **extra = nullptr;
    const int rc = sched_utl_parse_job_properties(nullptr, path.c_str(), &count, &jobs, &extra);
    // A file that cannot be opened must not look like a file with bad content, so any failure code
    // except TBS_ST_ERROR is accepted.
    CHILD_CHECK(rc != 0 && rc != TBS_ST_ERROR && jobs == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Unable to open file \""));
}

// The same arrangement for task definitions: text to file, parse in a child, callback, release.
// Tasks have no extra array, so the callback sees only the status, the count and the tasks, which
// are freed once it has returned.
class SchedTaskText : public SchedText {
 protected:
  qltest::ChildResult tasks(const std::string &text,
                            const std::function<int(int, uint32_t, sched_task_t *)> &check) {
    const std::string path = file("tasks.txt", text);
    return qltest::run_child([&] {
      uint32_t count = 99;
      sched_task_t *tasks = nullptr;
      const int rc = sched_utl_parse_task_properties(nullptr, path.c_str(), &count, &tasks);
      const int result = check(rc, count, tasks);
      sched_free_tasks(nullptr, count, &tasks);
      return result;
    });
  }
};

// One task is printed twice, first without and then with a user to run as. The first text must
// read back field by field. The second is printed in full but refused by the reader, so such a
// task does not survive a round trip.
TEST_F(SchedTaskText, PrintedTaskReadsBackUnlessItHasCredentials) {
  const auto r = qltest::run_child([&] {
    char name[] = "backup", path[] = "C:\\bin\\backup.exe", ui[] = "Backup tool";
    sched_task_t t{};
    t.id = 3;
    t.name = name;
    t.pathname = path;
    t.ui_info = ui;
    // This marker means that no credentials are set; a uid left at 0 by the initialiser would not
    // say the same.
    t.run_as.uid = SCHED_NO_RUN_AS_USER;
    const std::string plain = printed([&] { sched_utl_print_task_properties(&t); });
    t.run_as.uid = 1000;
    t.run_as.gid = 100;
    const std::string with_creds = printed([&] { sched_utl_print_task_properties(&t); });
    const std::string file1 = file("t1.txt", plain), file2 = file("t2.txt", with_creds);
    uint32_t count = 0;
    sched_task_t *tasks = nullptr;
    CHILD_CHECK_EQ(sched_utl_parse_task_properties(nullptr, file1.c_str(), &count, &tasks), 0);
    CHILD_CHECK_EQ(count, 1);
    // Compared before the list is freed and checked afterwards, so the strings are still there
    // when they are read.
    const bool same = tasks[0].id == 3 && strcmp(tasks[0].name, "backup") == 0 &&
                      strcmp(tasks[0].pathname, path) == 0 && strcmp(tasks[0].ui_info, ui) == 0 &&
                      tasks[0].run_as.uid == SCHED_NO_RUN_AS_USER;
    sched_free_tasks(nullptr, count, &tasks);
    CHILD_CHECK(same);
    // Gives the captured text back to standard output, where the expectation on the credentials
    // line looks for it.
    fputs(with_creds.c_str(), stdout);
    CHILD_CHECK(sched_utl_parse_task_properties(nullptr, file2.c_str(), &count, &tasks) ==
                    TBS_ST_ERROR &&
                tasks == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("    Task.RunAsCredentials: UID: 1000 GID: 100 \n"));
  EXPECT_THAT(r.err, HasSubstr("NYI: Task.RunAsCredentials\n"));
  // The tag is recognised and refused with its own message, so it must not be reported as a syntax
  // error too.
  EXPECT_THAT(r.err, Not(HasSubstr("Syntax error")));
  EXPECT_THAT(r.err, HasSubstr("Problem parsing task definitions.\n"));
}

TEST_F(SchedTaskText, TaskRules) {
  const std::string a = "Task.Begin\nTask.Id: 1\nTask.Name: a\nTask.Pathname: p\nTask.End\n";
  const std::string b = "Task.Begin\nTask.Id: 2\nTask.Name: b\nTask.Pathname: p\nTask.End\n";
  const auto kept =
      tasks(a + a + "Task.Begin\nTask.Id: 3\nTask.Name: a\nTask.Pathname: p\nTask.End\n" + b,
            [](int rc, uint32_t count, sched_task_t *t) {
              // Of the four definitions the first and the last remain, and the last one, with id
              // 2, moves up to index 1.
              CHILD_CHECK(rc == 0 && count == 2 && t[1].id == 2);
              return 0;
            });
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(kept.err,
              HasSubstr("Duplicate task id 1 detected in task definition ending on line 10.\n"));
  EXPECT_THAT(
      kept.err,
      HasSubstr("Duplicate task name \"a\" detected in task definition ending on line 15.\n"));

  struct Case {
    const char *name;
    std::string text;
    const char *message;
  };
  // Task lines have a fixed order: a name before the id is refused although both tags are valid.
  // Id 0 is a number but not a legal task id, so its message differs from that of a value that is
  // no number.
  const Case kCases[] = {
      {"id 0", "Task.Begin\nTask.Id: 0\nTask.Name: a\nTask.Pathname: p\nTask.End\n",
       "Illegal Task Id specified.\n"},
      {"lines out of order", "Task.Begin\nTask.Name: a\nTask.Id: 1\nTask.Pathname: p\nTask.End\n",
       "Expected tag \"Task.Id:\".\n"},
      {"bad id", "Task.Begin\nTask.Id: one\nTask.Name: a\nTask.Pathname: p\nTask.End\n",
       "Not a task id string \"one\".\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = tasks(c.text, [](int rc, uint32_t count, sched_task_t *t) {
      CHILD_CHECK(rc == TBS_ST_ERROR && count == 0 && t == nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.err, HasSubstr("Problem parsing task definitions.\n"));
  }
}

// Covers the printing of completion records, whose tags start with Job.LastCompletionInfo or
// RunningJob.CompletionInfo depending on the second argument, and the small functions that turn
// times into text.
TEST_F(SchedText, CompletionLinesAndTimeTexts) {
  const auto r = qltest::run_child([&] {
    char pid[] = "77", msgs[] = "out of disk";
    // Process id as text, start, end, exit status and messages. The status 3 is printed in
    // hexadecimal as 0x3, and the message has no newline of its own, so the printer has to add one
    // before the closing tag.
    sched_job_completion_info_t c{pid, 1700000000, 1700000100, 3, msgs};
    sched_utl_print_completion_info(nullptr, 0, &c);
    sched_utl_print_completion_info(nullptr, 1, &c);
    c.started = 0;
    sched_utl_print_completion_info(nullptr, 1, &c);
    char user[] = "ann", host[] = "hostA";
    sched_www_t www{user, nullptr, host, 1700000000};
    const std::string who = sched_utl_www_to_str(&www);
    const std::string when = date_fmt_token_date_time(1700000000);
    // The expected date is built with the same formatter, so the comparison does not depend on the
    // time zone of the machine.
    CHILD_CHECK_EQ(who, when + " by ann@hostA");
    // 0 and -1 are markers and not times: not yet known, and no further run. Other values, as the
    // last check shows, are formatted as a date.
    CHILD_CHECK_EQ(strcmp(sched_utl_next_run_time_to_str(0), "<not yet known>"), 0);
    CHILD_CHECK_EQ(strcmp(sched_utl_next_run_time_to_str(-1), "<schedule completed>"), 0);
    CHILD_CHECK_EQ(when, sched_utl_next_run_time_to_str(1700000000));
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("    RunningJob.CompletionInfo.ExitStatus: 0x3\n"));
  EXPECT_THAT(r.out, HasSubstr("    Job.LastCompletionInfo.ProcessId: 77\n"));
  EXPECT_THAT(r.out, HasSubstr("    Job.LastCompletionInfo.Messages.Begin:\nout of disk\n"
                               "    Job.LastCompletionInfo.Messages.End:\n"));
}

}  // namespace
