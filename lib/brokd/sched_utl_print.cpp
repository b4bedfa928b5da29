// The printers of the job-properties text form: jobs, tasks and completion records, line for
// line as the definition reader takes them back, plus comment lines for what it does not.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "brokd/sched.h"
#include "brokd/sched_utl.h"
#include "ks/clp.h"
#include "ks/credutl.h"
#include "ks/date.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "sched_msgs.h"
#include "sched_priv.h"
#include "tbs/tbs_status.h"

namespace {

constexpr int kCmsgText = 0;     // "%s"
constexpr int kCmsgNewline = 1;  // "\n"
constexpr size_t kWwwSize = 512;
constexpr uint32_t kTaskNameSize = 80;

// Prints a format written here in the code, which goes with the index -1 in place of a message
// number. Text that comes from a job must be passed as an argument, or a percent sign in it would
// be read as a conversion.
template <typename... A>
void out(const char *format, A... args) {
  imsg_print(IMSG_KIND_OK, format, -1, args...);
}
void sched_utl_print_text(const char *s) {
  imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), kCmsgText, s);
}
void newline() { imsg_print(IMSG_KIND_OK, _tbs_cmsg_tbs_msg_table_adr(), kCmsgNewline); }

// Turns a missing string into empty text, because a null pointer given to a "%s" conversion is
// undefined in C.
const char *sched_utl_print_nz(const char *s) { return s != nullptr ? s : ""; }

// A message's text, fetched once and kept; `fallback` when it cannot be had.
const char *kept_text(int index, const char *fallback, std::string *slot) {
  // An empty slot means the text has not been fetched yet. The fallback is stored in the slot too,
  // so a failed fetch is not tried again. The returned pointer points into the caller's static
  // string and stays good while that string is unchanged.
  if (slot->empty()) {
    char buffer[256];
    if (imsg_snprintf(buffer, sizeof buffer, sched::table(), index) >= 0 && buffer[0] != '\0')
      *slot = buffer;
    else
      *slot = fallback;
  }
  return slot->c_str();
}

std::string date_text(int64_t t) {
  static std::string now;
  // SCHED_NOW is a marker and not a real date, so it has to be caught before the date formatter
  // sees it.
  if (t == SCHED_NOW) return kept_text(sched::SCHED_MSG_NOW, "<now>", &now);
  return sched_utl_print_nz(date_fmt_token_date(t));
}

std::string time_of_day(uint32_t v) {
  char b[32];
  // Hours are not wrapped at 24, so a long interval keeps its size: 3661 gives 01:01:01 and 90000
  // gives 25:00:00.
  snprintf(b, sizeof b, "%02d:%02d:%02d", static_cast<int>(v / 3600), static_cast<int>(v / 60 % 60),
           static_cast<int>(v % 60));
  return b;
}

void sched_utl_print_common_lines(const sched_common_sched_t &c) {
  out("    %s%s %s\n", "Job.Schedule.", "StartDate:", date_text(c.start_date).c_str());
  if (c.last_date != 0)
    out("    %s%s %s\n", "Job.Schedule.", "LastDate:", date_text(c.last_date).c_str());
  // An unset first start time has no form the reader takes back; its absence reads as unset.
  if (c.first_start_time != SCHED_TIME_NOT_SET)
    out("    %s%s %s\n", "Job.Schedule.",
        "FirstStartTime:", time_of_day(c.first_start_time).c_str());
  // The last start time is printed just when there is a restart frequency. A frequency of 1800
  // prints 00:30:00 and then the last start time; with 0 neither line appears, even if
  // last_start_time is set.
  if (c.restart_frequency != 0) {
    out("    %s%s %s\n", "Job.Schedule.",
        "StartTimeRestartFrequency:", time_of_day(c.restart_frequency).c_str());
    out("    %s%s %s\n", "Job.Schedule.", "LastStartTime:", time_of_day(c.last_start_time).c_str());
  }
}

const char *vocabulary_name(const strutl_flag_item_t *table, int count, int32_t value) {
  // A value outside the table gets the last entry, so that entry must be the catch-all and count
  // must be the table's true length. With the seven ordinals, 2 gives "Second" and 9 gives
  // "<unrecognized>".
  if (value < 0 || value >= count) return table[count - 1].name;
  return table[value].name;
}

