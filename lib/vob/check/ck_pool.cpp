// The pool checker session: the prelude both entries share, the session record with its
// output procedures (echo modes), the logs and the header, the type-manager and pool-root
// phases, the container passes, the summary with its verdict and the machine-readable line.
#include "vob/check/ck_pool.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "ck_pool_priv.h"
#include "ks/fileutl_name.h"
#include "ks/imsg_prompt.h"
#include "ks/sysutl.h"
#include "tbs/tbs_mgr.h"
#include "view/clnt/view_mfs.h"
#include "vob/access/acc.h"
#include "vob/check/ck_psop.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool.h"
#include "vob/session/utl_enum.h"
#include "vob/session/vob_msgs.h"
#include "vob/session/vobsvr.h"

namespace vob::ck::pool {

namespace {

constexpr const char kCkPoolModule[] = "ck_pool";
constexpr int32_t kCkPoolOpReconstruct = 70;
constexpr int32_t kCkPoolMtypePool = 12;
// Floor for the data file age: create_session raises smaller values, including -1, to this number.
constexpr int32_t kDefaultAge = 3600;
constexpr size_t kPoolNameMax = 256;

// Positions of messages in the table that table() returns. The values are explicit and have gaps,
// so inserting or renumbering an entry here without the table makes another text print.
enum CkPoolIndex {
  kNotKind = 0,
  kNoPnames = 1,
  kBadView = 2,
  kSetView = 3,
  kContinue = 4,
  kStarting = 5,
  kRunningFrom = 6,
  kCkPoolVobLines = 7,
  kRefTime = 8,
  kPools = 9,
  kRootsDiscrepancy = 10,
  kAll = 11,
  kMisprotOn = 12,
  kNdataOn = 13,
  kUnrefOn = 14,
  kFixMode = 16,
  kCkPoolEnabled = 18,
  kCkPoolDisabled = 21,
  kNoLoss = 23,
  kLossSince = 26,
  kAnyLoss = 27,
  kTranscriptLine = 28,
  kPoolLocks = 29,
  kCkPoolCheckingTmgrs = 30,
  kTmgrsMissing = 31,
  kCkPoolTmgrsOk = 32,
  kCkPoolCheckingRoots = 33,
  kRootsOk = 34,
  kCleartext = 35,
  kTmgrNoOp = 36,
  kCompleted = 37,
  kSummaryTitle = 38,
  kRefCheckNot = 39,
  kRefFixNot = 41,
  kUnrefCheckNot = 42,
  kUnrefFixNot = 43,
  kRefCheckTime = 44,
  kRefFixTime = 45,
  kUnrefCheckTime = 46,
  kUnrefFixTime = 47,
  kStars = 48,
  kCkPoolTmgrsNotSetup = 50,
  kRootsNotHealthy = 51,
  kSerious = 53,
  kMinor = 54,
  kUnknown = 55,
  kCkPoolHealthy = 57,
  kDotSummary = 58,
  kPathnameText = 62,
};

// The output procedure of message kind N: the transcript unless echo mode 1, the summary log
// while the summary depth is positive, and the procedure before the session unless echo mode 2.
template <int N>
int echo_proc(void *data, const char *text) {
  // install_procs registers the session as the data pointer, so this cast holds for as long as the
  // procedures are installed.
  auto *s = static_cast<ck_pool_sess_t *>(data);
  if (s->echo != CK_POOL_ECHO_NO_TRANSCRIPT && s->transcript != nullptr &&
      s->transcript->stream != nullptr) {
    (void)imsg_fputs(text, s->transcript->stream);
    // Errors are flushed at once, so they reach the transcript even if the process dies soon
    // afterwards; other kinds stay buffered.
    if (N == IMSG_KIND_ERROR || N == IMSG_KIND_ERROR_PLAIN) (void)fflush(s->transcript->stream);
  }
  // The depth is a counter, so print_summary can lower it for the per-pool reports and raise it
  // again for the totals.
  if (s->summary_depth > 0 && s->summary != nullptr && s->summary->stream != nullptr)
    (void)imsg_fputs(text, s->summary->stream);
  // This test comes after both log writes: echo mode 2 silences the earlier procedure but still
  // fills the logs.
  if (s->echo == CK_POOL_ECHO_NO_CONSOLE) return 0;
  const imsg_append_proc_t next = s->saved_procs[N];
  // A null saved procedure stands for the default one, while IMSG_APPEND_PROC_NONE means discard.
  // The two must stay apart, and neither may be called as a function.
  if (next == nullptr) return imsg_append_proc_default(s->saved_data, text);
  if (next == IMSG_APPEND_PROC_NONE) return 0;
  return next(s->saved_data, text);
}

// Builds one echo_proc instance per message kind. Position N in the array holds echo_proc<N>,
// which is what lets each instance find its predecessor in saved_procs[N].
template <int... N>
constexpr auto ck_pool_make_procs(std::integer_sequence<int, N...>) {
  return std::array<imsg_append_proc_t, sizeof...(N)>{&echo_proc<N>...};
}
constexpr auto kEchoProcs = ck_pool_make_procs(std::make_integer_sequence<int, IMSG_KIND_COUNT>{});

// The current procedures must be saved before the new ones are set. In the reverse order
// saved_procs would hold echo_proc itself, and forwarding a message would recurse without end.
void install_procs(ck_pool_sess_t *s) {
  imsg_get_redirect_procs(IMSG_KIND_COUNT, s->saved_procs, &s->saved_data);
  imsg_set_redirect_procs(kEchoProcs.data(), IMSG_KIND_COUNT, s);
  s->procs_installed = 1;
}
// Puts back the procedures and data pointer saved by install_procs. The flag makes this harmless
// when create_session failed before installing them, or on a second call.
void remove_procs(ck_pool_sess_t *s) {
  if (s->procs_installed == 0) return;
  imsg_set_redirect_procs(s->saved_procs, IMSG_KIND_COUNT, s->saved_data);
  s->procs_installed = 0;
}

char *ck_pool_copy(stg_area_t area, const char *text) {
  return stg_area_strdup(area, text != nullptr ? text : "");
}

// --- Creating and destroying ---

tbs_status_t create_session(ck_pool_sess_t *s, const Args &a) {
  // The area owns the session's strings and pool arrays. destroy_session takes a null area as a
  // session that was never built and returns at once.
  if ((s->db.area = stg_create_area(4096)) == nullptr) return unexpected(kCkPoolModule, __LINE__);
  s->db.vobh = a.vobh;
  s->db.view_tag = ck_pool_copy(s->db.area, a.view_tag);
  s->log_dir = ck_pool_copy(s->db.area, a.log_dir);
  s->fix = a.fix;
  s->force = a.force;
  s->cutoff_low = a.cutoff_low;
  s->cutoff_high = a.cutoff_high;
  s->require_locked = a.require_locked;
  s->pool_locks = a.pool_locks;
  s->db.poolkind = a.poolkind;
  // Batch sizes outside 1 to 128 become 128: 0 and 200 both give 128, while 50 stays 50.
  s->batch = a.batch <= 0 || a.batch > 128 ? 128 : a.batch;
  s->write_data_files = a.write_data_files;
  s->hooks = a.hooks;
  // The caller's list is copied into the area, so the session does not depend on the caller's
  // array. Without a list pool_count stays 0, which select_pools reads as a request for every pool
  // of the kind.
  if (a.pool_count > 0 && a.pools != nullptr) {
    s->db.pools = static_cast<tbs_dbid_t *>(
        stg_alloc(s->db.area, sizeof(tbs_dbid_t) * size_t(a.pool_count)));
    if (s->db.pools == nullptr) return unexpected(kCkPoolModule, __LINE__);
    memcpy(s->db.pools, a.pools, sizeof(tbs_dbid_t) * size_t(a.pool_count));
    s->db.pool_count = a.pool_count;
  }
  const char *sync = getenv("QUILLON_CK_SYNC_LOCK_CHECK");
  // The environment variable counts when it is set and not empty, and only for pool kind 1.
  s->sync_lock_override = a.poolkind == 1 && sync != nullptr && sync[0] != '\0' ? 1 : 0;
  // Installed ahead of the argument checks below, so their error messages already pass through
  // echo_proc. An early return is fine because destroy_session removes the procedures.
  install_procs(s);
  // Kinds 1 and 2 get their own storage operations object. Kind 3 is valid but has none, so
  // db.psop.ops stays null and destroy_session tests for that.
  if (a.poolkind == 1) {
    (void)ck_spool_create_psop_obj(&s->db.psop);
  } else if (a.poolkind == 2) {
    (void)ck_dpool_create_psop_obj(&s->db.psop);
  } else if (a.poolkind != 3) {
    tbs_log_int_error(kVobFacility, common_table(), kCommonInvalidArgs, kCkPoolModule, __LINE__,
                      nullptr, "create_session");
    return TBS_ST_ERROR;
  }
  // -1 is the lowest value accepted and, like other small values, ends up as the default; -2 is
  // rejected.
  if (a.age < -1) {
    tbs_log_int_error(kVobFacility, common_table(), kCommonInvalidArgs, kCkPoolModule, __LINE__,
                      nullptr, "create_session");
    return TBS_ST_ERROR;
  }
  // The age is never below one hour: -1, 0 and 600 all become 3600, while 7200 is kept.
  s->age = a.age < kDefaultAge ? kDefaultAge : a.age;
  tbs_status_t st = map_get_replica_oid(a.vobh, &s->replica_oid);
  const char *stg = nullptr, *host = nullptr, *host_local = nullptr;
  if (st == 0) st = map_get_stg_pname(a.vobh, &stg);
  if (st == 0) st = map_get_fsname(a.vobh, &host, &host_local);
  if (st != 0) return st;
  s->stg_pname = ck_pool_copy(s->db.area, stg);
  s->host = ck_pool_copy(s->db.area, host);
  s->host_stg_pname = ck_pool_copy(s->db.area, host_local);
  // Zero flags select the four low bits. This file tests 1 (missing data), 2 (protection) and 4
  // (unreferenced containers).
  s->db.flags = a.flags == 0 ? 15u : a.flags;
  // The cache is switched on unless the variable holds a non-empty value; destroy_session switches
  // it off in either case.
  const char *no_cache = getenv("QUILLON_CK_POOL_DISABLE_CACHE");
  if (no_cache == nullptr || no_cache[0] == '\0')
    (void)ck_pool_cache_action(&s->db, VOB_CACHE_ENABLE);
  return 0;
}

// --- The summary ---

std::string phase_time(const ck_pool_phase_t &p) { return phase_duration(p.start_time, p.end_time); }

// Prints one of three results: a phase that never started gets the not-performed line, a started
// one gets its duration, and one that started without completing also gets a marker and the
// termination line.
void phase_line(const ck_pool_phase_t &p, int not_performed, int time_line) {
  if (p.started == 0) {
    imsg_print(IMSG_KIND_OK, table(), not_performed);
    return;
  }
  imsg_print(IMSG_KIND_OK, table(), time_line, phase_time(p).c_str());
  if (p.completed == 0) {
    imsg_print(IMSG_KIND_OK, table(), kStars);
    terminated_line();
  }
}

// The pass reports of one statistics record; `title` heads only the first.
void pool_reports(ck_pool_sess_t *s, const char *title, const ck_pool_stats_t &st) {
  // A pass is reported only once its check has completed. The second argument is 1 when no repair
  // completed, and 0 when one did.
  if (s->ref_check.completed != 0) {
    ck_pool_report_ref_pass_stats(title, s->ref_fix.completed != 0 ? 0 : 1, &st.ref);
    title = nullptr;
  }
  if (s->unref_check.completed != 0)
    ck_pool_report_unref_pass_stats(title, s->unref_fix.completed != 0 ? 0 : 1, &st.unref);
}

// Writes the closing report to the summary log as well as the usual outputs, by holding
// summary_depth above zero. It gathers needs_setup and the problem counts along the way, derives
// one verdict from them, then calls the summary hook.
void print_summary(ck_pool_sess_t *s) {
  ++s->summary_depth;
  EchoFor echo(s, CK_POOL_HOOK_SUMMARY);
  bool needs_setup = false;
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
  bold(table(), kCompleted, kind_text(s), date(s->end_time).c_str());
  blank();
  {
    const std::string title = IMSG_STYLE_BOLD_ON + std::string(kind_text(s)) + IMSG_STYLE_BOLD_OFF;
    imsg_print(IMSG_KIND_OK, table(), kSummaryTitle, title.c_str());
  }
  phase_line(s->ref_check, kRefCheckNot, kRefCheckTime);
  phase_line(s->ref_fix, kRefFixNot, kRefFixTime);
  phase_line(s->unref_check, kUnrefCheckNot, kUnrefCheckTime);
  phase_line(s->unref_fix, kUnrefFixNot, kUnrefFixTime);
  if (s->tmgrs_checked != 0) {
    blank();
    if (s->tmgrs_ok != 0) {
      imsg_print(IMSG_KIND_OK, table(), kCkPoolTmgrsOk);
    } else {
      imsg_print(IMSG_KIND_OK, table(), kCkPoolTmgrsNotSetup);
      needs_setup = true;
    }
  }
  blank();
  // roots_checked is still 0 when the root phase failed or was never reached, so an early stop is
  // reported as a discrepancy here and counted as serious below.
  if (s->roots_checked == 0) {
    imsg_print(IMSG_KIND_OK, table(), kRootsNotHealthy);
    imsg_print(IMSG_KIND_OK, table(), kRootsDiscrepancy, kind_text(s));
  } else if (s->roots_missing_id == 0) {
    imsg_print(IMSG_KIND_OK, table(), kRootsOk);
  } else {
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgRootsNoIdentity, kind_text(s));
    needs_setup = true;
  }
  blank();
  const int32_t pools = selected_count(s);
  // With several pools the depth drops from 1 to 0, which keeps the per-pool reports out of the
  // summary log; the totals after the loop go there instead. With a single pool its own report
  // goes to the summary and no totals are printed.
  if (pools > 1) --s->summary_depth;
  each_selected(s, [&](ck_pool_pool_t *p) {
    pool_reports(s, p->pname, p->stats);
    blank();
  });
  if (pools > 1) {
    ++s->summary_depth;
    pool_reports(s, format(table(), kTotals).c_str(), s->db.totals);
    blank();
  }
  const ck_pool_ref_stats_t &r = s->db.totals.ref;
  // Third source of needs_setup, after missing type manager operations and pool roots without an
  // identity.
  if (r.conts_unexpected_pname > 0) needs_setup = true;
  const bool fixed = s->ref_fix.completed != 0;
  // After a completed repair the final counts decide, otherwise the counts of the check. For
  // example, 2 missing and 1 corrupt object without a repair give 3, and unchecked roots raise
  // that to 4.
  const int32_t serious = (fixed ? r.final_objs_missing + r.final_objs_corrupt
                                 : r.objs_missing + r.objs_corrupt) +
                          (s->roots_checked == 0 ? 1 : 0);
  int32_t minor = fixed ? r.final_objs_misprotected : r.objs_misprotected;
  // Unreferenced containers count as minor until a repair pass over them has completed. With 1
  // misprotected object and 3 unreferenced containers the sum is 4, but 1 after that repair.
  if (s->unref_check.completed != 0 && s->unref_fix.completed == 0)
    minor += s->db.totals.unref.unref;
  // The order of the tests below sets the priority: serious beats minor, and minor beats unknown.
  // The healthy verdict therefore needs a completed reference check or repair with nothing found.
  const bool unknown = s->ref_check.completed == 0 && s->ref_fix.completed == 0;
  if (serious > 0)
    bold(table(), kSerious, kind_text(s));
  else if (minor > 0)
    bold(table(), kMinor, kind_text(s));
  else if (unknown)
    bold(table(), kUnknown, kind_text(s));
  else
    bold(table(), kCkPoolHealthy, kind_text(s));
  if (needs_setup) {
    blank();
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgNotSetup);
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgUseSetup);
  }
  blank();
  imsg_print(IMSG_KIND_OK, table(), kTranscriptLine,
             s->transcript != nullptr && s->transcript->pname != nullptr ? s->transcript->pname
                                                                         : "");
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  // The depth is lowered before the hook runs, so text printed by the hook is not taken for part
  // of this summary.
  --s->summary_depth;
  (void)call_stats_hook(s, CK_POOL_HOOK_SUMMARY, hook_record(s, 1));
}

