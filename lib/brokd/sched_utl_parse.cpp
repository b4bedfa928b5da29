// The job and task definition reader: a line reader with one line of pushback, a tag matcher,
// a dispatcher over tables of tag families, a block reader, the value kinds of the text form,
// and the per-file loops with their duplicate rules.
//
// Definition files are outside input: a refused file gives its messages and a failure, hands
// back nothing, and releases everything it read on the way (unwinding by a fault included:
// whatever is held across a call is owned by a guard).
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "brokd/sched.h"
#include "brokd/sched_utl.h"
#include "ks/clp.h"
#include "ks/credutl.h"
#include "ks/date.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "nt/unixemu.h"
#include "sched_msgs.h"
#include "sched_priv.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"

namespace {

using namespace sched;

constexpr int kCmsgUnableToOpen = 18;  // "Unable to open file \"%s\": %s.\n"
constexpr int kCmsgUnableToRead = 20;  // "Unable to read file \"%s\": %s.\n"
constexpr size_t kSchedUtlParseLineSize = 2000;
constexpr size_t kPathSize = 1024;
constexpr size_t kNameSize = 256;  // names and tags keep at most 255 bytes
constexpr size_t kDescriptionMax = 255;
constexpr uint32_t kExtraInfosFirst = 64;

struct SchedUtlParseReader;
using Handler = int (*)(SchedUtlParseReader &, const char *tag, const char *value);

// One row of a dispatch table. The family is compared as a prefix, ignoring case, so one row can
// cover a group of tags; "*" takes whatever line comes. A null handler accepts the line and drops
// its value.
struct SchedUtlParseEntry {
  const char *family;
  Handler handler;
};

// Owns the job being read. Unlike TaskRecord::reset there is no memset here, so reading on after a
// dropped job counts on sched_free_job_properties leaving the record empty: on_schedule, for one,
// refuses a job whose schedule kind is already set.
struct JobRecord {
  sched_job_properties_t p{};
  ~JobRecord() { sched_free_job_properties(nullptr, &p); }
  void reset() { sched_free_job_properties(nullptr, &p); }
};
struct TaskRecord {
  sched_task_t t{};
  ~TaskRecord() { reset(); }
  void reset() {
    xfree<xdr_sched_task_t>(&t);
    memset(static_cast<void *>(&t), 0, sizeof t);
  }
};

struct SchedUtlParseFileCloser {
  void operator()(FILE *f) const { fclose(f); }
};

// State of one file read, shared by the handlers. The value pointers handed to handlers point into
// line, so they go stale at the next read_line. pushed makes the next read_line give the same line
// again. task_name and follows_name hold references given by name; ids go straight into the job.
struct SchedUtlParseReader {
  sched_handle_t *handle = nullptr;
  char path[kPathSize] = {};
  std::unique_ptr<FILE, SchedUtlParseFileCloser> file;
  bool pushed = false;
  char line[kSchedUtlParseLineSize] = {};
  int line_no = 0;
  std::string task_name;     // at most 255 bytes; empty when none
  std::string follows_name;  // at most 255 bytes; empty when none
  JobRecord job;
  TaskRecord task;
  // The notification entry being assembled across its three lines.
  sched_notify_info_t notify{};
  // The entry belongs to the reader until on_notify moves it into the job, so a failure between
  // its three lines is cleaned up here.
  ~SchedUtlParseReader() { xfree<xdr_sched_notify_info_t>(&notify); }
};

void print(int index) { imsg_print(IMSG_KIND_ERROR, table(), index); }
template <typename... A>
void print(int index, A... args) {
  imsg_print(IMSG_KIND_ERROR, table(), index, args...);
}
// A syntax failure: message 108 with the line number, then the specific message.
template <typename... A>
int syntax(SchedUtlParseReader &r, int index, A... args) {
  print(SCHED_MSG_SYNTAX_ERROR_ON_LINE_N, r.line_no);
  print(index, args...);
  return TBS_ST_ERROR;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The line's first word (at most 255 bytes kept) and the rest of the line after the word.
const char *split(const char *line, char *tag) {
  // For "Job.Id: 42" the tag becomes "Job.Id:" and the returned rest is " 42" with its leading
  // blank, which is why the value readers skip blanks themselves.
  const char *p = line;
  while (*p != '\0' && blank(*p)) ++p;
  size_t n = 0;
  while (*p != '\0' && !blank(*p)) {
    // Past 255 bytes the word is still walked to its end but no longer stored, so the rest starts
    // after the whole word. The tag buffer must hold kNameSize bytes.
    if (n + 1 < kNameSize) tag[n++] = *p;
    ++p;
  }
  tag[n] = '\0';
  return p;
}

bool starts_with_nocase(const char *word, const char *family) {
  return strncasecmp(word, family, strlen(family)) == 0;
}

char *dup(const char *s) {
  char *d = strdup(s);
  if (d == nullptr) trace_malloc_failure(__FILE__, __LINE__);
  return d;
}

int replace_text(char **slot, const std::string &value) {
  // Copying before freeing leaves the old text in place when memory runs out. It also makes a
  // repeated line legal: the last Job.Name: of a job is the one kept.
  char *d = dup(value.c_str());
  if (d == nullptr) return TBS_ST_ENOMEM;
  free(*slot);
  *slot = d;
  return 0;
}

/* --- Lines --- */

int read_line(SchedUtlParseReader &r, bool skip, bool end_allowed) {
  // A pushed line is still in r.line and was counted when first read, so neither the text nor
  // line_no changes, and skip plays no part.
  if (r.pushed) {
    r.pushed = false;
    return 0;
  }
  for (;;) {
    if (fgets(r.line, static_cast<int>(kSchedUtlParseLineSize), r.file.get()) == nullptr) {
      // fgets gives null for a read error and for the end of the file; ferror tells them apart.
      // errno is saved before the message calls, which could change it.
      if (ferror(r.file.get())) {
        const int e = errno;
        imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCmsgUnableToRead, r.path,
                   imsg_strerror(e));
        return tbs_errno2status(e);
      }
      r.line[0] = '\0';
      // one_job and one_task rely on this status to tell a file that ends between definitions from
      // one that ends inside a definition, which gets the messages below.
      if (end_allowed) return TBS_ST_NOT_FOUND;
      print(SCHED_MSG_SYNTAX_ERROR_ON_LINE_N, r.line_no);
      print(SCHED_MSG_UNEXPECTED_EOF_N);
      return TBS_ST_ERROR;
    }
    size_t n = strlen(r.line);
    // The newline goes first, then a carriage return, so "Job.End\r\n" becomes "Job.End". A last
    // line without a newline passes unchanged.
    if (n > 0 && r.line[n - 1] == '\n') r.line[--n] = '\0';
    if (n > 0 && r.line[n - 1] == '\r') r.line[--n] = '\0';
    ++r.line_no;
    // Blank lines and # lines are passed over after line_no was raised, so messages still count
    // them. Description and completion message blocks read with skip off, because such lines are
    // content there.
    if (skip) {
      char tag[kNameSize];
      split(r.line, tag);
      if (tag[0] == '\0' || tag[0] == '#') continue;
    }
    return 0;
  }
}

// Gives the current line to the next read_line. There is room for one line, so it must be read
// again before another push; on_schedule and the kind handlers below it push and re-read the same
// line in turn.
int push_back(SchedUtlParseReader &r) {
  if (r.pushed) {
    tbs_log_int_error(kSubsystem, table(), SCHED_MSG_MULTILEVEL_UNGET_ISN_T_SUPPORTED, __FILE__,
                      __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  r.pushed = true;
  return 0;
}

// Tests the line already in r.line and reads nothing. On a match the handler's result is returned.
// On a mismatch a required tag is a syntax error, while an optional one is pushed back with a
// result of 0, which is why optional_line reports the outcome through taken.
int match(SchedUtlParseReader &r, const char *expected, bool required, Handler handler) {
  char tag[kNameSize];
  const char *value = split(r.line, tag);
  if (strcmp(expected, "*") == 0 || strcasecmp(tag, expected) == 0)
    return handler != nullptr ? handler(r, tag, value) : 0;
  if (required) return syntax(r, SCHED_MSG_EXPECTED_TAG_N, expected);
  return push_back(r);
}

int required_line(SchedUtlParseReader &r, const char *expected, Handler handler) {
  if (int rc = read_line(r, true, false)) return rc;
  return match(r, expected, true, handler);
}

// An optional line: *taken tells whether it was there.
int optional_line(SchedUtlParseReader &r, const char *expected, Handler handler, bool *taken) {
  // The end of the file is an error even here, since an optional line stands inside a definition
  // that still needs its end tag.
  if (int rc = read_line(r, true, false)) return rc;
  char tag[kNameSize];
  split(r.line, tag);
  *taken = strcasecmp(tag, expected) == 0;
  return match(r, expected, false, handler);
}

// Reads one line and runs the first row whose family fits, so a row whose family is a prefix of a
// later one would hide it. A line that fits no row is a syntax error.
int dispatch(SchedUtlParseReader &r, const SchedUtlParseEntry *entries, size_t count, bool skip) {
  if (int rc = read_line(r, skip, false)) return rc;
  char tag[kNameSize];
  const char *value = split(r.line, tag);
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(entries[i].family, "*") == 0 || starts_with_nocase(tag, entries[i].family))
      return entries[i].handler != nullptr ? entries[i].handler(r, tag, value) : 0;
  }
  return syntax(r, SCHED_MSG_EXPECTED_TAG_N, tag);
}

// Runs dispatch over lines until the end tag, which is compared as a prefix and consumed. The line
// examined is pushed back so that dispatch can read it again. A handler may read further lines,
// but must return with its last line consumed or with one unread line pushed back; the read at the
// foot of the loop then picks up the right line.
int block(SchedUtlParseReader &r, const char *end_tag, const SchedUtlParseEntry *entries,
          size_t count, bool skip) {
  if (int rc = read_line(r, skip, false)) return rc;
  for (;;) {
    char tag[kNameSize];
    split(r.line, tag);
    if (starts_with_nocase(tag, end_tag)) return 0;
    if (int rc = push_back(r)) return rc;
    if (int rc = dispatch(r, entries, count, skip)) return rc;
    if (int rc = read_line(r, skip, false)) return rc;
  }
}

/* --- Value kinds --- */

int text_value(SchedUtlParseReader &r, const char *value, std::string *out) {
  // Outer blanks go first, then one pair of quotes, so blanks just inside the quotes survive.
  // Without quotes the rest of the line is taken, inner blanks included. An empty value gives an
  // empty string, not a failure.
  const char *b = value;
  while (*b == ' ' || *b == '\t') ++b;
  const char *e = b + strlen(b);
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  if (e > b && *b == '"') {
    // The length test catches a lone quote, which would otherwise count as its own closing quote.
    if (e - b < 2 || e[-1] != '"') return syntax(r, SCHED_MSG_QUOTED_STRING_IS_MISSING_A);
    out->assign(b + 1, e - 1);
  } else {
    out->assign(b, e);
  }
  return 0;
}

// The prefix picks the base: 0x1F gives 31, 017 gives 15 and 17 gives 17. A lone 0 takes the octal
// branch and gives 0. The digit tests matter because strtoul would accept a sign; here "-1" fits
// no branch and is a syntax error.
int unsigned_value(SchedUtlParseReader &r, const char *value, uint32_t *out) {
  const char *p = value;
  while (*p == ' ' || *p == '\t') ++p;
  char *end = nullptr;
  unsigned long v = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2])))
    v = strtoul(p + 2, &end, 16);
  else if (p[0] == '0')
    v = strtoul(p, &end, 8);
  else if (isdigit(static_cast<unsigned char>(p[0])))
    v = strtoul(p, &end, 10);
  else
    return syntax(r, SCHED_MSG_ILLEGAL_UNSIGNED_INTEGER_VALUE_N);
  *out = static_cast<uint32_t>(v);
  return 0;
}

