// Job utilities: validation of a job's client-settable properties, the predefined-name check,
// equality, flag names and values, and running a task now through a temporary job.
#include "brokd/sched_utl.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "brokd/sched.h"
#include "ks/date.h"
#include "ks/strutl.h"
#include "sched_msgs.h"
#include "sched_priv.h"
#include "tbs/tbs_status.h"

namespace {

using namespace sched;

// Counts failed reads in a row: follow() resets its counter on each good read, so the third
// consecutive failure is the one that ends the wait.
constexpr int kReadFailuresAllowed = 3;

// Maps null to an empty string, because strcmp and a %s format must not be given a null pointer.
const char *nz(const char *s) { return s != nullptr ? s : ""; }

// Formats a count of seconds as hh:mm:ss: 3725 gives 01:02:05. The hours are not reduced modulo a
// day, so 86400 gives 24:00:00 rather than 00:00:00.
std::string hms(uint32_t v) {
  char b[32];
  snprintf(b, sizeof b, "%02d:%02d:%02d", static_cast<int>(v / 3600), static_cast<int>(v / 60 % 60),
           static_cast<int>(v % 60));
  return b;
}

// Records the first problem: its bit, its message unless quiet.
struct SchedUtlCheck {
  // Silences printing only; the problem bit and the return code are the same either way.
  bool quiet;
  uint32_t *problems;
  // Assigns the bit instead of or-ing it in, so *problems holds one bit. Callers return this
  // result at once, which is what makes the first problem the one reported.
  template <typename... A>
  int fail(uint32_t bit, int index, A... args) {
    *problems = bit;
    if (!quiet) imsg_print(IMSG_KIND_ERROR, table(), index, args...);
    return TBS_ST_EINVAL;
  }
  // For a lookup that itself failed: it prints but leaves *problems alone, so the caller sees a
  // nonzero status with no problem bit and can tell it from a bad property.
  template <typename... A>
  void say(int index, A... args) {
    if (!quiet) imsg_print(IMSG_KIND_ERROR, table(), index, args...);
  }
};

// Checks the fields shared by the monthly, weekly and daily schedules. Returns 0, or the result of
// the first failed check.
int check_common(SchedUtlCheck &c, const sched_common_sched_t &s) {
  // A last date of 0 means no end date and skips the test. A last date equal to the start date is
  // accepted.
  if (s.last_date != 0 && s.last_date < s.start_date)
    return c.fail(SCHED_PROB_LAST_DATE, SCHED_MSG_INVALID_LAST_DATE_SPECIFICATION_N,
                  nz(date_fmt_token_date(s.last_date)));
  // The day length itself passes, since only larger values fail. The not-set marker is exempted by
  // name, so it is never reported as out of range.
  if (s.first_start_time > SCHED_SECONDS_PER_DAY && s.first_start_time != SCHED_TIME_NOT_SET)
    return c.fail(SCHED_PROB_FIRST_START_TIME, SCHED_MSG_INVALID_FIRST_START_TIME_SPECIFICATION,
                  s.first_start_time);
  if (s.last_start_time > SCHED_SECONDS_PER_DAY)
    return c.fail(SCHED_PROB_LAST_START_TIME, SCHED_MSG_INVALID_LAST_START_TIME_SPECIFICATION,
                  s.last_start_time);
  if (s.restart_frequency > SCHED_SECONDS_PER_DAY)
    return c.fail(SCHED_PROB_RESTART_FREQUENCY, SCHED_MSG_INVALID_RESTART_FREQUENCY_SPECIFICATION_N,
                  s.restart_frequency);
  // Compared only when a first start time is set; otherwise the last start time has nothing to be
  // measured against. With first 36000 and last 32400 the message shows 10:00:00 and 09:00:00.
  // Equal times pass.
  if (s.first_start_time != SCHED_TIME_NOT_SET && s.last_start_time < s.first_start_time) {
    const std::string first = hms(s.first_start_time), last = hms(s.last_start_time);
    // Shares its bit with the daily frequency check, so the message, not the bit, tells the two
    // apart.
    return c.fail(SCHED_PROB_DAILY_FREQUENCY, SCHED_MSG_FIRST_START_TIME_MUST_BE, first.c_str(),
                  last.c_str());
  }
  return 0;
}

// The kind selects which member of the union may be read, so each case touches its own member
// alone. The handle is used only for a sequential schedule, and then only when server is true.
int check_schedule(SchedUtlCheck &c, sched_handle_t *h, const sched_schedule_t &s, bool server) {
  switch (s.kind) {
    case SCHED_KIND_MONTHLY: {
      const sched_monthly_sched_t &m = s.u.monthly;
      if (int rc = check_common(c, m.common)) return rc;
      if (m.frequency < 1)
        return c.fail(SCHED_PROB_MONTHLY_FREQUENCY,
                      SCHED_MSG_INVALID_MONTHLY_FREQUENCY_SPECIFICATION_N, m.frequency);
      // The day kind decides which of day_number and ord_kind counts; the other one is not looked
      // at.
      if (m.day_kind == SCHED_MDS_DAY_NUMBER) {
        if (m.day_number < 1 || m.day_number > 31)
          return c.fail(SCHED_PROB_MONTHLY_DAY, SCHED_MSG_INVALID_DAY_NUMBER_IN_MONTH,
                        m.day_number);
      } else if (m.day_kind == SCHED_MDS_DAY_ORDINAL) {
        // Ordinals and kinds start at 1 here, so the 0 that a lookup returns for the first entry
        // of a name table is refused.
        if (m.ord_kind.ordinal < 1 || m.ord_kind.ordinal > SCHED_MDS_ORDINAL_LAST)
          return c.fail(SCHED_PROB_ORDINAL, SCHED_MSG_INVALID_DAY_OF_WEEK_ORDINAL,
                        m.ord_kind.ordinal);
        if (m.ord_kind.kind < 1 || m.ord_kind.kind > SCHED_MDS_KIND_DAY)
          return c.fail(SCHED_PROB_WEEKDAY_KIND, SCHED_MSG_INVALID_DAY_OF_WEEK_KIND,
                        m.ord_kind.kind);
      } else {
        return c.fail(SCHED_PROB_DAY_KIND, SCHED_MSG_INVALID_DAY_KIND_SPECIFICATION_N, m.day_kind);
      }
      return 0;
    }
    case SCHED_KIND_WEEKLY: {
      const sched_weekly_sched_t &w = s.u.weekly;
      if (int rc = check_common(c, w.common)) return rc;
      if (w.frequency < 1)
        return c.fail(SCHED_PROB_WEEKLY_FREQUENCY,
                      SCHED_MSG_INVALID_WEEKLY_FREQUENCY_SPECIFICATION_N, w.frequency);
      // At least one day is needed, and a bit outside the seven-day mask fails even when valid
      // days are set beside it.
      if (w.days == 0 || (w.days & ~SCHED_DOW_ALL) != 0)
        return c.fail(SCHED_PROB_WEEKLY_DAYS, SCHED_MSG_INVALID_DAY_OF_WEEK_SET,
                      static_cast<int>(w.days));
      return 0;
    }
    case SCHED_KIND_DAILY: {
      const sched_daily_sched_t &d = s.u.daily;
      if (int rc = check_common(c, d.common)) return rc;
      if (d.frequency < 1)
        return c.fail(SCHED_PROB_DAILY_FREQUENCY, SCHED_MSG_INVALID_DAILY_FREQUENCY_SPECIFICATION_N,
                      d.frequency);
      return 0;
    }
    case SCHED_KIND_SEQUENTIAL: {
      // Whether the followed job exists can only be learned from the scheduler, so without server
      // checks any id passes.
      if (!server) return 0;
      sched_job_h_t job = nullptr;
      const int rc = sched_job_lookup_by_id(h, s.u.follows_job_id, &job);
      // Only the status matters, so the handle is given back before the status is examined and no
      // return below can leak it.
      if (job != nullptr) sched_job_free_handle(h, &job);
      // Not found means the schedule is wrong and sets a problem bit; any other error means the
      // question went unanswered, so it is printed and its own status is returned.
      if (rc == TBS_ST_NOT_FOUND)
        return c.fail(SCHED_PROB_FOLLOWED_JOB, SCHED_MSG_JOB_TO_FOLLOW_DOESN_T, s.u.follows_job_id);
      if (rc != 0)
        c.say(SCHED_MSG_UNABLE_TO_LOOKUP_FOLLOWED_JOB, s.u.follows_job_id, tbs_strerror(rc));
      return rc;
    }
    default:
      return c.fail(SCHED_PROB_SCHEDULE_KIND, SCHED_MSG_ILLEGAL_SCHEDULE_KIND_SPECIFICATION_N,
                    s.kind);
  }
}

// Null and empty count as the same text; otherwise the comparison is exact, including case.
bool same_text(const char *a, const char *b) { return strcmp(nz(a), nz(b)) == 0; }

bool same_common(const sched_common_sched_t &a, const sched_common_sched_t &b) {
  return a.start_date == b.start_date && a.last_date == b.last_date &&
         a.first_start_time == b.first_start_time && a.last_start_time == b.last_start_time &&
         a.restart_frequency == b.restart_frequency;
}

// Compares only the fields that the kind gives meaning to, so leftovers in unused fields do not
// make two schedules differ. An unknown kind, or an unknown monthly day kind, is unequal even to
// itself.
bool same_schedule(const sched_schedule_t &a, const sched_schedule_t &b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case SCHED_KIND_MONTHLY: {
      const sched_monthly_sched_t &x = a.u.monthly, &y = b.u.monthly;
      if (!same_common(x.common, y.common) || x.frequency != y.frequency ||
          x.day_kind != y.day_kind)
        return false;
      if (x.day_kind == SCHED_MDS_DAY_NUMBER) return x.day_number == y.day_number;
      if (x.day_kind == SCHED_MDS_DAY_ORDINAL)
        return x.ord_kind.ordinal == y.ord_kind.ordinal && x.ord_kind.kind == y.ord_kind.kind;
      return false;
    }
    case SCHED_KIND_WEEKLY:
      return same_common(a.u.weekly.common, b.u.weekly.common) &&
             a.u.weekly.frequency == b.u.weekly.frequency && a.u.weekly.days == b.u.weekly.days;
    case SCHED_KIND_DAILY:
      return same_common(a.u.daily.common, b.u.daily.common) &&
             a.u.daily.frequency == b.u.daily.frequency;
    case SCHED_KIND_SEQUENTIAL:
      return a.u.follows_job_id == b.u.follows_job_id;
    default:
      return false;
  }
}

