// Database sessions and transactions of a VOB handle: opening on demand, intent, nested
// transactions with the read shortcut, held transactions and operation groups, the guards of
// the public interface, closing, and the report of database statuses.
#include "vob/session/map_db.h"

#include <string>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/clp.h"
#include "ks/date.h"
#include "ks/list.h"
#include "ks/pfm.h"
#include "ks/rt.h"
#include "map_cache_priv.h"
#include "map_priv.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache.h"

namespace {

// Keeps one database session and one counted transaction per VOB handle. map_db_start_trans opens
// the session on demand and enters the outermost level, which may skip the server for a read;
// further starts count tr_lvl up, ends count it down, and the last one commits. tr_on says that
// the transaction is alive, and after an abort it is 0 while tr_lvl may still count callers that
// have yet to unwind. Timers close an idle session and end an operation group, so code that
// changes this state brackets it with vob::Inhibit. Database statuses leave through
// map_db_report_error as messages and shared statuses.
constexpr const char kMapDbModule[] = "map_db";
// The open option the database client takes as its last word.
constexpr int32_t kOpenOption = 8;
// The operation group's timer: 0 seconds and 50000 millionths.
constexpr int32_t kOpGroupMicros = 50000;
// Bits of the VOB object's flag word.
constexpr uint32_t kMapDbFlagReplicated = 0x40;
// These bits are read in start_outermost from the flag word a start brings back, and are spread
// over separate fields of the handle.
constexpr uint32_t kMapDbFlagPcLineCount = 0x1000;
constexpr uint32_t kMapDbFlagProcessVob = 0x20000;
constexpr uint32_t kMapDbFlagLightweight = 0x100000;

// A transaction is open in some VOB: only selects a trace line.
bool g_trans_somewhere = false;
// The command stack text last seen, sent with every start that asks the server.
std::string g_cmd_text;

template <class... Args>
void map_db_trace(int level, const char *format, Args... args) {
  // Saves the formatting, not the arguments: these are evaluated at the call even when the level
  // is off. trace_named exists to avoid that for the VOB's name.
  if (imsg_trace_wanted(vob::kMapSubsystem, level))
    imsg_print(IMSG_KIND_TRACE, format, -1, args...);
}

// A trace line naming the VOB: the name is looked up only when the line is printed.
void trace_named(int level, const char *format, vobinfo_t *v) {
  if (imsg_trace_wanted(vob::kMapSubsystem, level))
    imsg_print(IMSG_KIND_TRACE, format, -1, map_get_any_vob_name(v));
}

void trace_state(vobinfo_t *v, const char *what) {
  // Tested up front so that the tag and the four state fields are not gathered for a line nobody
  // prints.
  if (!imsg_trace_wanted(vob::kMapSubsystem, 4)) return;
  imsg_print(IMSG_KIND_TRACE, "%s: %s int=%ld; area=%ld; tr_on=%ld; tr_lvl=%ld\n", -1,
             v->tag != nullptr ? v->tag : "NULL", what, long(v->intent), long(v->area),
             long(v->tr_on), long(v->tr_lvl));
}

// A database failure: its message and status, and the failure trace of this module.
tbs_status_t map_db_report(vobinfo_t *v, int32_t db_status, int line) {
  // The status returned is the mapped one; line is the place of the failing call, which the
  // general report cannot know.
  const tbs_status_t st = map_db_report_error(v, db_status);
  map_db_trace(1, "Failure at \"%s\":%d.\n", kMapDbModule, line);
  return st;
}


void idle_fired(void *datum);
void op_group_fired(void *datum);

// Clearing the pointer matters as much as unscheduling: a non-null idle_timer is taken to be a
// timer still pending.
void cancel_idle(vobinfo_t *v) {
  if (v->idle_timer != nullptr) rt_unsched(v->idle_timer);
  v->idle_timer = nullptr;
}

void arm_idle(vobinfo_t *v) {
  // Does nothing unless the handle has asked for the timeout, so callers can arm without testing.
  // An earlier timer is cancelled first, which keeps one per handle and restarts the full wait.
  if (!v->idle_timeout_on) return;
  cancel_idle(v);
  v->idle_timer = rt_sched(idle_fired, v, MAP_DB_IDLE_SECONDS);
}

void idle_fired(void *datum) {
  auto *v = static_cast<vobinfo_t *>(datum);
  // This timer has already gone off, so the pointer is dropped first; otherwise map_db_close would
  // go on to unschedule it through cancel_idle.
  v->idle_timer = nullptr;
  // A session inside a transaction is left alone, and map_db_close itself refuses while cursors
  // are open.
  if (v->dbh != nullptr && !v->tr_on) (void)map_db_close(v);
}

void op_group_fired(void *datum) {
  auto *v = static_cast<vobinfo_t *>(datum);
  // Dropped before the end for the same reason as in idle_fired. If the transaction was ended or
  // aborted in the meantime, nothing is left to do.
  v->op_group_timer = nullptr;
  if (v->tr_on) (void)map_db_end_held_trans(v);
}

// Leaves the transaction's suspension level and clears what its outermost start set.
void close_transaction(vobinfo_t *v) {
  // tr_lvl and the inhibit suspension are left to the callers, which treat them differently: a
  // commit sets the level to 0, an abort takes off one. The idle wait starts again from here.
  v->tr_on = 0;
  v->area = 0;
  v->server_asked = 0;
  arm_idle(v);
}

// The lock intent is kept on the handle, but opening a session and changing its intent show the
// server 2 for it. map_db_set_intent therefore changes between lock and 2 without a server call.
int32_t server_intent(int32_t intent) { return intent == MAP_DB_INTENT_LOCK ? 2 : intent; }

// The read shortcut: the facts of an open session are fresh for 300 seconds unless marked
// stale, and a command pushed or popped since the last start asks for them again.
bool shortcut_allowed(vobinfo_t *v, int32_t intent, bool opened_here, bool stack_changed) {
  if (intent != MAP_DB_INTENT_READ || opened_here || stack_changed) return false;
  if (v->vob_info_stale) return false;
  // The outermost start has just set last_use_time, so it serves as the present time. With facts
  // from second 1000 and a limit of 300, a start at 1300 may skip the server and one at 1301 may
  // not.
  return v->last_use_time - v->vob_info_time <= MAP_DB_VOB_INFO_FRESH;
}

// One abort of the server transaction with its bookkeeping; the server's status.
int32_t abort_server(vobinfo_t *v) {
  int32_t db_st = 0;
  // A transaction begun by the read shortcut is unknown to the server, so there is nothing to
  // abort there and the status stays 0.
  if (v->server_asked) db_st = db_abort_trans(v->dbh);
  // Takes off one level although the transaction is over for all. Aborting at level 3 leaves
  // tr_lvl at 2 with tr_on at 0, and the two outer callers then count the rest down with their own
  // ends or aborts.
  if (v->tr_lvl > 0) --v->tr_lvl;
  close_transaction(v);
  // The suspension taken by enter_transaction is given back only while the count is still the one
  // recorded there.
  if (pfm_inhibit_suspend_count() == v->suspend_depth && v->suspend_depth > 0)
    pfm_enable_suspend();
  v->suspend_depth = 0;
  return db_st;
}

// Closes the session after a start found another database than the handle knew.
tbs_status_t drop_changed_session(vobinfo_t *v) {
  (void)abort_server(v);
  // The start that found the change fails, so no outer caller will count this level down; it is
  // cleared outright.
  v->tr_lvl = 0;
  (void)db_close_db(v->dbh);
  v->dbh = nullptr;
  v->intent = 0;
  v->area = 0;
  // Needed after the abort, since close_transaction may just have armed the idle timer for the
  // session that is now closed.
  cancel_idle(v);
  return TBS_ST_ERROR;
}

// The outermost level: one level of inhibit suspension lasts until its commit or first abort.
void enter_transaction(vobinfo_t *v, int32_t area) {
  // The level, the area and tr_on change together, and map_db_start_trans panics when it finds
  // tr_lvl and tr_on disagreeing.
  ++v->tr_lvl;
  v->area = area;
  v->tr_on = 1;
  pfm_inhibit_suspend();
  // Recorded after suspending, so it includes this transaction's own level; abort_server compares
  // against it.
  v->suspend_depth = pfm_inhibit_suspend_count();
  // The idle timer rests while a transaction is open, and close_transaction arms it again.
  cancel_idle(v);
}

// Steps 5 and 6 of an outermost start, inside the bracket.
tbs_status_t start_outermost(vobinfo_t *v, int32_t area, int32_t intent, bool opened_here,
                             bool stack_changed) {
  if (shortcut_allowed(v, intent, opened_here, stack_changed)) {
    // Both the commit and the abort read this flag, to skip the server for a transaction it was
    // not told about.
    v->server_asked = 0;
  } else {
    db_trans_cmd_t command{};
    command.form = 1;
    // Points into the process-wide string, which must not change before the call returns. It is
    // sent even when the stack did not change for this handle.
    command.u.text = const_cast<char *>(g_cmd_text.c_str());
    db_dbid_t vob_dbid = 0, vob_type = 0;
    uint32_t flags = 0;
    tbs_oid_t oid = TBS_OID_NULL;
    vob_mtype_t mtype = 0;
    vob_feature_level_t level = 0;
    const int32_t db_st = db_start_trans_get_info(v->dbh, intent, area, &command, &vob_dbid,
                                                  &flags, &oid, &mtype, &vob_type, &level);
    // Returns before enter_transaction, so a failed start leaves no level, no suspension and tr_on
    // at 0.
    if (db_st != 0) return map_db_report(v, db_st, __LINE__);
    v->server_asked = 1;
    // Only the VOB area describes the VOB object, and a dbid of 0 means there is none yet; in both
    // cases the handle's facts stay as they were.
    if (area == MAP_DB_AREA_VOB && vob_dbid != 0) {
      v->pc_line_count = (flags & kMapDbFlagPcLineCount) != 0;
      v->process_vob = (flags & kMapDbFlagProcessVob) != 0;
      v->lightweight_project_model = (flags & kMapDbFlagLightweight) != 0;
      v->replicated = (flags & kMapDbFlagReplicated) != 0;
      v->feature_level = level;
      v->vob_info_time = vob::now();
      // Slot 1 is the VOB object itself, so a later map_get_wk_obj for number 1 hits without a
      // read.
      v->wk_obj[1] = vob_dbid;
      map_objflags_cache_save(v, vob_dbid, flags);
      // Every start that asks the server brings the VOB object's oid again, nearly always the
      // one held: saving it anew would take it out of the oid index and put it back.
      if (!vob::oid_cache_holds(v, vob_dbid, oid)) map_oid_cache_save(v, vob_dbid, &oid);
      map_mtype_cache_save(v, vob_dbid, mtype);
      map_objtype_cache_save(v, vob_dbid, vob_type);
    }
    // Entered before the checks below, so that drop_changed_session has a level and a suspension
    // to undo.
    enter_transaction(v, area);
    // A session opened by this start may reach another database than the one the handle's caches
    // were filled from. Generation and oid are compared before the start is allowed to succeed.
    if (area == MAP_DB_AREA_VOB && opened_here) {
      uint32_t gen = 0;
      const int32_t gen_st = db_get_db_gen_num(v->dbh, &gen);
      if (gen_st != 0) {
        // Reported before the session is dropped and kept in st, because drop_changed_session
        // returns its own general error.
        const tbs_status_t st = map_db_report(v, gen_st, __LINE__);
        (void)drop_changed_session(v);
        return st;
      }
      const int32_t g = static_cast<int32_t>(gen);
      // -1 means that no generation is recorded yet. If the first open records 5, a later
      // reopening that finds 5 passes, and one that finds 6 prints the message and loses the
      // session.
      if (v->db_gen_num != -1 && v->db_gen_num != g) {
        imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_GEN_CHANGED,
                   map_get_any_vob_name(v));
        return drop_changed_session(v);
      }
      // A null oid, as the variable holds when the server gives none, is not compared.
      if (!vob::is_null(oid) && !tbs_oid_eq(&oid, &v->vob_oid)) {
        imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_OID_CHANGED,
                   map_get_any_vob_name(v));
        return drop_changed_session(v);
      }
      if (v->db_gen_num == -1) v->db_gen_num = g;
      // Cleared only after the checks have passed, so facts from a rejected database are not
      // declared fresh here.
      v->vob_info_stale = 0;
    } else if (area == MAP_DB_AREA_VOB && vob_dbid != 0) {
      v->vob_info_stale = 0;
    }
    return 0;
  }
  // The shortcut's path: the level and suspension are the same as for a real start, but the facts
  // and their time are left untouched, so they go on ageing.
  enter_transaction(v, area);
  return 0;
}

}  // namespace