// Takes the first word, ignoring case, and accepts just TRUE and FALSE, so a 1 or 0 is refused.
int boolean_value(SchedUtlParseReader &r, const char *value, int32_t *out) {
  char word[kNameSize];
  split(value, word);
  if (word[0] == '\0') return syntax(r, SCHED_MSG_MISSING_BOOLEAN_SPECIFIER_N);
  if (strcasecmp(word, "TRUE") == 0)
    *out = 1;
  else if (strcasecmp(word, "FALSE") == 0)
    *out = 0;
  else
    return syntax(r, SCHED_MSG_ILLEGAL_BOOLEAN_SPECIFIER_N, word);
  return 0;
}

// The date is one word, so its text cannot contain a blank. Parsing into a local leaves *out
// untouched on a refusal.
int date_value(SchedUtlParseReader &r, const char *value, int64_t *out) {
  char word[kNameSize];
  split(value, word);
  if (word[0] == '\0') return syntax(r, SCHED_MSG_MISSING_DATE_SPECIFIER_N);
  int64_t t = 0;
  if (date_str_to_time(word, &t) != 0) return syntax(r, SCHED_MSG_ILLEGAL_DATE_SPECIFIER_N, word);
  *out = t;
  return 0;
}

// All three parts are required: 01:30:15 gives 1 * 3600 + 30 * 60 + 15 = 5415 seconds. The range
// tests come before the sum, which keeps the result within 0 to 86399.
int time_of_day_value(SchedUtlParseReader &r, const char *value, uint32_t *out) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  unsigned h = 0, m = 0, s = 0;
  if (sscanf(text.c_str(), "%u:%u:%u", &h, &m, &s) != 3 || h > 23 || m > 59 || s > 59)
    return syntax(r, SCHED_MSG_ILLEGAL_HOURS_MINUTES_SECONDS_SPECIFIER, text.c_str());
  *out = h * 3600 + m * 60 + s;
  return 0;
}

