// Private to the pool checker: message output of a session (bold lines, empty lines, dates),
// its clock, the hook words and the echo mode around them, the statistics counted per pool and
// in total, and the phases' heading and ending helpers shared by the session and its passes.
#ifndef VOB_CHECK_CK_POOL_PRIV_H
#define VOB_CHECK_CK_POOL_PRIV_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "ck_priv.h"
#include "ks/date.h"
#include "ks/imsg.h"
#include "ks/imsg_prompt.h"
#include "tbs/tbs_uuid.h"
#include "vob/check/ck_pool.h"
#include "vob/check/ck_utl.h"
#include "vob/session/map_db.h"
#include "vob/session/vob_msgs.h"
#include "vob/session/utl_enum.h"

namespace vob::ck::pool {

inline const imsg_msg_table_t *table() { return _ck_pool_vob_msg_table_adr(); }
inline const imsg_msg_table_t *cmsg() { return _ck_cmsg_vob_msg_table_adr(); }

// Indexes of the checkers' common table.
enum CmsgIndex {
  kCmsgTerminated = 7,
  kCmsgStart = 16,
  kCmsgEnd = 17,
  kCmsgLogSet = 18,
  kCmsgLogFile = 19,
  kCmsgVersionMismatch = 20,
  kCmsgRootsNoIdentity = 22,
  kCmsgUseSetup = 23,
  kCmsgNotSetup = 24,
  kCmsgFixHost = 26,
};
// "\n" and ", " of the common status table.
inline constexpr int kCommonNewline = 1;
inline constexpr int kCommonComma = 6;

// Indexes of the pool checker's table this module and the passes share.
enum PoolIndex {
  kPnames = 109,  // "    %s\n"
  kTotals = 52,   // "Totals of all processed pools"
  kCheckSummary = 110,
  kFixSummary = 118,
  kAskFix = 112,
  kUserStop = 113,
  kProceed = 114,
};

// Message `index` of `table` formatted, as the message layer would print it.
inline std::string vformat(const imsg_msg_table_t *t, int index, va_list args) {
  char text[8192];
  (void)imsg_vsnprintf_taggable(IMSG_TAG_NEVER, text, sizeof text, t, index, args);
  return text;
}
inline std::string format(const imsg_msg_table_t *t, int index, ...) {
  va_list args;
  va_start(args, index);
  std::string out = vformat(t, index, args);
  va_end(args);
  return out;
}

// Message `index` of `t` as plain output in bold.
inline void bold(const imsg_msg_table_t *t, int index, ...) {
  va_list args;
  va_start(args, index);
  const std::string text = vformat(t, index, args);
  va_end(args);
  imsg_print(IMSG_KIND_OK, IMSG_STYLE_BOLD_ON "%s" IMSG_STYLE_BOLD_OFF, -1, text.c_str());
}
inline void blank() { imsg_print(IMSG_KIND_OK, common_table(), kCommonNewline); }
inline void terminated_line() { imsg_print(IMSG_KIND_OK, cmsg(), kCmsgTerminated); }

// A time as the checker prints it.
inline std::string date(int64_t t) { return date_fmt_long_date_time(t); }
// The session's own clock.
inline int64_t now() { return int64_t(time(nullptr)); }

// A phase's duration as "hh:mm:ss" (0 when the end is not later); 100 hours or more is an
// internal error and shows as 99:59:59.
inline std::string phase_duration(int64_t start, int64_t end) {
  constexpr int kHms = 49;
  const int64_t seconds = end > start ? end - start : 0;
  int h = int(seconds / 3600 % 100), m = int(seconds / 60 % 60), sec = int(seconds % 60);
  if (seconds / 3600 >= 100) {
    unexpected("ck_pool", __LINE__);
    h = 99;
    m = 59;
    sec = 59;
  }
  return format(table(), kHms, h, m, sec);
}

// The hook word `n` (1-based); NULL without a record.
inline void *hook_word(const ck_pool_sess_t *s, int n) {
  return s->hooks != nullptr ? s->hooks->word[n - 1] : nullptr;
}
// The record address the hooks of a level receive: word 1, 3 or 11.
inline void *hook_record(const ck_pool_sess_t *s, int data_word) {
  return s->hooks != nullptr ? const_cast<void **>(&s->hooks->word[data_word - 1]) : nullptr;
}

// The echo mode of hook word `n` for a scope: 2 when the word is set (CK_POOL_HOOK_SKIP too),
// 0 when it is NULL; the mode before is back at the end.
class EchoFor {
 public:
  EchoFor(ck_pool_sess_t *s, int n) : s_(s), saved_(s->echo) {
    s->echo = hook_word(s, n) != nullptr ? CK_POOL_ECHO_NO_CONSOLE : CK_POOL_ECHO_ALL;
  }
  ~EchoFor() { s_->echo = saved_; }
  EchoFor(const EchoFor &) = delete;
  EchoFor &operator=(const EchoFor &) = delete;