extern "C" {

// --- Sessions ---

tbs_status_t map_db_open(vobh_t v, int32_t intent) {
  vob::trace_called(vob::kMapSubsystem, "map_db_open");
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  v->last_use_time = vob::now();
  tbs_status_t st = 0;
  // With a session already open this becomes a change of intent, so opening twice does no harm.
  if (v->dbh != nullptr) {
    st = map_db_set_intent(v, intent);
  } else {
    const char *path = nullptr;
    const char *host = nullptr, *local = nullptr;
    st = map_get_stg_item_name(v, VOB_STG_ITEM_DB, 0, 1, &path);
    // Copied so that the path no longer depends on the returned pointer while map_get_fsname runs.
    std::string db_path = st == 0 ? path : "";
    if (st == 0) st = map_get_fsname(v, &host, &local);
    if (st == 0) {
      trace_named(2, "opening database for \"%s\"\n", v);
      vob::Inhibit bracket;
      db_db_h_t dbh = nullptr;
      const int32_t db_st =
          db_open_db(host, db_path.c_str(), server_intent(intent), kOpenOption, &dbh);
      if (db_st == 0) {
        v->dbh = dbh;
        // Keeps the caller's own intent, not the mapped one, so that map_db_is_write_trans can
        // tell a lock.
        v->intent = intent;
        v->area = 0;
        arm_idle(v);
      } else {
        st = map_db_report(v, db_st, __LINE__);
      }
    }
  }
  // Printed on top of the specific report, for a failed change of intent as well as for a failed
  // open.
  if (st != 0)
    imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_OPEN_TROUBLE,
               map_get_any_vob_name(v));
  return st;
}