// An id when the text starts with an unsigned number, else a name cut to 255 bytes.
int id_or_name(SchedUtlParseReader &r, const char *value, uint32_t *id, std::string *name) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  // One output is written and the other left alone. on_task and on_follows take a nonzero id or a
  // nonempty name as the sign that the value was already given.
  if (sched_job_is_id_str(r.handle, text.c_str())) {
    unsigned v = 0;
    sscanf(text.c_str(), "%u", &v);
    *id = v;
  } else {
    *name = text.substr(0, kNameSize - 1);
  }
  return 0;
}

/* --- Job handlers --- */

sched_job_rw_properties_t &rw(SchedUtlParseReader &r) { return r.job.p.rw; }

int on_predefined(SchedUtlParseReader &r, const char *, const char *value) {
  return boolean_value(r, value, &r.job.p.ro.predefined);
}

// A job without this line keeps id 0, which read_jobs leaves out of its duplicate test by id.
int on_job_id(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  return sched_job_id_from_str(r.handle, text.c_str(), &r.job.p.ro.job_id);
}

int on_name(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  return replace_text(&rw(r).name, text);
}

// Uses the whole r.line instead of tag and value so that indentation and blank lines survive, and
// puts back the newline that read_line removed. That newline counts toward the limit: with 200
// bytes held, a line of 54 makes 255 and fits, while one of 55 is refused.
int on_description_line(SchedUtlParseReader &r, const char *, const char *) {
  const size_t have = rw(r).description != nullptr ? strlen(rw(r).description) : 0;
  const size_t add = strlen(r.line) + 1;
  if (have + add > kDescriptionMax)
    return syntax(r, SCHED_MSG_EXCEEDED_MAXIMUM_JOB_DESCRIPTION_SIZE,
                  static_cast<int>(kDescriptionMax + 1));
  std::string d = rw(r).description != nullptr ? rw(r).description : "";
  d += r.line;
  d += '\n';
  return replace_text(&rw(r).description, d);
}

const SchedUtlParseEntry kDescriptionLines[] = {{"*", on_description_line}};
const SchedUtlParseEntry kIgnoredLines[] = {{"*", nullptr}};

// The job table sends the whole Job.Description. family here, so the line in hand must first be
// checked to be the Begin line.
int on_description(SchedUtlParseReader &r, const char *, const char *) {
  if (int rc = match(r, "Job.Description.Begin:", true, nullptr)) return rc;
  return block(r, "Job.Description.End:", kDescriptionLines, 1, false);
}

// Reached with the kind already set to monthly, weekly or daily. Keep that order: the function
// called sees nothing but the schedule.
sched_common_sched_t &common(SchedUtlParseReader &r) {
  return *sched_utl_get_common_sched(&rw(r).schedule);
}

int on_start_date(SchedUtlParseReader &r, const char *, const char *value) {
  return date_value(r, value, &common(r).start_date);
}
int on_last_date(SchedUtlParseReader &r, const char *, const char *value) {
  char word[kNameSize];
  split(value, word);
  // The word StartDate copies the start date, which is in place by now because its line comes
  // earlier in kLines. Without a StartDate line the default is copied.
  if (strcasecmp(word, "StartDate") == 0) {
    common(r).last_date = common(r).start_date;
    return 0;
  }
  return date_value(r, value, &common(r).last_date);
}
int on_first_start(SchedUtlParseReader &r, const char *, const char *value) {
  return time_of_day_value(r, value, &common(r).first_start_time);
}
int on_restart(SchedUtlParseReader &r, const char *, const char *value) {
  return time_of_day_value(r, value, &common(r).restart_frequency);
}
int on_last_start(SchedUtlParseReader &r, const char *, const char *value) {
  if (int rc = time_of_day_value(r, value, &common(r).last_start_time)) return rc;
  // Midnight as the last start means the end of the day.
  if (common(r).last_start_time == 0) common(r).last_start_time = SCHED_DEFAULT_LAST_START_TIME;
  return 0;
}