// Writes the one-line record straight to its stream, bypassing echo_proc, so it reaches neither
// the transcript nor the console.
void write_dot_summary(ck_pool_sess_t *s) {
  if (s->dot_summary == nullptr || s->dot_summary->stream == nullptr) return;
  const ck_pool_ref_stats_t &r = s->db.totals.ref;
  // -1 marks counts that were not obtained, because no reference phase completed; 0 would read as
  // a result with no problems.
  int32_t in_nd = -1, in_mp = -1, fin_nd = -1, fin_mp = -1, loss_objs = 0, loss_items = 0;
  if (s->ref_fix.completed != 0) {
    in_nd = r.init_objs_missing + r.init_objs_corrupt;
    in_mp = r.init_objs_misprotected;
    fin_nd = r.final_objs_missing + r.final_objs_corrupt;
    fin_mp = r.final_objs_misprotected;
    loss_objs = r.fixed_objs_data_loss;
    loss_items = r.data_items_lost;
  } else if (s->ref_check.completed != 0) {
    // Without a repair the initial and final figures are the same. A check that finds 2 missing, 1
    // corrupt and 4 misprotected objects gives 3, 4, 3, 4 and then 0, 0 for the losses.
    in_nd = fin_nd = r.objs_missing + r.objs_corrupt;
    in_mp = fin_mp = r.objs_misprotected;
  }
  const std::string line = format(table(), kDotSummary, kind_name(s), "", in_nd, in_mp, fin_nd,
                                  fin_mp, loss_objs, loss_items);
  (void)fputs(line.c_str(), s->dot_summary->stream);
}