tbs_status_t map_db_set_intent(vobh_t v, int32_t intent) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // The server sees no difference between the two intents, so only the handle's record changes,
  // even inside a transaction.
  if (server_intent(intent) == server_intent(v->intent)) {
    v->intent = intent;
    return 0;
  }
  if (v->tr_on) {
    // A nested read inside a stronger transaction is granted as it is: v->intent stays, for
    // example, at write. The opposite, raising a read transaction, is refused below because the
    // server's intent is not changed while a transaction is open.
    if (intent == MAP_DB_INTENT_READ) return 0;
    tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), vob::MAP_MSG_RESET_INTENT, kMapDbModule,
                      __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  map_db_trace(4, "changing intent\n");
  vob::Inhibit bracket;
  const int32_t db_st = db_set_intent(v->dbh, server_intent(intent));
  if (db_st != 0) return map_db_report(v, db_st, __LINE__);
  v->intent = intent;
  return 0;
}

tbs_status_t map_db_close(vobh_t v) {
  vob::trace_called(vob::kMapSubsystem, "map_db_close");
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  if (v->dbh == nullptr) return 0;
  // Cursors and a transaction both need the session, so either one makes the close fail with
  // everything left in place. The caller has to finish them and call again.
  if (v->open_cursors > 0) {
    imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_OPEN_CURSORS,
               map_get_any_vob_name(v));
    return TBS_ST_ERROR;
  }
  if (v->tr_on) {
    tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), vob::MAP_MSG_CLOSE_IN_TRANS,
                      kMapDbModule, __LINE__, nullptr, map_get_any_vob_name(v));
    return TBS_ST_ERROR;
  }
  trace_named(2, "closing database for \"%s\"\n", v);
  int32_t db_st = 0;
  {
    vob::Inhibit bracket;
    // The handle is forgotten whatever the server answers. A failing close is printed below but
    // still returns 0, since the session can no longer be used.
    db_st = db_close_db(v->dbh);
    v->dbh = nullptr;
    v->intent = 0;
    v->area = 0;
    cancel_idle(v);
  }
  if (db_st != 0) {
    (void)map_db_report(v, db_st, __LINE__);
    imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_CLOSE_TROUBLE,
               map_get_any_vob_name(v));
  }
  return 0;
}