// After the kind's own lines: the defaults, then each common line in its place or not at all.
int sched_utl_parse_common_lines(SchedUtlParseReader &r) {
  // The defaults must go in before the first optional line, or they would overwrite what a handler
  // stored. They are positional, so they depend on the field order of sched_common_sched_t.
  common(r) = {SCHED_NOW, 0, SCHED_TIME_NOT_SET, SCHED_DEFAULT_LAST_START_TIME, 0};
  static const struct {
    const char *tag;
    Handler handler;
  } kLines[] = {{"Job.Schedule.StartDate:", on_start_date},
                {"Job.Schedule.LastDate:", on_last_date},
                {"Job.Schedule.FirstStartTime:", on_first_start},
                {"Job.Schedule.StartTimeRestartFrequency:", on_restart},
                {"Job.Schedule.LastStartTime:", on_last_start}};
  // The order of kLines is the order required in the file. A line that misses one tag is pushed
  // back and tried against the next; what fits none stays pushed back for the enclosing block. A
  // StartDate line after a LastDate line therefore ends up in on_schedule and is refused as a
  // second schedule.
  for (const auto &l : kLines) {
    bool taken = false;
    if (int rc = optional_line(r, l.tag, l.handler, &taken)) return rc;
  }
  return 0;
}

int frequency(SchedUtlParseReader &r, const char *value, int32_t *out) {
  uint32_t v = 0;
  if (int rc = unsigned_value(r, value, &v)) return rc;
  *out = static_cast<int32_t>(v);
  return 0;
}

int on_monthly_frequency(SchedUtlParseReader &r, const char *, const char *value) {
  return frequency(r, value, &rw(r).schedule.u.monthly.frequency);
}
// Two forms share this line and the number is tried first: 15 gives SCHED_MDS_DAY_NUMBER.
// Otherwise the first word must give an ordinal and the second a kind, and for either one both 0
// and the unrecognized value are refused.
int on_monthly_day(SchedUtlParseReader &r, const char *, const char *value) {
  sched_monthly_sched_t &m = rw(r).schedule.u.monthly;
  unsigned day = 0;
  if (sscanf(value, "%u", &day) == 1) {
    m.day_kind = SCHED_MDS_DAY_NUMBER;
    m.day_number = static_cast<int32_t>(day);
    return 0;
  }
  char ordinal[kNameSize], kind[kNameSize];
  const char *rest = split(value, ordinal);
  split(rest, kind);
  const sched_mds_ordinal_t o = sched_utl_mds_ordinal_from_str(ordinal);
  const sched_mds_kind_t k = sched_utl_mds_kind_from_str(kind);
  if (o == 0 || o == SCHED_MDS_ORDINAL_UNRECOGNIZED || k == 0 || k == SCHED_MDS_KIND_UNRECOGNIZED)
    return syntax(r, SCHED_MSG_ILLEGAL_DAY_SPECIFICATION_N);
  m.day_kind = SCHED_MDS_DAY_ORDINAL;
  m.ord_kind = {o, k};
  return 0;
}
int on_weekly_frequency(SchedUtlParseReader &r, const char *, const char *value) {
  return frequency(r, value, &rw(r).schedule.u.weekly.frequency);
}
int on_weekly_days(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  const uint32_t days = sched_utl_dow_mask_from_str(text.c_str());
  if (days == 0) return syntax(r, SCHED_MSG_ILLEGAL_DAY_OF_WEEK_SET, text.c_str());
  rw(r).schedule.u.weekly.days = days;
  return 0;
}
int on_daily_frequency(SchedUtlParseReader &r, const char *, const char *value) {
  return frequency(r, value, &rw(r).schedule.u.daily.frequency);
}

// The kind is set first because the common lines are stored through the schedule. The line that
// led here was matched by prefix alone, so it is pushed back and required_line checks its full
// tag. Frequency must come before Day. on_weekly and on_daily work the same way.
int on_monthly(SchedUtlParseReader &r, const char *, const char *) {
  rw(r).schedule.kind = SCHED_KIND_MONTHLY;
  if (int rc = push_back(r)) return rc;
  if (int rc = required_line(r, "Job.Schedule.Monthly.Frequency:", on_monthly_frequency)) return rc;
  if (int rc = required_line(r, "Job.Schedule.Monthly.Day:", on_monthly_day)) return rc;
  return sched_utl_parse_common_lines(r);
}
int on_weekly(SchedUtlParseReader &r, const char *, const char *) {
  rw(r).schedule.kind = SCHED_KIND_WEEKLY;
  if (int rc = push_back(r)) return rc;
  if (int rc = required_line(r, "Job.Schedule.Weekly.Frequency:", on_weekly_frequency)) return rc;
  if (int rc = required_line(r, "Job.Schedule.Weekly.Days:", on_weekly_days)) return rc;
  return sched_utl_parse_common_lines(r);
}
int on_daily(SchedUtlParseReader &r, const char *, const char *) {
  rw(r).schedule.kind = SCHED_KIND_DAILY;
  if (int rc = push_back(r)) return rc;
  if (int rc = required_line(r, "Job.Schedule.Daily.Frequency:", on_daily_frequency)) return rc;
  return sched_utl_parse_common_lines(r);
}
// An id goes into the job. A name stays in the reader and is not looked up; keep_job passes it to
// the caller in the extra array.
int on_follows(SchedUtlParseReader &r, const char *, const char *value) {
  if (rw(r).schedule.u.follows_job_id != 0 || !r.follows_name.empty())
    return syntax(r, SCHED_MSG_CONFLICT_FOLLOWS_JOB_WAS_ALREADY);
  return id_or_name(r, value, &rw(r).schedule.u.follows_job_id, &r.follows_name);
}
// This kind has a single line and no common lines, so the line in hand is matched directly without
// a push back.
int on_sequential(SchedUtlParseReader &r, const char *, const char *) {
  rw(r).schedule.kind = SCHED_KIND_SEQUENTIAL;
  return match(r, "Job.Schedule.Sequential.FollowsJob:", true, on_follows);
}