void schedule_lines(sched_handle_t *h, const sched_schedule_t &s) {
  // The kind says which member of the union s.u holds the data, so no member may be read before it
  // is known.
  switch (s.kind) {
    case SCHED_KIND_MONTHLY: {
      const sched_monthly_sched_t &m = s.u.monthly;
      out("    %s %u\n", "Job.Schedule.Monthly.Frequency:", static_cast<unsigned>(m.frequency));
      if (m.day_kind == SCHED_MDS_DAY_NUMBER) {
        out("    %s %u\n", "Job.Schedule.Monthly.Day:", static_cast<unsigned>(m.day_number));
      } else if (m.day_kind == SCHED_MDS_DAY_ORDINAL) {
        out("    %s %s %s\n", "Job.Schedule.Monthly.Day:",
            vocabulary_name(sched_mds_ordinal_names, 7, m.ord_kind.ordinal),
            vocabulary_name(sched_mds_kind_names, 12, m.ord_kind.kind));
      } else {
        // An unknown day kind ends the schedule here, without the start and last date lines that
        // the other two day kinds go on to print.
        out("Invalid day kind specification \"%d\".\n", m.day_kind);
        return;
      }
      sched_utl_print_common_lines(m.common);
      return;
    }
    case SCHED_KIND_WEEKLY:
      out("    %s %u\n",
          "Job.Schedule.Weekly.Frequency:", static_cast<unsigned>(s.u.weekly.frequency));
      // The days are a bit mask, not a number to index with: 0x5 is the Mon bit 0x1 together with
      // the Wed bit 0x4.
      out("    %s %s\n", "Job.Schedule.Weekly.Days:",
          strutl_flags_to_str(s.u.weekly.days, ",", sched_dow_mask_names, 7));
      sched_utl_print_common_lines(s.u.weekly.common);
      return;
    case SCHED_KIND_DAILY:
      out("    %s %u\n",
          "Job.Schedule.Daily.Frequency:", static_cast<unsigned>(s.u.daily.frequency));
      sched_utl_print_common_lines(s.u.daily.common);
      return;
    case SCHED_KIND_SEQUENTIAL: {
      char id[SCHED_ID_STR_SIZE];
      // The id goes out as a comment line, and the job's name follows as the line to be read back.
      // If the job cannot be looked up, the comment line is all that is printed.
      out("    # %s %s\n",
          "Job.Schedule.Sequential.FollowsJob:", sched_job_id_to_str(h, s.u.follows_job_id, id));
      sched_job_h_t job = nullptr;
      if (sched_job_lookup_by_id(h, s.u.follows_job_id, &job) == 0) {
        sched_job_properties_t props{};
        if (sched_job_get_properties(h, job, &props) == 0)
          out("    %s \"%s\"\n",
              "Job.Schedule.Sequential.FollowsJob:", sched_utl_print_nz(props.rw.name));
        // The release runs even when fetching the properties failed. That is why props starts out
        // zeroed: fields that were not filled hold null and not garbage.
        sched_free_job_properties(h, &props);
      }
      if (job != nullptr) sched_job_free_handle(h, &job);
      return;
    }
    default:
      out("Illegal schedule kind specification \"%d\".\n", s.kind);
      return;
  }
}

// Free text as it is, with a line end added when it lacks one.
void free_text(const char *s) {
  sched_utl_print_text(s);
  // Empty text also counts as lacking a line end. Without the added one, the closing keyword would
  // land on the text's last line and not on a line of its own.
  const size_t n = strlen(s);
  if (n == 0 || s[n - 1] != '\n') newline();
}

void completion_lines(bool last, const sched_job_completion_info_t &c) {
  // A zero start time means there is no run to report, so nothing is printed, not even the process
  // id.
  if (c.started == 0) return;
  const char *prefix = last ? "Job.LastCompletionInfo." : "RunningJob.CompletionInfo.";
  const std::string p = prefix;
  out("    %s %s\n", (p + "ProcessId:").c_str(), sched_utl_print_nz(c.pid));
  out("    %s %s\n", (p + "Started:").c_str(),
      sched_utl_print_nz(date_fmt_token_date_time(c.started)));
  // A run without an end time has no exit status or messages to show yet, so the record stops
  // after its start line.
  if (c.ended == 0) return;
  out("    %s %s\n", (p + "Ended:").c_str(), sched_utl_print_nz(date_fmt_token_date_time(c.ended)));
  out("    %s 0x%x\n", (p + "ExitStatus:").c_str(), c.exit_status);
  if (c.messages != nullptr && c.messages[0] != '\0') {
    out("    %s\n", (p + "Messages.Begin:").c_str());
    free_text(c.messages);
    out("    %s\n", (p + "Messages.End:").c_str());
  }
}