tbs_status_t map_db_close_vob(vobh_t *vobh) {
  // The handle is unregistered only once its session is closed; a refused close leaves the handle
  // registered and *vobh unchanged.
  const tbs_status_t st = map_db_close(*vobh);
  if (st != 0) return st;
  return map_unregister_vob(vobh);
}

tbs_status_t map_db_close_resources(vobh_t *vobh) {
  // Follows the order of map_db_close_vob: a refused close keeps the handle's other resources too.
  const tbs_status_t st = map_db_close(*vobh);
  if (st != 0) return st;
  return map_close_resources(vobh);
}

tbs_status_t map_db_close_all(void) {
  list_hdr_t *list = vob::handle_list();
  if (list == nullptr) return 0;
  for (list_elem_t *e = list->first; e != nullptr; e = e->next) {
    auto *v = static_cast<vobinfo_t *>(e->value);
    if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
    if (v->dbh == nullptr) continue;
    // Stops at the first refusal, so the handles later in the list keep their sessions.
    const tbs_status_t st = map_db_close(v);
    if (st != 0) return st;
  }
  return 0;
}

tbs_status_t map_db_close_idle(void) {
  list_hdr_t *list = vob::handle_list();
  if (list == nullptr) return 0;
  const int64_t t = vob::now();
  for (list_elem_t *e = list->first; e != nullptr;) {
    auto *v = static_cast<vobinfo_t *>(e->value);
    // Moves on before the close, so that the loop does not depend on the list element surviving
    // map_db_close_resources.
    e = e->next;
    // Tests the time since last use, which an outermost start and end renew. Handles in a
    // transaction are passed over, and a refused close is left for a later sweep.
    if (v->dbh != nullptr && !v->tr_on && t - v->last_use_time > MAP_DB_IDLE_SWEEP_SECONDS) {
      vobh_t h = v;
      (void)map_db_close_resources(&h);
    }
  }
  return 0;
}