// on_schedule passes the row count 4 by hand; a new row stays unseen until that number is raised
// too.
const SchedUtlParseEntry kScheduleKinds[] = {{"Job.Schedule.Monthly.", on_monthly},
                                             {"Job.Schedule.Weekly.", on_weekly},
                                             {"Job.Schedule.Daily.", on_daily},
                                             {"Job.Schedule.Sequential.", on_sequential}};

// The kind stays SCHED_KIND_NONE until a kind handler sets it, which is how a second schedule is
// noticed. The push back lets dispatch choose again over the same line, this time by kind.
int on_schedule(SchedUtlParseReader &r, const char *, const char *) {
  if (rw(r).schedule.kind != SCHED_KIND_NONE)
    return syntax(r, SCHED_MSG_SCHEDULE_ALREADY_SPECIFIED_N);
  if (int rc = push_back(r)) return rc;
  return dispatch(r, kScheduleKinds, 4, true);
}

// A task given by name is kept aside in task_name, and one_job turns it into an id once the whole
// job is read.
int on_task(SchedUtlParseReader &r, const char *, const char *value) {
  if (rw(r).task_id != 0 || !r.task_name.empty())
    return syntax(r, SCHED_MSG_CONFLICT_TASK_WAS_ALREADY_SPECIFIED);
  return id_or_name(r, value, &rw(r).task_id, &r.task_name);
}

int on_args(SchedUtlParseReader &r, const char *, const char *value) {
  stg_area_t area = stg_create_area(0);
  if (area == nullptr) {
    trace_malloc_failure(__FILE__, __LINE__);
    return TBS_ST_ENOMEM;
  }
  // The parser works in the area, which the guard releases on return, so the arguments are copied
  // below into memory the job owns.
  ks::AreaGuard guard(area);
  int count = 0;
  char **vector = nullptr;
  if (clp_parse_string(value, area, &count, &vector) != 0 || count < 0)
    return syntax(r, SCHED_MSG_MALFORMED_TASK_ARGUMENT_LIST_N);
  // An empty list ends here, before the conflict test, so an empty Job.Args: line is accepted even
  // after a filled one.
  if (count == 0) return 0;
  if (rw(r).arg_count != 0) return syntax(r, SCHED_MSG_TASK_ARGUMENT_LIST_WAS_ALREADY);
  auto **args = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
  if (args == nullptr) {
    trace_malloc_failure(__FILE__, __LINE__);
    return TBS_ST_ENOMEM;
  }
  // The zeroed array and its count go into the job before the copies are made. If a copy fails,
  // the job already owns the strings made so far, and the slots not reached are null.
  rw(r).args = args;
  rw(r).arg_count = static_cast<uint32_t>(count);
  for (int i = 0; i < count; ++i) {
    args[i] = dup(vector[i] != nullptr ? vector[i] : "");
    if (args[i] == nullptr) return TBS_ST_ENOMEM;
  }
  return 0;
}

int on_delete_when_completed(SchedUtlParseReader &r, const char *, const char *value) {
  return boolean_value(r, value, &rw(r).delete_when_completed);
}

// Fills the entry under assembly in r.notify, not the job. A text that yields an empty mask is
// refused; on_delivery does the same for its own mask.
int on_events(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  r.notify.events = sched_utl_notify_event_mask_from_str(text.c_str());
  if (r.notify.events == 0)
    return syntax(r, SCHED_MSG_ILLEGAL_NOTIFY_EVENT_MASK_STRING, text.c_str());
  return 0;
}
int on_delivery(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  r.notify.delivery = sched_utl_notify_delivery_mask_from_str(text.c_str());
  if (r.notify.delivery == 0)
    return syntax(r, SCHED_MSG_ILLEGAL_NOTIFY_DELIVERY_MASK_STRING, text.c_str());
  return 0;
}
int on_recipients(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // Splits at commas and drops empty items: "a,,b," gives a and b. After the last comma the
    // length must be npos to take the rest of the text.
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // An empty recipient list is accepted and leaves a null array with a count of 0.
  if (items.empty()) return 0;
  auto **list = static_cast<char **>(calloc(items.size(), sizeof(char *)));
  if (list == nullptr) {
    trace_malloc_failure(__FILE__, __LINE__);
    return TBS_ST_ENOMEM;
  }
  r.notify.recipients = list;
  r.notify.recipient_count = static_cast<int32_t>(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    list[i] = dup(items[i].c_str());
    if (list[i] == nullptr) return TBS_ST_ENOMEM;
  }
  return 0;
}