bool has_blank(const char *s) { return s != nullptr && strpbrk(s, " \t") != nullptr; }

}  // namespace

extern "C" {

const char *sched_utl_www_to_str(const sched_www_t *www) {
  // One buffer serves the whole process and is overwritten by the next call. A result must be
  // printed or copied before another is asked for, which is why the created and last modified
  // lines are two separate prints.
  static char *buffer = nullptr;
  if (buffer == nullptr) {
    buffer = static_cast<char *>(malloc(kWwwSize));
    if (buffer == nullptr) {
      sched::trace_malloc_failure(__FILE__, __LINE__);
      return "<no memory>";
    }
  }
  snprintf(buffer, kWwwSize, "%s by %s@%s", sched_utl_print_nz(date_fmt_token_date_time(www->time)),
           sched_utl_print_nz(www->user), sched_utl_print_nz(www->host));
  return buffer;
}

const char *sched_utl_next_run_time_to_str(int64_t time) {
  static std::string unknown, completed;
  // The two marker values must be tested before the time is formatted, since neither is a moment
  // that could be shown as a date.
  if (time == SCHED_NEXT_RUN_UNKNOWN)
    return kept_text(sched::SCHED_MSG_NOT_YET_KNOWN, "<not yet known>", &unknown);
  if (time == SCHED_NEXT_RUN_COMPLETED)
    return kept_text(sched::SCHED_MSG_SCHEDULE_COMPLETED, "<schedule completed>", &completed);
  return sched_utl_print_nz(date_fmt_token_date_time(time));
}

int sched_utl_print_completion_info(sched_handle_t *, int last,
                                    const sched_job_completion_info_t *info) {
  completion_lines(last != 0, *info);
  return 0;
}

int sched_utl_print_task_properties(const sched_task_t *task) {
  out("%s\n", "Task.Begin");
  out("    %s %u\n", "Task.Id:", task->id);
  out("    %s \"%s\"\n", "Task.Name:", sched_utl_print_nz(task->name));
  out("    %s \"%s\"\n", "Task.Pathname:", sched_utl_print_nz(task->pathname));
  if (task->ui_info != nullptr && task->ui_info[0] != '\0')
    out("    %s \"%s\"\n", "Task.UIInfo:", task->ui_info);
  // The credentials line is left out for a task with no user of its own to run as.
  if (task->run_as.uid != SCHED_NO_RUN_AS_USER) {
    char creds[CREDUTL_CREDENTIALS_STR_SIZE];
    out("    %s %s\n", "Task.RunAsCredentials:", credutl_credentials_to_str(&task->run_as, creds));
  }
  out("%s\n", "Task.End");
  return 0;
}

// Prints the whole record from Job.Begin to Job.End even when the arguments cannot be written. The
// failure is kept in status and returned at the end, so a caller must check the result and not
// judge by the output.
int sched_utl_print_job_props(sched_handle_t *h, const sched_job_properties_t *props) {
  const sched_job_rw_properties_t &rw = props->rw;
  const sched_job_ro_properties_t &ro = props->ro;
  int status = 0;
  char id[SCHED_ID_STR_SIZE];
  out("%s\n", "Job.Begin");
  out("    # %s %s\n", "Job.Id:", sched_job_id_to_str(h, ro.job_id, id));
  // The name is quoted just when it holds a space or a tab: nightly stays bare, while nightly
  // build is put in quotes.
  out(has_blank(rw.name) ? "    %s \"%s\"\n" : "    %s %s\n",
      "Job.Name:", sched_utl_print_nz(rw.name));
  if (rw.description != nullptr && rw.description[0] != '\0') {
    out("    %s\n", "Job.Description.Begin:");
    free_text(rw.description);
    out("    %s\n", "Job.Description.End:");
  }
  schedule_lines(h, rw.schedule);
  out("    %s %s\n", "Job.DeleteWhenCompleted:", rw.delete_when_completed ? "TRUE" : "FALSE");
  if (rw.max_run_time != 0) out("Job.RunControl.MaxRunTime: %d sec\n", rw.max_run_time);
  // The id buffer from the Job.Id line is used again here, which works because that line has
  // already been printed.
  out("    # %s %s\n", "Job.Task:", sched_task_id_to_str(h, rw.task_id, id));
  char task_name[kTaskNameSize];
  task_name[0] = '\0';
  if (sched_task_id_to_name(h, rw.task_id, sizeof task_name, task_name) == 0)
    out("    %s \"%s\"\n", "Job.Task:", task_name);

  // The area holds the joined argument string. The guard releases it at the end of the block, so
  // the string has to be printed inside that block.
  stg_area_t area = stg_create_area(0);
  if (area == nullptr) {
    sched::trace_malloc_failure(__FILE__, __LINE__);
    status = TBS_ST_ENOMEM;
  } else {
    ks::AreaGuard guard(area);
    char *joined = nullptr;
    char empty[] = "";
    // With no arguments the join is skipped and an empty string stands in, so the Job.Args line
    // still appears, with nothing after it.
    const int rc = rw.arg_count == 0 ? (joined = empty, 0)
                                     : clp_argv_to_string(static_cast<int>(rw.arg_count), rw.args,
                                                          area, '^', &joined);
    if (rc != 0 || joined == nullptr) {
      imsg_print(IMSG_KIND_ERROR, sched::table(), sched::SCHED_MSG_UNABLE_TO_GENERATE_THE_PROPERTY,
                 "Job.Args:");
      imsg_print(IMSG_KIND_ERROR, sched::table(), sched::SCHED_MSG_THE_PROBLEM_ARGS_ARE_N);
      // As the arguments could not be joined into one line, they are listed one by one with their
      // index, to show which of them caused the trouble.
      for (uint32_t i = 0; i < rw.arg_count; ++i)
        imsg_print(IMSG_KIND_OK, sched::table(), sched::SCHED_MSG_ARG_N, static_cast<int>(i),
                   sched_utl_print_nz(rw.args[i]));
      status = TBS_ST_ERROR;
    } else {
      out("    %s %s\n", "Job.Args:", joined);
    }
  }

  for (uint32_t i = 0; i < rw.notify_count; ++i) {
    const sched_notify_info_t &n = rw.notify[i];
    out("    %s %s\n", "Job.NotifyInfo.OnEvents:",
        strutl_flags_to_str(n.events, ",", sched_notify_event_names, 7));
    out("    %s %s\n", "Job.NotifyInfo.Using:",
        strutl_flags_to_str(n.delivery, ",", sched_notify_delivery_names, 2));
    out("    %s ", "Job.NotifyInfo.Recipients:");
    // The first recipient is printed bare and later ones with a comma in front, so three come out
    // as a,b,c. With no recipients the line holds just its keyword.
    for (int32_t r = 0; r < n.recipient_count; ++r) {
      if (r == 0)
        sched_utl_print_text(sched_utl_print_nz(n.recipients[r]));
      else
        out(",%s", sched_utl_print_nz(n.recipients[r]));
    }
    newline();
  }
  out("    %s %s\n", "Job.Created:", sched_utl_www_to_str(&ro.created));
  out("    %s %s\n", "Job.LastModified:", sched_utl_www_to_str(&ro.last_modified));
  if (ro.predefined) out("    %s %s\n", "Job.Predefined:", "TRUE");
  if (ro.running_status.started != 0) {
    out("    %s %s\n", "Job.RunningStatus.ProcessId:", sched_utl_print_nz(ro.running_status.pid));
    out("    %s %s\n", "Job.RunningStatus.Started:",
        sched_utl_print_nz(date_fmt_token_date_time(ro.running_status.started)));
  }
  // A sequential job with a zero next run time gets no line, as it starts after another job and
  // not at a set time. Jobs of other kinds get the line whatever the value.
  if (ro.next_run_time != 0 || rw.schedule.kind != SCHED_KIND_SEQUENTIAL)
    out("    %s %s\n", "Job.NextRunTime:", sched_utl_next_run_time_to_str(ro.next_run_time));
  completion_lines(true, ro.last_completion);
  out("%s\n", "Job.End");
  return status;
}

}  // extern "C"