// Closes the reporting part of a session. It does nothing until open_logs has set started, and
// setting ended first keeps the summary from being printed twice.
void end_session(ck_pool_sess_t *s) {
  if (s->started == 0 || s->ended != 0) return;
  s->ended = 1;
  s->end_time = now();
  print_summary(s);
  write_dot_summary(s);
  if (s->kind_set_open != 0) {
    // The transcript belongs to kind_set, so the pointer is cleared before the set goes; echo_proc
    // would otherwise write to a closed stream.
    s->transcript = nullptr;
    (void)log_set_destroy(&s->kind_set);
    s->kind_set_open = 0;
  }
  // These two logs belong to log_set, which stays open until destroy_session. Clearing the
  // pointers stops further writes to them.
  s->summary = nullptr;
  s->dot_summary = nullptr;
}

// Tears down whatever part of the session was built. end_session has to come first, because the
// summary still needs the logs, the pool data and the area.
void destroy_session(ck_pool_sess_t *s) {
  if (s->db.area == nullptr) return;
  end_session(s);
  s->transcript = nullptr;
  s->summary = nullptr;
  s->dot_summary = nullptr;
  if (s->kind_set_open != 0) (void)log_set_destroy(&s->kind_set);
  if (s->log_set_open != 0) (void)log_set_destroy(&s->log_set);
  s->kind_set_open = s->log_set_open = 0;
  if (s->db.vobh != nullptr) (void)ck_pool_cache_action(&s->db, VOB_CACHE_DISABLE);
  // Messages printed while the log sets close still pass through echo_proc, which skips the logs
  // because their pointers are already null.
  remove_procs(s);
  if (s->db.psop.ops != nullptr) (void)s->db.psop.ops->psop_destroy(&s->db.psop);
  for (hash_ht_t *ht : {&s->db.dbid_ht, &s->db.ref_cont_pname_ht, &s->db.broken_cobj_stg_dir_ht,
                        &s->prot_descs, &s->problem_ht})
    if (*ht != nullptr) hash_delete_ht(ht);
  // Deleted last, since the names, paths and pool arrays used during the teardown live in this
  // area.
  stg_delete_area(&s->db.area);
}