// Reads one group of three lines, in fixed order, into r.notify and appends it to the job's array.
// The group may occur several times in a job, and the entries keep the order of the file.
int on_notify(SchedUtlParseReader &r, const char *, const char *) {
  xfree<xdr_sched_notify_info_t>(&r.notify);
  r.notify = {};
  if (int rc = push_back(r)) return rc;
  if (int rc = required_line(r, "Job.NotifyInfo.OnEvents:", on_events)) return rc;
  if (int rc = required_line(r, "Job.NotifyInfo.Using:", on_delivery)) return rc;
  if (int rc = required_line(r, "Job.NotifyInfo.Recipients:", on_recipients)) return rc;
  sched_job_rw_properties_t &p = rw(r);
  // The result goes to a separate pointer because a failed realloc leaves the old array valid; it
  // stays with the job, and the new entry stays with the reader.
  auto *grown = static_cast<sched_notify_info_t *>(
      realloc(p.notify, (p.notify_count + 1) * sizeof(sched_notify_info_t)));
  if (grown == nullptr) {
    trace_malloc_failure(__FILE__, __LINE__);
    return TBS_ST_ENOMEM;
  }
  p.notify = grown;
  // The struct copy moves the recipients to the job. Clearing r.notify afterwards leaves them with
  // one owner; otherwise the reader's destructor would free them again.
  p.notify[p.notify_count++] = r.notify;
  r.notify = {};
  return 0;
}

// Checks the shape of this group and keeps none of it: four lines in fixed order with null
// handlers, then an optional message block swallowed up to its end tag. If the block is absent,
// the line read in its place is already pushed back for the enclosing block.
int on_completion(SchedUtlParseReader &r, const char *, const char *) {
  if (int rc = push_back(r)) return rc;
  for (const char *tag : {"Job.LastCompletionInfo.ProcessId:", "Job.LastCompletionInfo.Started:",
                          "Job.LastCompletionInfo.Ended:", "Job.LastCompletionInfo.ExitStatus:"})
    if (int rc = required_line(r, tag, nullptr)) return rc;
  bool taken = false;
  if (int rc = optional_line(r, "Job.LastCompletionInfo.Messages.Begin:", nullptr, &taken))
    return rc;
  if (!taken) return 0;
  return block(r, "Job.LastCompletionInfo.Messages.End:", kIgnoredLines, 1, false);
}

// Rows with a null handler are tags that may stand in a file but do not affect the job read from
// it. No family here is a prefix of another, so the order of the rows does not matter.
const SchedUtlParseEntry kJobTable[] = {{"Job.Predefined:", on_predefined},
                                        {"Job.Id:", on_job_id},
                                        {"Job.NextRunTime:", nullptr},
                                        {"Job.RunningStatus.", nullptr},
                                        {"Job.LastCompletionInfo.", on_completion},
                                        {"Job.Created:", nullptr},
                                        {"Job.LastModified:", nullptr},
                                        {"Job.Name:", on_name},
                                        {"Job.Description.", on_description},
                                        {"Job.Schedule.", on_schedule},
                                        {"Job.Task:", on_task},
                                        {"Job.Args:", on_args},
                                        {"Job.RunCntl.", nullptr},
                                        {"Job.DeleteWhenCompleted:", on_delete_when_completed},
                                        {"Job.NotifyInfo.", on_notify}};
// one_job passes the row count as the literal 15; a changed number of rows breaks the build here
// as a reminder to change both.
static_assert(sizeof kJobTable / sizeof kJobTable[0] == 15);

/* --- Task handlers --- */

int on_task_id(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  return sched_task_id_from_str(r.handle, text.c_str(), &r.task.t.id);
}
int on_task_name(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  return replace_text(&r.task.t.name, text);
}
int on_task_pathname(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  return replace_text(&r.task.t.pathname, text);
}
int on_task_ui_info(SchedUtlParseReader &r, const char *, const char *value) {
  std::string text;
  if (int rc = text_value(r, value, &text)) return rc;
  return replace_text(&r.task.t.ui_info, text);
}
int on_task_run_as(SchedUtlParseReader &, const char *, const char *) {
  print(SCHED_MSG_NYI_TASK_RUNASCREDENTIALS_N);
  return TBS_ST_ERROR;
}

// These lines may come in either order, after the id, name and pathname that one_task reads
// itself. one_task passes the row count 2 by hand.
const SchedUtlParseEntry kTaskTable[] = {{"Task.UIInfo:", on_task_ui_info},
                                         {"Task.RunAsCredentials:", on_task_run_as}};

/* --- Files --- */

int open_file(SchedUtlParseReader &r, const char *path) {
  // This copy serves the messages and is cut to 1023 bytes if longer; the open below uses the full
  // path.
  snprintf(r.path, sizeof r.path, "%s", path);
  // Cleared so that a failed open that does not set errno is reported as ENOENT and not under a
  // stale error.
  errno = 0;
  r.file.reset(unix_nt_fopen(path, "r"));
  if (r.file == nullptr) {
    const int e = errno != 0 ? errno : ENOENT;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kCmsgUnableToOpen, r.path,
               imsg_strerror(e));
    return tbs_errno2status(e);
  }
  return 0;
}

const char *sched_utl_parse_name_of(const char *s) { return s != nullptr ? s : ""; }

// *end is set at the end of the file, before a job.
int one_job(SchedUtlParseReader &r, bool *end) {
  *end = false;
  if (int rc = read_line(r, true, true)) {
    *end = rc == TBS_ST_NOT_FOUND;
    return *end ? 0 : rc;
  }
  // The line was read just to learn whether the file is at its end; it goes back so that
  // required_line can check it for Job.Begin.
  if (int rc = push_back(r)) return rc;
  if (int rc = required_line(r, "Job.Begin", nullptr)) return rc;
  if (int rc = block(r, "Job.End", kJobTable, 15, true)) return rc;
  // The lookup comes before the validation so that the properties checked already hold the final
  // task_id.
  if (!r.task_name.empty()) {
    sched_task_id_t id = 0;
    const int rc = sched_task_name_to_id(r.handle, r.task_name.c_str(), &id);
    if (rc != 0) {
      print(SCHED_MSG_UNABLE_TO_LOOKUP_TASK_N, r.task_name.c_str(), tbs_strerror(rc));
      return rc;
    }
    rw(r).task_id = id;
  }
  uint32_t problems = 0;
  return sched_utl_validate_job_rw_properties(r.handle, r.job.p.ro.job_id, &rw(r), 0, 0, &problems);
}