 private:
  ck_pool_sess_t *s_;
  int32_t saved_;
};

// Calls hook word `n` as a procedure of type F with `record` and `args`; true when the hook
// agreed (a NULL or skipped word agrees), false after marking the session terminated.
template <class F, class... A>
bool call_hook(ck_pool_sess_t *s, int n, void *record, A... args) {
  void *word = hook_word(s, n);
  if (word == nullptr || word == CK_POOL_HOOK_SKIP) return true;
  EchoFor echo(s, n);
  const int r = reinterpret_cast<F>(word)(record, args...);
  s->last_hook_result = r;
  if (r == 0) return true;
  s->terminated = 1;
  return false;
}

// The statistics vector handed to the hooks of word `n` (at most 20 pools).
inline bool call_stats_hook(ck_pool_sess_t *s, int n, void *record) {
  ck_pool_stats_desc_t vector[20];
  int32_t count = 0;
  ck_pool_init_pool_stats_desc_vec(&s->db, 20, &count, vector);
  return call_hook<ck_pool_hook_stats_t>(s, n, record, count, vector);
}

// Raises counters in a pool's statistics and in the totals together.
template <class F>
void count(ck_pool_sess_t *s, ck_pool_pool_t *pool, F raise) {
  if (pool != nullptr) raise(pool->stats);
  raise(s->db.totals);
}

// The selected pool records in pool order.
template <class F>
void each_selected(ck_pool_sess_t *s, F f) {
  for (int32_t i = 0; i < s->db.pool_rec_count; ++i)
    if (s->db.pool_recs[i]->selected != 0) f(s->db.pool_recs[i]);
}
inline int32_t selected_count(ck_pool_sess_t *s) {
  int32_t n = 0;
  each_selected(s, [&](ck_pool_pool_t *) { ++n; });
  return n;
}

// The kind text ("source pool") and kind name ("source").
inline const char *kind_text(const ck_pool_sess_t *s) { return utl_poolkind_to_str(s->db.poolkind); }
inline const char *kind_name(const ck_pool_sess_t *s) {
  return utl_poolkind_to_name(s->db.poolkind);
}

// A phase's start: its record and time.
inline void phase_start(ck_pool_phase_t *p) {
  p->started = 1;
  p->start_time = now();
}
// A phase's end, once and only when it started: false when there is nothing to end.
inline bool phase_end(ck_pool_phase_t *p) {
  if (p->started == 0 || p->ended != 0) return false;
  p->ended = 1;
  p->end_time = now();
  return true;
}

// The user's agreement to begin a fix phase: -1 goes on, a procedure decides, NULL asks
// (after `explain`) unless the session is forced.  False marks the session terminated.
template <class Explain>
bool agree_to_fix(ck_pool_sess_t *s, int n, void *record, Explain explain) {
  void *word = hook_word(s, n);
  if (word == CK_POOL_HOOK_SKIP) return true;
  if (word != nullptr) return call_hook<ck_pool_hook_plain_t>(s, n, record);
  explain();
  if (s->force == 0) {
    const std::string question = format(table(), kAskFix);
    if (imsg_prompt_yes_no(IMSG_KIND_OK, question.c_str(), IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                           IMSG_PROMPT_NO) != IMSG_PROMPT_YES) {
      bold(table(), kUserStop);
      s->terminated = 1;
      return false;
    }
  }
  bold(table(), kProceed);
  return true;
}

// The data-file header lines shared by both passes (date, reference time, storage, replica,
// selected pools).
inline void data_file_header(ck_pool_sess_t *s, FILE *f, const char *title) {
  char oid[64] = "";
  (void)tbs_oid_to_str(&s->replica_oid, oid);
  fprintf(f, "%s", title);
  fprintf(f, "#\n");
  fprintf(f, "# Date: %s\n", date(s->start_time).c_str());
  fprintf(f, "# VOB Server reference time: %s\n", date(s->ref_time).c_str());
  fprintf(f, "# VOB storage pname: %s\n", s->stg_pname != nullptr ? s->stg_pname : "");
  fprintf(f, "# VOB replica: %s\n", oid);
  fprintf(f, "# pools: ");
  each_selected(s, [&](ck_pool_pool_t *p) { fprintf(f, "%s ", p->pname); });
  fprintf(f, "\n");
}

// The arguments of a session, as the entry received them.
struct Args {
  vobh_t vobh;
  const char *view_tag;
  const char *log_dir;
  int fix;
  int force;
  uint32_t cutoff_low;
  uint32_t cutoff_high;
  int require_locked;
  int pool_locks;
  int32_t poolkind;
  int32_t pool_count;
  const tbs_dbid_t *pools;
  int32_t batch;
  uint32_t flags;
  int write_data_files;
  int32_t age;
  const ck_pool_hooks_t *hooks;
};

// The common prelude of both entries after the entry trace: no open transaction, the vob
// server's "checkvob" feature, and for a fix the right to reconstruct, the VOB's host and,
// when required, the VOB's lock.  0 or the refusal's status (reported).
tbs_status_t prelude(vobh_t vobh, const char *entry, int fix, int require_locked);
// The installed type managers without "get_cont_info" (whole_copy and directory aside), each
// warned about; *missing their number.
tbs_status_t check_type_managers(stg_area_t area, int32_t *missing);

// Opens the data file `name` in the session's pool-kind log set: 0 with *log filled, or the
// status (too long a pathname or a failed open).
tbs_status_t open_data_file(ck_pool_sess_t *s, const char *name, log_t *log);

// A container pass: refused inside a transaction (the internal error naming `pass`, logged from
// `module`), otherwise `run(s, &cursor)`; on every exit, a fault included (which makes the
// session echo everything), the cursor is released by `release(s, &cursor)` when it is set and
// the pass's phases are ended by `end(s)`.  A terminated session answers 0.
template <class Cursor, class Run, class Release, class End>
tbs_status_t run_pass(ck_pool_sess_t *s, const char *pass, const char *module, Run run,
                      Release release, End end) {
  if (map_db_trans_in_progress(s->db.vobh) != 0) {
    tbs_log_int_error(kVobFacility, _vob_vob_msg_table_adr(), kVobTransInProgress, module,
                      __LINE__, nullptr, pass);
    return TBS_ST_ERROR;
  }
  struct Guard {
    ck_pool_sess_t *s;
    Cursor **cursor;
    Release &release;
    End &end;
    int faults = std::uncaught_exceptions();
    ~Guard() {
      if (std::uncaught_exceptions() > faults) s->echo = CK_POOL_ECHO_ALL;
      if (*cursor != nullptr) release(s, cursor);
      end(s);
    }
  };
  Cursor *cursor = nullptr;
  tbs_status_t st = 0;
  {
    Guard guard{s, &cursor, release, end};
    st = run(s, &cursor);
  }
  return s->terminated != 0 ? 0 : st;
}

}  // namespace vob::ck::pool

#endif