tbs_status_t map_db_enable_idle_timeout(vobh_t v, int enable) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  const int32_t on = enable ? 1 : 0;
  // A repeated enable returns here and so does not restart a wait already running.
  if (on == v->idle_timeout_on) return 0;
  vob::Inhibit bracket;
  v->idle_timeout_on = on;
  if (!on)
    cancel_idle(v);
  else if (v->dbh != nullptr && !v->tr_on)
    arm_idle(v);
  return 0;
}

// --- Transactions ---

tbs_status_t map_db_start_trans(vobh_t v, int32_t area, int32_t intent, db_db_h_t *dbh) {
  vob::trace_called(vob::kMapSubsystem, "map_db_start_trans");
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // The time of last use is read by the idle sweep and the read shortcut, both only outside a
  // transaction: a nested level does not read the clock again.
  if (v->tr_lvl == 0) v->last_use_time = vob::now();
  // Remembered because a freshly opened session rules out the read shortcut and calls for the
  // generation and oid checks.
  bool opened_here = false;
  tbs_status_t st = 0;
  if (v->dbh == nullptr) {
    st = map_db_open(v, intent);
    if (st != 0) return st;
    opened_here = true;
  } else if (intent != v->intent) {
    st = map_db_set_intent(v, intent);
    if (st != 0) return st;
  }
  if (v->tr_lvl > 0) {
    // A level without a live transaction is what an inner abort leaves behind. Starting again
    // before the outer callers have unwound would mix a new transaction into their count, so this
    // stops the process.
    if (!v->tr_on) {
      tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), vob::MAP_MSG_NO_TRANS_LEVEL,
                        kMapDbModule, __LINE__, nullptr, int(v->tr_lvl));
      pfm_panic(kMapDbModule, __LINE__);
    }
    // One transaction covers one area. The refused start adds no level, so its caller must not end
    // it.
    if (area != v->area) {
      tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), vob::MAP_MSG_TWO_AREAS, kMapDbModule,
                        __LINE__, nullptr, int(v->area), int(area));
      return TBS_ST_ERROR;
    }
    ++v->tr_lvl;
  } else {
    if (g_trans_somewhere) map_db_trace(4, "Starting a transaction in multiple VOBs\n");
    g_trans_somewhere = true;
    if (v->tr_on) {
      tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), vob::MAP_MSG_ALREADY_IN_TRANS,
                        kMapDbModule, __LINE__, nullptr);
      pfm_panic(kMapDbModule, __LINE__);
    }
    trace_named(4, intent == MAP_DB_INTENT_READ ? "auto-starting transaction for \"%s\"\n"
                                                : "starting transaction for \"%s\"\n",
                v);
    int counter = v->cmd_stack_counter;
    // A null answer is taken as no change since the counter passed in. Otherwise the text is
    // copied into g_cmd_text and the start must ask the server, so that it learns the new command.
    const char *stack = clp_get_cmd_stack(&counter);
    const bool stack_changed = stack != nullptr;
    if (stack_changed) {
      v->cmd_stack_counter = counter;
      g_cmd_text = stack;
    }
    vob::Inhibit bracket;
    st = start_outermost(v, area, intent, opened_here, stack_changed);
    if (st != 0) return st;
  }
  trace_state(v, "beg");
  *dbh = v->dbh;
  return 0;
}