// Destroys the session on every exit; a fault passing through first sets echo mode 0.
class CkPoolSessionGuard {
 public:
  explicit CkPoolSessionGuard(ck_pool_sess_t *s) : s_(s), faults_(std::uncaught_exceptions()) {}
  ~CkPoolSessionGuard() {
    // More exceptions in flight than at construction means this scope is being unwound. Comparing
    // counts, not testing for nonzero, keeps a guard built during another unwinding from
    // misreading it. The mode must change before destroy_session prints the summary.
    if (std::uncaught_exceptions() > faults_) s_->echo = CK_POOL_ECHO_ALL;
    destroy_session(s_);
  }
  CkPoolSessionGuard(const CkPoolSessionGuard &) = delete;
  CkPoolSessionGuard &operator=(const CkPoolSessionGuard &) = delete;

 private:
  ck_pool_sess_t *s_;
  int faults_;
};

// --- Pools, pathnames and logs ---

tbs_status_t select_pools(ck_pool_sess_t *s) {
  vobh_t v = s->db.vobh;
  // No explicit list: walk the pool objects in batches of 16 and keep those of the session's kind.
  // If none match, pool_count stays 0 and the session still goes on.
  if (s->db.pool_count == 0) {
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[16];
    std::basic_string<tbs_dbid_t> found;
    do {
      int32_t n = 0;
      // An error here or in the kind lookup must close the cursor before returning, as nothing
      // else holds it.
      if (tbs_status_t st = ob_next_objs(v, kCkPoolMtypePool, &cursor, 16, batch, &n); st != 0) {
        (void)ob_cursor_close(v, &cursor);
        return st;
      }
      if (cursor == nullptr) break;
      for (int32_t i = 0; i < n; ++i) {
        int32_t kind = 0;
        if (tbs_status_t st = pool_get_poolkind(v, batch[i], &kind); st != 0) {
          (void)ob_cursor_close(v, &cursor);
          return st;
        }
        if (kind == s->db.poolkind) found.push_back(batch[i]);
      }
    } while (cursor != nullptr);
    if (!found.empty()) {
      // found is local, so the ids move to the session area, where they last as long as the
      // session.
      s->db.pools = static_cast<tbs_dbid_t *>(stg_alloc(s->db.area, sizeof(tbs_dbid_t) * found.size()));
      if (s->db.pools == nullptr) return unexpected(kCkPoolModule, __LINE__);
      memcpy(s->db.pools, found.data(), sizeof(tbs_dbid_t) * found.size());
      s->db.pool_count = int32_t(found.size());
    }
  }
  if (s->db.pool_count > 0) {
    s->pool_names =
        static_cast<char **>(stg_alloc(s->db.area, sizeof(char *) * size_t(s->db.pool_count)));
    if (s->pool_names == nullptr) return unexpected(kCkPoolModule, __LINE__);
  }
  for (int32_t i = 0; i < s->db.pool_count; ++i) {
    const tbs_dbid_t pool = s->db.pools[i];
    if (imsg_should_trace(kPoolFacility, 1) && pool == 0)
      return unexpected(kCkPoolModule, __LINE__);
    char name[kPoolNameMax] = "";
    tbs_status_t st = obj_get_name_sil(v, pool, sizeof name, name);
    int32_t kind = 0;
    if (st == 0) st = pool_get_poolkind(v, pool, &kind);
    if (st != 0) return st;
    if ((s->pool_names[i] = ck_pool_copy(s->db.area, name)) == nullptr)
      return unexpected(kCkPoolModule, __LINE__);
    // Catches a caller's list that names a pool of another kind; pools found by the walk above
    // were already filtered.
    if (kind != s->db.poolkind) {
      imsg_print(IMSG_KIND_ERROR, table(), kNotKind, name, kind_name(s));
      return TBS_ST_ERROR;
    }
  }
  return 0;
}