// The counts must match before the loop, since it indexes both recipient lists with one bound.
// Order matters: the same recipients in another order compare as different.
bool same_notify(const sched_notify_info_t &a, const sched_notify_info_t &b) {
  if (a.events != b.events || a.delivery != b.delivery || a.recipient_count != b.recipient_count)
    return false;
  for (int32_t i = 0; i < a.recipient_count; ++i)
    if (!same_text(a.recipients[i], b.recipients[i])) return false;
  return true;
}

// Returns the position of the matching name, so a match on the third entry gives 2, or count when
// nothing matches. Callers therefore pass their "unrecognized" value as count, and that value must
// equal the number of names in the table.
sched_mds_ordinal_t sched_utl_index_of(const char *text, const strutl_flag_item_t *names,
                                       int count) {
  for (int i = 0; i < count; ++i)
    if (strutl_stricoll(text, names[i].name) == 0) return i;
  return count;
}

// Prints literal text: the format goes where other calls pass table(), with -1 in place of a
// message index.
template <typename... A>
void progress(imsg_kind_t kind, const char *format, A... args) {
  imsg_print(kind, format, -1, args...);
}

// Polls the job once a second until its last completion has an end time.  0 with *failed set
// by the outcome, or the status of the last of too many failed reads.
int follow(sched_handle_t *h, sched_job_h_t job, const char *host, const char *job_name,
           bool *failed) {
  // These two flags choose between a full message and a dot: a message when the state is first
  // seen or changes from waiting to running, a dot while it stays the same.
  bool first = true;
  bool saw_not_started = false;
  int failures = 0;
  for (;;) {
    sleep(1);
    // Zeroed on each pass, so a failed read that fills in nothing shows neither an end nor a start
    // time and the pass counts as still waiting.
    sched_job_properties_t props{};
    const int rc = sched_job_get_properties(h, job, &props);
    if (rc != 0) {
      imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_UNABLE_TO_GET_PROPERTIES_FOR, host,
                 tbs_strerror(rc));
      if (++failures >= kReadFailuresAllowed) {
        imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_TOO_MANY_FAILURES_TRYING_TO, host);
        sched_free_job_properties(h, &props);
        return rc;
      }
    } else {
      failures = 0;
    }
    const sched_job_completion_info_t &done = props.ro.last_completion;
    // Tested before the running status, so a finished job ends the loop whatever that status says.
    if (done.ended != 0) {
      // The job started and ended between two polls, so the running message has not been printed
      // since the wait and is given now.
      if (saw_not_started)
        imsg_print(IMSG_KIND_OK, table(), SCHED_MSG_JOB_IS_RUNNING_ON_HOST, host);
      const bool messages = done.messages != nullptr && done.messages[0] != '\0';
      // Success needs both exit status 0 and no output: a job that exits with 0 but left messages
      // is reported as failed.
      if (done.exit_status == 0 && !messages) {
        progress(IMSG_KIND_OK, ".\n");
        imsg_print(IMSG_KIND_OK, table(), SCHED_MSG_JOB_COMPLETED_SUCCESSFULLY_ON_HOST, host);
        *failed = false;
      } else {
        imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_JOB_ON_HOST_FAILED_WITH, job_name, host,
                   static_cast<int>(done.exit_status));
        if (messages) imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_JOB_OUTPUT_N, done.messages);
        *failed = true;
      }
      // Freed only here because done, and the messages printed above, point into props.
      sched_free_job_properties(h, &props);
      return 0;
    }
    if (props.ro.running_status.started != 0) {
      if (first || saw_not_started)
        imsg_print(IMSG_KIND_OK, table(), SCHED_MSG_JOB_IS_RUNNING_ON_HOST, host);
      else
        progress(IMSG_KIND_OUT, ".");
      saw_not_started = false;
    } else {
      if (first)
        imsg_print(IMSG_KIND_OK, table(), SCHED_MSG_WAITING_FOR_JOB_TO_START, host);
      else
        progress(IMSG_KIND_OUT, ".");
      saw_not_started = true;
    }
    sched_free_job_properties(h, &props);
    first = false;
  }
}

}  // namespace