tbs_status_t map_db_end_trans(vobh_t v, db_db_h_t *dbh) {
  vob::trace_called(vob::kMapSubsystem, "map_db_end_trans");
  // A caller's handle variable is nulled by its own end or abort, so ending once more through it
  // is harmless.
  if (v == nullptr || *dbh == nullptr) return 0;
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // Taken at the last level only, as with the start; the idle sweep does not look at it inside a
  // transaction.
  if (v->tr_lvl <= 1) v->last_use_time = vob::now();
  if (v->tr_lvl == 0) {
    tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), vob::MAP_MSG_BAD_NESTING, kMapDbModule,
                      __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  trace_named(4, "ending transaction for \"%s\"\n", v);
  if (v->tr_lvl > 1) {
    // A nested level only counts down, as a nested start only counts up: the bracket guards
    // what an outermost end changes, and a write transaction ends hundreds of nested levels.
    --v->tr_lvl;
  } else {
    vob::Inhibit bracket;
    if (v->tr_lvl == 1 && v->tr_on) {
      // A start that asked no server has nothing to commit there.
      const int32_t db_st = v->server_asked ? db_end_trans(v->dbh) : 0;
      // A failed commit returns with tr_lvl, tr_on and *dbh unchanged: the transaction still
      // counts as open, and the caller has to abort it. For the two excepted statuses the commit
      // message is left out but the status itself is still reported.
      if (db_st != 0) {
        if (db_st != DB_S_TIMEDOUT && db_st != DB_S_NEEDS_RECOVERY)
          imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_COMMIT_FAILED,
                     map_get_any_vob_name(v), long(db_st));
        return map_db_report(v, db_st, __LINE__);
      }
      v->tr_lvl = 0;
      g_trans_somewhere = false;
      close_transaction(v);
      // Gives back the level taken by enter_transaction, once the state it covered has been
      // cleared.
      pfm_enable_suspend();
      v->suspend_depth = 0;
      acc_clear_type_locked();
    } else {
      // The outermost caller of a transaction already aborted further in. After three starts and
      // an abort at the third, tr_lvl is 2; the second caller's end makes it 1 above, and the
      // first caller's end arrives here and makes it 0.
      --v->tr_lvl;
    }
  }
  trace_state(v, "end");
  *dbh = nullptr;
  return 0;
}

tbs_status_t map_db_abort_trans(vobh_t v, db_db_h_t *dbh) {
  vob::trace_called(vob::kMapSubsystem, "map_db_abort_trans");
  if (v == nullptr) return 0;
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  v->last_use_time = vob::now();
  // Nothing to abort is a success, so a failure path may call this without knowing whether its
  // start worked.
  if (v->tr_lvl == 0) {
    *dbh = nullptr;
    return 0;
  }
  trace_named(4, "aborting transaction for \"%s\"\n", v);
  {
    vob::Inhibit bracket;
    if (v->dbh != nullptr && v->tr_on) {
      const int32_t db_st = abort_server(v);
      if (db_st != 0) {
        imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_ABORT_FAILED,
                   map_get_any_vob_name(v));
        // When the server cannot abort, the state of its transaction is unknown, so the session is
        // closed and the next start opens a new one.
        const tbs_status_t st = map_db_report(v, db_st, __LINE__);
        (void)map_db_close(v);
        *dbh = nullptr;
        return st;
      }
    } else {
      // The transaction was already aborted at an inner level; this caller only takes off its own.
      --v->tr_lvl;
    }
    // The abort has also ended the transaction that an operation group held. With the group at
    // level 1 and a nested caller at level 2, the abort leaves 1, and the call below takes off the
    // group's level and its held count. The timer is cleared first because that call comes back
    // through this function.
    if (v->op_group_timer != nullptr) {
      rt_unsched(v->op_group_timer);
      v->op_group_timer = nullptr;
      (void)map_db_abort_held_trans(v);
    }
  }
  trace_state(v, "abort");
  *dbh = nullptr;
  return 0;
}

int map_db_trans_in_progress(vobh_t v) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return 0;
  return v->tr_on != 0;
}

int map_db_is_write_trans(vobh_t v) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return 0;
  return v->tr_on && (v->intent == MAP_DB_INTENT_WRITE || v->intent == MAP_DB_INTENT_LOCK);
}

tbs_status_t map_get_curr_trans_info(vobh_t v, int32_t *area, int32_t *intent,
                                     int32_t *level) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  *area = v->area;
  *intent = v->intent;
  *level = v->tr_lvl;
  return 0;
}

tbs_status_t map_half_trans_committed(vobh_t v, int32_t *flag) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  *flag = v->half_committed;
  return 0;
}

tbs_status_t map_set_half_trans_committed(vobh_t v, int32_t flag) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  v->half_committed = flag;
  return 0;
}

tbs_status_t map_get_dbh(vobh_t v, int open, int need_trans, db_db_h_t *dbh) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  if (open && v->dbh == nullptr) {
    const tbs_status_t st = map_db_open(v, MAP_DB_INTENT_READ);
    if (st != 0) return st;
  }
  // Checked after the optional open, which starts no transaction. With both options off, the
  // caller can receive a null handle with status 0.
  if (need_trans && !v->tr_on) {
    tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), vob::MAP_MSG_NO_TRANS_DBH, kMapDbModule,
                      __LINE__, nullptr);
    return TBS_ST_ERROR;
  }
  *dbh = v->dbh;
  return 0;
}