// Tests whether pathnames can be formed by resolving object 2 in the view. An empty result is
// explained to the user, who may then go on without pathnames or stop the session.
tbs_status_t check_pathnames(ck_pool_sess_t *s) {
  char root[kPnameSize] = "";
  (void)ck_utl_obj_to_pname(s->db.vobh, 2, s->db.view_tag, sizeof root, root);
  if (root[0] != '\0') return 0;
  imsg_print(IMSG_KIND_ERROR, table(), kNoPnames);
  if (s->db.view_tag[0] != '\0') {
    imsg_print(IMSG_KIND_ERROR, table(), kBadView, s->db.view_tag);
  } else {
    char tag[256] = "";
    if (view_current_view_info(tag, sizeof tag, nullptr, 0, nullptr, 0, nullptr, 0, nullptr) != 0)
      imsg_print(IMSG_KIND_ERROR, table(), kSetView);
  }
  imsg_print(IMSG_KIND_OK, table(), kPathnameText);
  // With force there is nobody to ask, so the session continues. Otherwise the default answer is
  // no, and anything but yes ends it.
  if (s->force == 0) {
    const std::string question = format(table(), kContinue);
    if (imsg_prompt_yes_no(IMSG_KIND_OK, question.c_str(), IMSG_PROMPT_YES | IMSG_PROMPT_NO,
                           IMSG_PROMPT_NO) != IMSG_PROMPT_YES)
      return TBS_ST_ERROR;
  }
  // Records that the user, or force, accepted a run without pathnames.
  s->db.no_pnames = 1;
  return 0;
}