// Reads one task; *end is set when the file ends before a task starts. Id, name and pathname are
// required in this order right after Task.Begin. On failure the partly filled task stays in
// r.task, whose destructor releases it.
int one_task(SchedUtlParseReader &r, bool *end) {
  *end = false;
  if (int rc = read_line(r, true, true)) {
    *end = rc == TBS_ST_NOT_FOUND;
    return *end ? 0 : rc;
  }
  if (int rc = push_back(r)) return rc;
  credutl_init_credentials(SCHED_NO_RUN_AS_USER, SCHED_NO_RUN_AS_USER, 0, nullptr,
                           &r.task.t.run_as);
  if (int rc = required_line(r, "Task.Begin", nullptr)) return rc;
  if (int rc = required_line(r, "Task.Id:", on_task_id)) return rc;
  if (int rc = required_line(r, "Task.Name:", on_task_name)) return rc;
  if (int rc = required_line(r, "Task.Pathname:", on_task_pathname)) return rc;
  if (int rc = block(r, "Task.End", kTaskTable, 2, true)) return rc;
  // Refusing id 0 here is why read_tasks can compare ids without the zero test that read_jobs has.
  if (r.task.t.id == 0) return syntax(r, SCHED_MSG_ILLEGAL_TASK_ID_SPECIFIED_N);
  return 0;
}

// The extra-infos array keeps its capacity, element size and storage in a hidden header
// before its first element.
struct ExtraHeader {
  size_t capacity;
  size_t element_size;
  void *storage;
};

// The argument must be a non-null pointer that came from grow_extra, since the header is found
// just below the first element.
ExtraHeader *header_of(char **infos) {
  return reinterpret_cast<ExtraHeader *>(reinterpret_cast<char *>(infos) - sizeof(ExtraHeader));
}

// Makes sure that slot number count exists. The capacity starts at 64 and doubles when full: count
// 64 with capacity 64 grows it to 128. New slots are not cleared, so the caller must fill the slot
// before raising its count. On failure the result is null and the old array stays valid.
char **grow_extra(char **infos, size_t count) {
  size_t capacity = infos == nullptr ? 0 : header_of(infos)->capacity;
  if (count < capacity) return infos;
  const size_t wanted = capacity == 0 ? kExtraInfosFirst : capacity * 2;
  void *storage = infos == nullptr ? nullptr : header_of(infos)->storage;
  void *grown = realloc(storage, sizeof(ExtraHeader) + wanted * sizeof(char *));
  if (grown == nullptr) {
    trace_malloc_failure(__FILE__, __LINE__);
    return nullptr;
  }
  // realloc may move the block, so storage is written anew. The pointer returned lies past the
  // header and therefore must not be passed to free itself.
  auto *h = static_cast<ExtraHeader *>(grown);
  h->capacity = wanted;
  h->element_size = sizeof(char *);
  h->storage = grown;
  return reinterpret_cast<char **>(static_cast<char *>(grown) + sizeof(ExtraHeader));
}

// Clears the caller's pointer first, so a second call does nothing. count must be the number of
// filled slots; entries may be null. The block is released through the header, as the array
// pointer is not its start.
void free_extra(uint32_t count, char ***infos) {
  if (*infos == nullptr) return;
  char **a = *infos;
  *infos = nullptr;
  for (uint32_t i = 0; i < count; ++i) free(a[i]);
  free(header_of(a)->storage);
}

// What a file read has kept so far, released unless handed over.
struct KeptJobs {
  // The two arrays run in parallel: slot i of extra belongs to job i, and count covers both.
  sched_job_properties_t *jobs = nullptr;
  char **extra = nullptr;
  uint32_t count = 0;
  ~KeptJobs() {
    sched_free_jobs(nullptr, count, &jobs);
    free_extra(count, &extra);
  }
};
struct KeptTasks {
  sched_task_t *tasks = nullptr;
  uint32_t count = 0;
  ~KeptTasks() { sched_free_tasks(nullptr, count, &tasks); }
};

// Moves the job just read to the end of the kept arrays. Everything that can fail comes first and
// count is raised last, so after an early return count still covers complete pairs. Until then
// follows is in no array, hence the free by hand.
int keep_job(SchedUtlParseReader &r, KeptJobs &kept) {
  char **extra = grow_extra(kept.extra, kept.count);
  if (extra == nullptr) return TBS_ST_ENOMEM;
  kept.extra = extra;
  char *follows = nullptr;
  if (!r.follows_name.empty()) {
    follows = dup(r.follows_name.c_str());
    if (follows == nullptr) return TBS_ST_ENOMEM;
  }
  auto *grown = static_cast<sched_job_properties_t *>(
      realloc(kept.jobs, (kept.count + 1) * sizeof(sched_job_properties_t)));
  if (grown == nullptr) {
    free(follows);
    trace_malloc_failure(__FILE__, __LINE__);
    return TBS_ST_ENOMEM;
  }
  kept.jobs = grown;
  kept.jobs[kept.count] = r.job.p;
  kept.extra[kept.count] = follows;
  ++kept.count;
  // The struct copy handed the job's pointers to the kept array. Zeroing makes the reader forget
  // them, whereas reset would free what was just kept.
  memset(static_cast<void *>(&r.job.p), 0, sizeof r.job.p);
  return 0;
}