extern "C" {

// Checks name, schedule, task and notifications in that order and stops at the first failure. With
// server_checks at 0 the handle is not used, so only the values themselves are checked. A nonzero
// return with *problems still 0 means a lookup failed.
int sched_utl_validate_job_rw_properties(sched_handle_t *h, sched_job_id_t job_id,
                                         const sched_job_rw_properties_t *p, int server_checks,
                                         int quiet, uint32_t *problems) {
  *problems = 0;
  SchedUtlCheck c{quiet != 0, problems};
  const bool server = server_checks != 0;
  if (p->name == nullptr || p->name[0] == '\0')
    return c.fail(SCHED_PROB_NAME_EMPTY, SCHED_MSG_JOB_NAME_MUST_NOT_BE);
  if (server) {
    sched_job_h_t job = nullptr;
    const int rc = sched_job_lookup_by_name(h, p->name, &job);
    if (rc == 0) {
      sched_job_id_t other = 0;
      sched_job_get_id(h, job, &other);
      sched_job_free_handle(h, &job);
      // A job being edited finds itself under its own name, which is no clash. For a new job the
      // caller passes id 0, so a job found with any other id is a duplicate.
      if (other != job_id) {
        char id[SCHED_ID_STR_SIZE];
        return c.fail(SCHED_PROB_NAME_DUPLICATE, SCHED_MSG_JOB_NAME_MUST_BE_UNIQUE, p->name,
                      sched_job_id_to_str(h, other, id));
      }
    } else {
      if (job != nullptr) sched_job_free_handle(h, &job);
      // Not found is the good outcome here, as the name is free; any other error leaves uniqueness
      // unknown and ends the validation.
      if (rc != TBS_ST_NOT_FOUND) {
        c.say(SCHED_MSG_UNABLE_TO_LOOKUP_JOB_N, p->name, tbs_strerror(rc));
        return rc;
      }
    }
  }
  if (int rc = check_schedule(c, h, p->schedule, server)) return rc;
  char task[SCHED_ID_STR_SIZE];
  if (p->task_id == 0) return c.fail(SCHED_PROB_TASK, SCHED_MSG_NIL_TASK_ID_N);
  if (server) {
    int32_t exists = 0;
    const int rc = sched_task_exists(h, p->task_id, &exists);
    // A failed call and a task that does not exist are kept apart: the first returns the call's
    // status, the second sets the task bit and returns TBS_ST_EINVAL.
    if (rc != 0) {
      c.say(SCHED_MSG_UNABLE_TO_LOOKUP_TASK_N, sched_task_id_to_str(h, p->task_id, task),
            tbs_strerror(rc));
      return rc;
    }
    if (!exists)
      return c.fail(SCHED_PROB_TASK, SCHED_MSG_UNABLE_TO_LOOKUP_TASK_N_2,
                    sched_task_id_to_str(h, p->task_id, task), tbs_strerror(TBS_ST_EINVAL));
  }
  for (uint32_t i = 0; i < p->notify_count; ++i) {
    const sched_notify_info_t &n = p->notify[i];
    // The mask must have at least one event and lie below the limit, so the limit itself is
    // refused.
    if (n.events == 0 || n.events >= SCHED_NOTIFY_EVENTS_LIMIT)
      return c.fail(SCHED_PROB_NOTIFY_EVENTS, SCHED_MSG_ILLEGAL_NOTIFY_EVENT_MASK_SPECIFICATION,
                    static_cast<int>(n.events));
    // An exact match, not a bit test: email combined with another delivery bit is refused.
    if (n.delivery != SCHED_NOTIFY_DELIVERY_EMAIL)
      return c.fail(SCHED_PROB_NOTIFY_DELIVERY,
                    SCHED_MSG_ILLEGAL_NOTIFY_DELIVERY_MASK_SPECIFICATION,
                    static_cast<int>(n.delivery));
  }
  return 0;
}

// Compares the names only; changes to other properties pass here and have to be checked by the
// caller elsewhere if they matter.
int sched_utl_validate_predef_job_rw_properties(sched_handle_t *,
                                                const sched_job_rw_properties_t *props,
                                                const sched_job_rw_properties_t *current, int quiet,
                                                uint32_t *problems) {
  *problems = 0;
  if (same_text(props->name, current->name)) return 0;
  SchedUtlCheck c{quiet != 0, problems};
  return c.fail(SCHED_PROB_PREDEFINED_NAME, SCHED_MSG_NOT_ALLOWED_TO_CHANGE_VARIOUS);
}

// The answer goes to *equal and the return value is always 0. The handle is not used.
int sched_utl_equal_job_rw_properties(sched_handle_t *, const sched_job_rw_properties_t *a,
                                      const sched_job_rw_properties_t *b, int *equal) {
  bool same = same_text(a->name, b->name) && same_text(a->description, b->description) &&
              same_schedule(a->schedule, b->schedule) && a->task_id == b->task_id &&
              a->arg_count == b->arg_count && a->max_run_time == b->max_run_time &&
              a->delete_when_completed == b->delete_when_completed &&
              a->notify_count == b->notify_count;
  // The counts were compared above, so when same is still true, one index is within both lists.
  // Testing same first also keeps the loop from running when they differ.
  for (uint32_t i = 0; same && i < a->arg_count; ++i) same = same_text(a->args[i], b->args[i]);
  for (uint32_t i = 0; same && i < a->notify_count; ++i)
    same = same_notify(a->notify[i], b->notify[i]);
  *equal = same ? 1 : 0;
  return 0;
}

const char *sched_utl_notify_event_mask_to_str(uint32_t mask) {
  return strutl_flags_to_str(mask, ",", sched_notify_event_names, 7);
}

// The bad token pointer is needed for the call but not handed on, so callers get just the mask.
// The two mask parsers below work the same way.
uint32_t sched_utl_notify_event_mask_from_str(const char *text) {
  const char *bad = nullptr;
  return strutl_flags_from_str(text, 0, ",", sched_notify_event_names, 7, &bad);
}

uint32_t sched_utl_notify_delivery_mask_from_str(const char *text) {
  const char *bad = nullptr;
  return strutl_flags_from_str(text, 0, ",", sched_notify_delivery_names, 2, &bad);
}

uint32_t sched_utl_dow_mask_from_str(const char *text) {
  const char *bad = nullptr;
  return strutl_flags_from_str(text, 0, ",", sched_dow_mask_names, 7, &bad);
}

// Text that matches no name yields SCHED_MDS_ORDINAL_UNRECOGNIZED, because that value doubles as
// the table length. The kind parser below relies on the same arrangement.
sched_mds_ordinal_t sched_utl_mds_ordinal_from_str(const char *text) {
  return sched_utl_index_of(text, sched_mds_ordinal_names, SCHED_MDS_ORDINAL_UNRECOGNIZED);
}

sched_mds_kind_t sched_utl_mds_kind_from_str(const char *text) {
  return sched_utl_index_of(text, sched_mds_kind_names, SCHED_MDS_KIND_UNRECOGNIZED);
}

// Creates a temporary job for the task, waits for it to end, then deletes it. Blocks for as long
// as the job takes, at least one second. Each exit after the connection frees the scheduler handle
// last, since freeing the job handle needs it.
int sched_utl_run_job_now(const char *host, const char *task_name, const char *job_name,
                          char **argv, int argc) {
  const char *where = nz(host);
  sched_handle_t *h = nullptr;
  if (int rc = sched_get_handle(host, &h)) {
    imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_UNABLE_TO_CONNECT_TO_SCHEDULER, where);
    return rc;
  }
  sched_job_rw_properties_t props{};
  // The cast only fits the field's type. props borrows the name and the argument list from the
  // caller, so it must not be passed to a function that frees properties.
  props.name = const_cast<char *>(job_name);
  props.schedule.kind = SCHED_KIND_DAILY;
  props.schedule.u.daily.common = {SCHED_NOW, SCHED_NOW, SCHED_TIME_NOT_SET, 0, 0};
  props.schedule.u.daily.frequency = 1;
  // A negative count becomes 0 instead of wrapping to a huge unsigned value.
  props.arg_count = argc > 0 ? static_cast<uint32_t>(argc) : 0;
  props.args = argv;

  if (int rc = sched_task_name_to_id(h, task_name, &props.task_id)) {
    if (rc == TBS_ST_EACCES)
      imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_NO_ACCESS_ACL_RESTRICTS_YOU, where);
    else
      imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_UNABLE_TO_GET_ID_FOR, nz(task_name));
    sched_free_handle(&h);
    return rc;
  }
  sched_job_h_t job = nullptr;
  uint32_t problems = 0;
  if (int rc = sched_job_create(h, &props, &job, &problems)) {
    if (rc == TBS_ST_EACCES) {
      imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_NO_ACCESS_ACL_RESTRICT_YOU, where);
    } else if (rc == TBS_ST_EINVAL) {
      imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_UNEXPECTED_ERROR_UNABLE_TO_CREATE, where);
      // Run for its messages: with server checks on and quiet off it prints which property was
      // refused. Its result is dropped, so the caller still gets the status from the create call.
      sched_utl_validate_job_rw_properties(h, 0, &props, 1, 0, &problems);
    } else {
      imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_UNABLE_TO_RUN_JOB_ON, where, tbs_strerror(rc));
    }
    if (job != nullptr) sched_job_free_handle(h, &job);
    sched_free_handle(&h);
    return rc;
  }
  bool failed = false;
  // A nonzero return means the outcome could not be read, not that the job failed. The handles are
  // freed but the job is not deleted on this path.
  if (int rc = follow(h, job, where, nz(job_name), &failed)) {
    sched_job_free_handle(h, &job);
    sched_free_handle(&h);
    return rc;
  }
  // The delete call takes the address of job and may change it, so the original handle is kept
  // here to be freed afterwards.
  sched_job_h_t held = job;
  const int rc = sched_job_delete(h, &job, 1);
  // A failed delete is only reported; the return value depends on how the job itself ended.
  if (rc != 0)
    imsg_print(IMSG_KIND_ERROR, table(), SCHED_MSG_UNABLE_TO_DELETE_COMPLETED_JOB, where,
               tbs_strerror(rc));
  // Frees a handle the delete call put in place of the original. The comparison stops an unchanged
  // handle from being freed twice.
  if (job != held && job != nullptr) sched_job_free_handle(h, &job);
  sched_job_free_handle(h, &held);
  sched_free_handle(&h);
  // A failed job is a failure of the run, even though its temporary job is gone.
  return failed ? TBS_ST_ERROR : 0;
}

}  // extern "C"