// Creates the outer log directory with the two summary logs, then a subdirectory for the pool kind
// with the transcript. Each open flag is set right after its set is created, so destroy_session
// closes exactly what exists.
tbs_status_t open_logs(ck_pool_sess_t *s, int new_log_dir) {
  // The flag is inverted for log_set_create: new_log_dir 0 passes 1, and nonzero passes 0.
  tbs_status_t st = log_set_create(s->db.area, s->log_dir, new_log_dir == 0 ? 1 : 0, &s->log_set);
  if (st != 0) {
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgLogSet, s->log_dir, tbs_strerror(st));
    return st;
  }
  s->log_set_open = 1;
  struct timeval tv {};
  if ((st = ob_get_time(s->db.vobh, &tv)) != 0) return st;
  s->ref_time = int64_t(tv.tv_sec);
  // From here on end_session prints a summary, even if one of the log files below cannot be
  // created. Failures above this line leave no summary.
  s->started = 1;
  s->start_time = now();
  for (auto [name, log] : {std::pair<const char *, log_t **>{"summary", &s->summary},
                           std::pair<const char *, log_t **>{".summary", &s->dot_summary}}) {
    if ((st = log_set_create_log(&s->log_set, name, log)) != 0) {
      const std::string pname = std::string(s->log_set.dir != nullptr ? s->log_set.dir : "") +
                                "\\" + name;
      imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgLogFile, pname.c_str(), tbs_strerror(st));
      return st;
    }
  }
  std::string kind_dir;
  if (s->log_set.dir != nullptr) {
    kind_dir = std::string(s->log_set.dir) + "\\poolkind_" + kind_name(s);
    // The path needs room for its terminating null, so a length equal to kPnameSize is already too
    // long.
    if (kind_dir.size() >= kPnameSize) return too_small(kCkPoolModule, __LINE__);
  }
  if ((st = log_set_create(s->db.area, kind_dir.c_str(), 0, &s->kind_set)) != 0) {
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgLogSet, kind_dir.c_str(), tbs_strerror(st));
    return st;
  }
  s->kind_set_open = 1;
  if ((st = log_set_create_log(&s->kind_set, "transcript", &s->transcript)) != 0) {
    const std::string pname = kind_dir + "\\transcript";
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgLogFile, pname.c_str(), tbs_strerror(st));
    // echo_proc tests this pointer, so it must not be left pointing at a log that failed to open.
    s->transcript = nullptr;
    return st;
  }
  return 0;
}

const char *transcript_pname(const ck_pool_sess_t *s) {
  return s->transcript != nullptr && s->transcript->pname != nullptr ? s->transcript->pname : "";
}

// Prints the session's settings. Raising summary_depth sends the same text to the summary log too,
// so open_logs must have run and select_pools must have filled pool_names.
void print_header(ck_pool_sess_t *s) {
  ++s->summary_depth;
  EchoFor echo(s, CK_POOL_HOOK_SESSION_START);
  char oid[64] = "";
  (void)tbs_oid_to_str(&s->replica_oid, oid);
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
  bold(table(), kStarting, kind_text(s), date(s->start_time).c_str());
  blank();
  imsg_print(IMSG_KIND_OK, table(), kRunningFrom, sysutl_myhostname());
  imsg_print(IMSG_KIND_OK, table(), kCkPoolVobLines, s->host, s->host_stg_pname, s->stg_pname, oid);
  imsg_print(IMSG_KIND_OK, table(), kRefTime, date(s->ref_time).c_str());
  std::string pools = format(table(), kPools);
  if (s->db.pool_count == 0) pools += format(table(), kAll);
  for (int32_t i = 0; i < s->db.pool_count; ++i) {
    if (i > 0) pools += format(common_table(), kCommonComma);
    pools += s->pool_names[i];
  }
  pools += "\n";
  // The pool names are data, so they go through "%s"; a percent sign in a name would otherwise be
  // read as a format directive.
  imsg_print(IMSG_KIND_OK, "%s", -1, pools.c_str());
  const std::string on = format(table(), kCkPoolEnabled), off = format(table(), kCkPoolDisabled);
  auto state = [&](bool b) { return b ? on.c_str() : off.c_str(); };
  imsg_print(IMSG_KIND_OK, table(), kMisprotOn, state((s->db.flags & 2u) != 0));
  imsg_print(IMSG_KIND_OK, table(), kNdataOn, state((s->db.flags & 1u) != 0));
  imsg_print(IMSG_KIND_OK, table(), kUnrefOn, state((s->db.flags & 4u) != 0));
  imsg_print(IMSG_KIND_OK, table(), kFixMode, state(s->fix != 0));
  // The data loss policy is shown only for a repair run with force.
  if (s->fix != 0 && s->force != 0) {
    // The cutoff is a 64-bit time in two halves with two special pairs: low 2147483647 with high 0
    // selects the no-loss line, and 0 with 0 the any-loss line. Otherwise the halves are joined,
    // so high 1 and low 0 mean 4294967296 seconds.
    if (s->cutoff_low == 2147483647u && s->cutoff_high == 0) {
      imsg_print(IMSG_KIND_OK, table(), kNoLoss);
    } else if (s->cutoff_low != 0 || s->cutoff_high != 0) {
      const int64_t t = int64_t((uint64_t(s->cutoff_high) << 32) | s->cutoff_low);
      imsg_print(IMSG_KIND_OK, table(), kLossSince, date(t).c_str());
    } else {
      imsg_print(IMSG_KIND_OK, table(), kAnyLoss);
    }
  }
  blank();
  imsg_print(IMSG_KIND_OK, table(), kTranscriptLine, transcript_pname(s));
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgEnd);
  --s->summary_depth;
}