tbs_status_t map_really_end_trans(vobh_t v, int32_t *count) {
  *count = 0;
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // Unwinds all nested levels so that the commit really happens: at level 3 there are two
  // count-downs and one commit, and count is 3. The count is what map_restart_trans_at_level takes
  // to rebuild the nesting. After a failure it holds the levels ended so far.
  while (v->tr_on) {
    db_db_h_t dbh = v->dbh;
    const tbs_status_t st = map_db_end_trans(v, &dbh);
    if (st != 0) return st;
    ++*count;
  }
  return 0;
}

tbs_status_t map_restart_trans_at_level(vobh_t v, int32_t area, int32_t intent, int32_t count) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // The first start is the outermost one and the others nest into it. The handles are not passed
  // on, and after a failure the levels already started stay open.
  for (int32_t i = 0; i < count; ++i) {
    db_db_h_t dbh = nullptr;
    const tbs_status_t st = map_db_start_trans(v, area, intent, &dbh);
    if (st != 0) return st;
  }
  return 0;
}

// --- Held transactions and operation groups ---

tbs_status_t map_db_start_held_trans(vobh_t v, int32_t area, int32_t intent) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // Counted first and taken back if the start fails. A count above 0 tells
  // map_db_check_trans_closed that an open transaction is intended.
  ++v->held_count;
  db_db_h_t dbh = nullptr;
  const tbs_status_t st = map_db_start_trans(v, area, intent, &dbh);
  if (st != 0) --v->held_count;
  return st;
}

tbs_status_t map_db_end_held_trans(vobh_t v) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  --v->held_count;
  // The end must count down even when the session is gone: any non-NULL variable serves.
  static db_db_handle_t placeholder{};
  db_db_h_t dbh = v->dbh != nullptr ? v->dbh : &placeholder;
  const tbs_status_t st = map_db_end_trans(v, &dbh);
  // A failed commit leaves the transaction open, so it is counted as held again.
  if (st != 0) ++v->held_count;
  return st;
}

tbs_status_t map_db_abort_held_trans(vobh_t v) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  --v->held_count;
  db_db_h_t dbh = v->dbh;
  const tbs_status_t st = map_db_abort_trans(v, &dbh);
  // A failed abort restores the count, as a failed end does.
  if (st != 0) ++v->held_count;
  return st;
}

tbs_status_t map_db_adjust_held_trans_count(vobh_t v, int32_t delta) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // A delta of 0 does not mean no change: it resets the count.
  if (delta == 0)
    v->held_count = 0;
  else
    v->held_count += delta;
  return 0;
}

tbs_status_t map_db_start_op_group(vobh_t v) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // Inside a transaction a group has nothing to gain, so none is started and no timer is set.
  if (v->tr_on) return 0;
  tbs_status_t st = map_db_start_held_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ);
  if (st != 0) return st;
  // A timer left over while no transaction was open contradicts the pairing of the two.
  if (v->op_group_timer != nullptr) {
    vob::unexpected(kMapDbModule, __LINE__);
    // The failed start must not leave its held transaction behind: no timer would end it.
    (void)map_db_end_held_trans(v);
    return TBS_ST_ERROR;
  }
  // The group lasts at most about 0.05 seconds if nobody stops it; op_group_fired then ends the
  // held transaction.
  const date_timeval_t delay{0, kOpGroupMicros};
  v->op_group_timer = rt_sched_rel(op_group_fired, v, &delay);
  if (v->op_group_timer == nullptr)
    imsg_print(IMSG_KIND_WARNING, _tbs_cmsg_tbs_msg_table_adr(),
               vob::COMMON_MSG_OPERATION_FAILED, "rt_sched", "?");
  return 0;
}

tbs_status_t map_db_stop_op_group(vobh_t v) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // The timer or an abort may have ended the group already, and that is a success.
  if (!v->tr_on) return 0;
  const tbs_status_t st = map_db_end_held_trans(v);
  // The timer is still scheduled at this point, so after a failed end op_group_fired will try once
  // more.
  if (st != 0) return st;
  if (v->op_group_timer == nullptr) {
    vob::unexpected(kMapDbModule, __LINE__);
    return TBS_ST_ERROR;
  }
  rt_unsched(v->op_group_timer);
  v->op_group_timer = nullptr;
  return 0;
}

// --- Guards ---