// Reads jobs until the file ends. A duplicate does not fail the file: it gets a message and the
// earlier job stays, so of ids 7, 8, 7 the first two are kept.
int read_jobs(SchedUtlParseReader &r, KeptJobs &kept) {
  for (;;) {
    bool end = false;
    // A failed task lookup, "no such task" included, fails the file like any other failure.
    if (int rc = one_job(r, &end)) return rc;
    if (end) return 0;
    bool dropped = false;
    for (uint32_t i = 0; i < kept.count && !dropped; ++i) {
      const sched_job_properties_t &k = kept.jobs[i];
      // Id 0 means that no id was given and does not clash. Names are compared with case, a
      // missing one as the empty string. The loop stops at the first clash, so a job gets one
      // duplicate message.
      if (r.job.p.ro.job_id != 0 && r.job.p.ro.job_id == k.ro.job_id) {
        print(SCHED_MSG_DUPLICATE_JOB_ID_DETECTED_IN, r.job.p.ro.job_id, r.line_no);
        dropped = true;
      } else if (strcmp(sched_utl_parse_name_of(rw(r).name), sched_utl_parse_name_of(k.rw.name)) ==
                 0) {
        print(SCHED_MSG_DUPLICATE_JOB_NAME_DETECTED_IN, sched_utl_parse_name_of(rw(r).name),
              r.line_no);
        dropped = true;
      }
    }
    if (!dropped) {
      if (int krc = keep_job(r, kept)) return krc;
    }
    // A kept job was already zeroed, so this frees just a dropped one. The two names must be
    // cleared as well, or on_task and on_follows would report a conflict in the next job.
    r.job.reset();
    r.task_name.clear();
    r.follows_name.clear();
  }
}

// Works like read_jobs: the first of two clashing tasks stays. The line number in the duplicate
// messages is that of the later task's end line.
int read_tasks(SchedUtlParseReader &r, KeptTasks &kept) {
  for (;;) {
    bool end = false;
    if (int rc = one_task(r, &end)) return rc;
    if (end) return 0;
    bool dropped = false;
    for (uint32_t i = 0; i < kept.count && !dropped; ++i) {
      const sched_task_t &k = kept.tasks[i];
      if (r.task.t.id == k.id) {
        print(SCHED_MSG_DUPLICATE_TASK_ID_DETECTED_IN, r.task.t.id, r.line_no);
        dropped = true;
      } else if (strcmp(sched_utl_parse_name_of(r.task.t.name), sched_utl_parse_name_of(k.name)) ==
                 0) {
        print(SCHED_MSG_DUPLICATE_TASK_NAME_DETECTED_IN, sched_utl_parse_name_of(r.task.t.name),
              r.line_no);
        dropped = true;
      }
    }
    if (!dropped) {
      auto *grown =
          static_cast<sched_task_t *>(realloc(kept.tasks, (kept.count + 1) * sizeof(sched_task_t)));
      if (grown == nullptr) {
        trace_malloc_failure(__FILE__, __LINE__);
        return TBS_ST_ENOMEM;
      }
      kept.tasks = grown;
      kept.tasks[kept.count++] = r.task.t;
      // The kept array now owns the task's pointers; without this the reset below would free them.
      memset(static_cast<void *>(&r.task.t), 0, sizeof r.task.t);
    }
    r.task.reset();
  }
}

// The nothrow form turns a lack of memory into a null result, which both callers return as
// TBS_ST_ENOMEM.
std::unique_ptr<SchedUtlParseReader> new_reader(sched_handle_t *handle) {
  std::unique_ptr<SchedUtlParseReader> r(new (std::nothrow) SchedUtlParseReader);
  if (r == nullptr)
    trace_malloc_failure(__FILE__, __LINE__);
  else
    r->handle = handle;
  return r;
}

}  // namespace

extern "C" {

// The outputs are cleared before anything can fail, so a failure leaves a count of 0 and null
// arrays; a file without jobs succeeds with the same outputs. On success the caller owns both
// arrays. extra_infos has one entry per job, null or the name of the job it follows, and must be
// released through sched_utl_free_extra_job_infos.
int sched_utl_parse_job_properties(sched_handle_t *handle, const char *path, uint32_t *count,
                                   sched_job_properties_t **jobs, char ***extra_infos) {
  *count = 0;
  *jobs = nullptr;
  *extra_infos = nullptr;
  std::unique_ptr<SchedUtlParseReader> r = new_reader(handle);
  if (r == nullptr) return TBS_ST_ENOMEM;
  if (int rc = open_file(*r, path)) return rc;
  KeptJobs kept;
  if (int rc = read_jobs(*r, kept)) {
    print(SCHED_MSG_PROBLEM_IN_JOB_DEFINITIONS_N);
    return rc;
  }
  *count = kept.count;
  *jobs = kept.jobs;
  *extra_infos = kept.extra;
  // The arrays belong to the caller from here on; left in place, they would be released by the
  // KeptJobs destructor on return.
  kept.jobs = nullptr;
  kept.extra = nullptr;
  kept.count = 0;
  return 0;
}

int sched_utl_parse_task_properties(sched_handle_t *handle, const char *path, uint32_t *count,
                                    sched_task_t **tasks) {
  *count = 0;
  *tasks = nullptr;
  std::unique_ptr<SchedUtlParseReader> r = new_reader(handle);
  if (r == nullptr) return TBS_ST_ENOMEM;
  if (int rc = open_file(*r, path)) return rc;
  KeptTasks kept;
  if (int rc = read_tasks(*r, kept)) {
    print(SCHED_MSG_PROBLEM_PARSING_TASK_DEFINITIONS_N);
    return rc;
  }
  *count = kept.count;
  *tasks = kept.tasks;
  // Ownership passes to the caller here too, so the guard must be left empty.
  kept.tasks = nullptr;
  kept.count = 0;
  return 0;
}

// count must be the one returned with the array, as it tells how many names to free. *extra_infos
// is null afterwards.
void sched_utl_free_extra_job_infos(sched_handle_t *, uint32_t count, char ***extra_infos) {
  free_extra(count, extra_infos);
}

}  // extern "C"