// Runs the phases in order and stops at the first failure; the guard in ck_pool_session then still
// prints the summary. Pools and pathnames are settled before the logs are created, so a refusal
// there leaves no log directory behind.
tbs_status_t ck_pool_run(ck_pool_sess_t *s, int new_log_dir) {
  tbs_status_t st = select_pools(s);
  if (st == 0) st = check_pathnames(s);
  if (st == 0) st = open_logs(s, new_log_dir);
  if (st != 0) return st;
  print_header(s);
  // The hook can veto the session: a false result ends it before any pool is examined.
  if (!call_hook<ck_pool_hook_session_start_t>(s, CK_POOL_HOOK_SESSION_START, hook_record(s, 1),
                                               s->kind_set.dir != nullptr ? s->kind_set.dir : "",
                                               transcript_pname(s)))
    return TBS_ST_ERROR;
  for (int32_t i = 0; i < s->db.pool_count; ++i)
    if ((st = ck_pool_add_db_pool_info(&s->db, s->db.pools[i], nullptr)) != 0) return st;
  if (s->pool_locks != 0) imsg_print(IMSG_KIND_WARNING, table(), kPoolLocks, "ck_pool_session");
  // Type managers are examined for pool kind 1 alone; for the other kinds tmgrs_checked stays 0
  // and the summary omits the subject.
  if (s->db.poolkind == 1) {
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
    bold(table(), kCkPoolCheckingTmgrs);
    int32_t missing = 0;
    s->tmgrs_checked = 1;
    s->tmgrs_ok = 1;
    if (check_type_managers(s->db.area, &missing) == 0 && missing > 0) {
      s->tmgrs_ok = 0;
      imsg_print(IMSG_KIND_OK, table(), kTmgrsMissing);
    } else {
      imsg_print(IMSG_KIND_OK, table(), kCkPoolTmgrsOk);
    }
  }
  imsg_print(IMSG_KIND_OK, cmsg(), kCmsgStart);
  bold(table(), kCkPoolCheckingRoots, kind_text(s));
  int32_t missing_id = 0;
  // On failure roots_checked remains 0, which print_summary turns into one serious problem.
  if ((st = ck_pool_check_pool_roots(s->db.vobh, s->db.area, s->db.poolkind, &missing_id)) != 0) {
    imsg_print(IMSG_KIND_ERROR, table(), kRootsDiscrepancy, kind_text(s));
    return st;
  }
  s->roots_checked = 1;
  s->roots_missing_id = missing_id;
  if (missing_id == 0)
    imsg_print(IMSG_KIND_OK, table(), kRootsOk);
  else
    imsg_print(IMSG_KIND_OK, cmsg(), kCmsgRootsNoIdentity, kind_text(s));
  // Kind 3 has no container passes. With no reference phase completed, a run whose roots were
  // checked ends with the unknown verdict, not the healthy one.
  if (s->db.poolkind == 3) {
    blank();
    imsg_print(IMSG_KIND_OK, table(), kCleartext);
    return 0;
  }
  // prelude made the same test, but the start hook and the phases above have run since then.
  if (map_db_trans_in_progress(s->db.vobh) != 0) {
    tbs_log_int_error(kVobFacility, _vob_vob_msg_table_adr(), kVobTransInProgress, kCkPoolModule,
                      __LINE__, nullptr, "ck_pool_session");
    return TBS_ST_ERROR;
  }
  // The reference pass runs for any of the bits 1, 2 and 4, so flags 4 runs both passes, flags 3
  // only this one, and flags 8 neither.
  if ((s->db.flags & 7u) != 0 && (st = ck_pool_ref_cont_pass(s)) != 0) return st;
  if ((s->db.flags & 4u) != 0 && (st = ck_pool_unref_cont_pass(s)) != 0) return st;
  return 0;
}

}  // namespace

// --- Shared with the setup entry ---

bool feature_supported(vobh_t vobh) {
  // A non-empty value skips the question to the server and reports the feature as supported.
  const char *off = getenv("QUILLON_CHECKVOB_DISABLE_FEATURE_CHECK");
  if (off != nullptr && off[0] != '\0') return true;
  vobsvr_handle_t *h = nullptr;
  if (map_get_vobsvrh(vobh, &h) != 0) return false;
  // Starts at 1 because 0 is the positive answer; a call that leaves it untouched then counts as
  // unsupported.
  int32_t answer = 1;
  return vobsvr_feature_check(h, "checkvob", 1, &answer, nullptr) == 0 && answer == 0;
}