tbs_status_t map_db_check_trans_closed(vobh_t v) {
  if (v == nullptr) return 0;
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return TBS_ST_ERROR;
  // No level and no transaction is the expected state, and a held transaction is allowed to
  // outlive the call. Anything else was left open by mistake and is aborted below.
  if ((v->tr_lvl == 0 && !v->tr_on) || v->held_count > 0) return 0;
  tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), vob::MAP_MSG_FORCING_ABORT, kMapDbModule,
                    __LINE__, nullptr, map_get_any_vob_name(v));
  vob::Inhibit bracket;
  db_db_h_t dbh = v->dbh;
  const tbs_status_t st = map_db_abort_trans(v, &dbh);
  // An abort takes off one level, but nobody is left to unwind the others.
  v->tr_lvl = 0;
  // Even a clean abort returns an error, so that the forgotten end does not go unnoticed.
  return st != 0 ? st : TBS_ST_ERROR;
}

tbs_status_t map_db_abort_trans_on_exception(vobh_t v) {
  if (!VOB_CHECK_HANDLE(v, kMapDbModule)) return 0;
  vob::Inhibit bracket;
  db_db_h_t dbh = v->dbh;
  (void)map_db_abort_trans(v, &dbh);
  // The callers that would have counted their levels down were skipped by the exception, so the
  // count is cleared here.
  v->tr_lvl = 0;
  return 0;
}

// --- Errors ---

tbs_status_t map_db_report_error(vobh_t v, int32_t db_status) {
  struct Row {
    int index;
    bool logged;
    tbs_status_t status;
  };
  // Indexed by the database status itself, so the order of the rows is the mapping and a new
  // status goes at the end. Status 2 picks the third row: its message goes to the log as an
  // internal error and the caller gets TBS_ST_NOT_FOUND.
  static const Row kRows[] = {
      {-1, false, 0},
      {vob::MAP_MSG_DB_ERROR, false, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_NOT_FOUND, true, TBS_ST_NOT_FOUND},
      {vob::MAP_MSG_DB_DEADLOCK, true, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_TIMED_OUT, false, TBS_ST_DB_TIMED_OUT},
      {vob::MAP_MSG_DB_TOO_OLD, false, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_TOO_NEW, false, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_INCOMPLETE, true, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_NO_DBID, false, TBS_ST_NO_SUCH_OBJECT},
      {vob::MAP_MSG_DB_NEEDS_RECOVERY, false, TBS_ST_VOB_DB_NEEDS_RECOVERY},
      {vob::MAP_MSG_DB_NO_RECOVERY, false, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_WRITE_LOCKED, false, TBS_ST_VOB_DB_LOCKED},
      {vob::MAP_MSG_DB_INCOMPATIBLE, false, TBS_ST_VERSION_MISMATCH},
      {vob::MAP_MSG_DB_COMM, false, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_NAME_TOO_LONG, false, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_IN_USE, false, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_EXISTS, false, TBS_ST_ERROR},
      {vob::MAP_MSG_DB_NO_PERMISSION, false, TBS_ST_ERROR},
  };
  const char *name = map_get_any_vob_name(v);
  // With 18 rows, statuses 0 to 17 are known; 18 or a negative one is printed by number and
  // becomes the general error.
  if (db_status < 0 || db_status >= int32_t(sizeof kRows / sizeof kRows[0])) {
    imsg_print(IMSG_KIND_ERROR, vob::map_table(), vob::MAP_MSG_DB_UNRECOGNIZED, long(db_status),
               name);
    return TBS_ST_ERROR;
  }
  const Row &r = kRows[db_status];
  // Row 0 is success: no message and status 0.
  if (r.index < 0) return r.status;
  if (r.logged)
    tbs_log_int_error(vob::kMapSubsystem, vob::map_table(), r.index, kMapDbModule, __LINE__,
                      nullptr, name);
  else
    imsg_print(IMSG_KIND_ERROR, vob::map_table(), r.index, name);
  // A communication failure gets a second line naming the host whose log to look at. The handle
  // may be null or invalid here, so its host is read only after the magic number matches.
  if (db_status == DB_S_COMM) {
    const char *host =
        v != nullptr && v->magic == VOBINFO_MAGIC && v->host != nullptr ? v->host : "?";
    imsg_print(IMSG_KIND_OK, vob::map_table(), vob::MAP_MSG_DB_CHECK_LOG, host);
  }
  return r.status;
}

tbs_status_t map_db_report_error_trace(vobh_t v, int32_t db_status, const char *facility,
                                       const char *file, int line) {
  const tbs_status_t st = map_db_report_error(v, db_status);
  // Traces under the caller's facility and with the caller's file and line, which the report above
  // does not have; a status of 0 adds nothing.
  if (db_status != 0 && imsg_trace_wanted(facility, 1))
    imsg_print(IMSG_KIND_TRACE, _tbs_cmsg_tbs_msg_table_adr(), vob::COMMON_MSG_UNEXPECTED_AT,
               file, line);
  return st;
}

}  // extern "C"