// Checks what must hold before a session exists. It runs before install_procs, so its messages go
// to the caller's own output procedures and not to a transcript.
tbs_status_t prelude(vobh_t vobh, const char *entry, int fix, int require_locked) {
  if (map_db_trans_in_progress(vobh) != 0) {
    tbs_log_int_error(kVobFacility, _vob_vob_msg_table_adr(), kVobTransInProgress, kCkPoolModule,
                      __LINE__, nullptr, entry);
    return TBS_ST_ERROR;
  }
  if (!feature_supported(vobh)) {
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgVersionMismatch);
    return TBS_ST_ERROR;
  }
  // The remaining conditions concern repairs only. A plain check skips the permission, host and
  // lock tests, so require_locked has no effect without fix.
  if (fix == 0) return 0;
  if (tbs_status_t st = acc_check_simple(kCkPoolOpReconstruct, vobh); st != 0) return st;
  const char *host = nullptr, *host_local = nullptr;
  if (tbs_status_t st = map_get_fsname(vobh, &host, &host_local); st != 0) return st;
  // Repairs must run on the host that holds the storage; an unknown host is refused as well.
  if (host == nullptr || fileutl_is_localhost(host) == 0) {
    imsg_print(IMSG_KIND_ERROR, cmsg(), kCmsgFixHost, host != nullptr ? host : "");
    return TBS_ST_ERROR;
  }
  if (require_locked != 0) {
    int locked = 0;
    if (tbs_status_t st = ck_utl_is_vob_locked(vobh, 0, &locked); st != 0) return st;
    if (locked == 0) return TBS_ST_ERROR;
  }
  return 0;
}

// Counts the type managers that lack the get_cont_info operation and warns about each one. The
// result lands in *missing, while the status tells whether the list could be read.
tbs_status_t check_type_managers(stg_area_t area, int32_t *missing) {
  *missing = 0;
  int count = 0;
  char **names = nullptr;
  if (tbs_status_t st = tbs_mgr_get_mgr_list(area, &count, &names); st != 0) return st;
  for (int i = 0; i < count; ++i) {
    // These two managers are passed over without being asked and never add to the count.
    if (strcmp(names[i], "whole_copy") == 0 || strcmp(names[i], "directory") == 0) continue;
    int supported = 1;
    // A manager counts as missing the operation only when the query succeeds and answers 0.
    if (tbs_mgr_is_supported_op(names[i], "get_cont_info", &supported) == 0 && supported == 0) {
      imsg_print(IMSG_KIND_WARNING, table(), kTmgrNoOp, names[i], "get_cont_info");
      ++*missing;
    }
  }
  (void)tbs_mgr_free_mgr_list(&count, &names);
  return 0;
}

tbs_status_t open_data_file(ck_pool_sess_t *s, const char *name, log_t *log) {
  // placeholder
  if (s->kind_set.dir == nullptr) {
    *log = log_t{};
    return 0;
  }
  const std::string pname = std::string(s->kind_set.dir) + "\\" + name;
  if (pname.size() >= kPnameSize) return too_small(kCkPoolModule, __LINE__);
  return log_create(STG_AREA_HEAP, pname.c_str(), log);
}

}  // namespace vob::ck::pool

// Entry point of the checker. The steps depend on their order: prelude, zeroed session, guard,
// create_session, then ck_pool_run. Whatever status comes back, the guard's destructor prints the
// summary if logging had started and releases the session.
extern "C" tbs_status_t ck_pool_session(vobh_t vobh, const char *view_tag, const char *log_dir,
                                        int new_log_dir, int fix, int force, uint32_t cutoff_low,
                                        uint32_t cutoff_high, int require_locked, int pool_locks,
                                        int32_t poolkind, int32_t pool_count,
                                        const tbs_dbid_t *pools, int32_t batch, uint32_t flags,
                                        int write_data_files, int32_t age,
                                        const ck_pool_hooks_t *hooks) {
  using namespace vob::ck::pool;
  vob::trace_called(vob::ck::kPoolFacility, "ck_pool_session");
  // Comes before the session is set up, so a refusal has nothing to undo.
  if (tbs_status_t st = prelude(vobh, "ck_pool_session", fix, require_locked); st != 0) return st;
  ck_pool_sess_t s;
  // The teardown reads flags and pointers that create_session may not have reached, so all of them
  // must start as zero.
  memset(&s, 0, sizeof s);
  // Built before create_session so that a session that fails halfway is also taken down.
  CkPoolSessionGuard guard(&s);
  const Args a{vobh,       view_tag, log_dir,       fix,      force,      cutoff_low,
               cutoff_high, require_locked, pool_locks, poolkind, pool_count, pools,
               batch,      flags,    write_data_files, age,    hooks};
  if (tbs_status_t st = create_session(&s, a); st != 0) return st;
  return ck_pool_run(&s, new_log_dir);
}
