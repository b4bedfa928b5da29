// The activity state machine: the validation of a requested state change against the process
// definition, the sub-activities, the dependencies, the process variables, the assignment and
// the parent; the change itself (one logged write, kind 118) with its actual times; the
// automatic moves between waiting and ready that parents and dependencies call for; the state
// an automatic activation goes to; and the check of an activity that is to get a dependency.
#include <cstring>
#include <string>
#include <vector>

#include "act_w_priv.h"
#include "db_server/db_procs.h"
#include "vob/access/acc.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/activity/procdef.h"
#include "vob/activity/state.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"

namespace {
namespace act_w_state {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "act_w_state";

// Used in both directions: act_change_state writes this kind into the entry it appends on a
// replicated VOB, and accepts only this kind when it replays one. The two uses must keep the same
// number.
constexpr vob_oplog_op_t kLogModactivityState = 118;
constexpr int32_t kOpChactivity = 63;
constexpr vob_evkind_t kEvModify = 6;
constexpr int kCommentPrepend = 2;
// Role, users, parent, process-definition instance and state.
constexpr vob_act_fetch_t kValidateMask = 0x1C000C;
// State and the two actual times.
constexpr vob_act_fetch_t kStateTimesMask = 0x130000;
// Parent, process-definition instance and state.
constexpr vob_act_fetch_t kReadyWaitMask = 0x1C0000;
// A variable that need not have a value.
constexpr uint32_t kPvarOptional = 0x2;
// These are batch sizes, not limits. children_of and ends_of keep calling until the cursor is
// null, so an activity with 23 sub-activities has all of them collected, at most 10 per call.
constexpr int32_t kChildBatch = 10, kDepBatch = 10;

// Indexes of the activity table.
enum : int {
  // The values index the table that vob::act::act_table() returns, so renumbering one silently
  // selects another text. The arguments at each use have to fit the text behind the index.
  kMsgStateProblem = 18,
  kMsgNoTransition = 21,
  kMsgDepUnavailable = 22,
  kMsgStartDepNotStarted = 23,
  kMsgEndDepNotComplete = 24,
  kMsgChildNotClosed = 26,
  kMsgNotInProcess = 27,
  kMsgDepCheck = 28,
  kMsgDepTransitions = 29,
  kMsgTwoActive = 32,
  kMsgNoActive = 33,
  kMsgNoReady = 34,
  kMsgRequiredVar = 39,
  kMsgAlreadyStarted = 44,
  kMsgAlreadyCompleted = 45,
  kMsgStateJump = 47,
  kMsgStateTransitioned = 48,
  kMsgReadyToWaiting = 51,
  kMsgUnableReadyWait = 58,
  kMsgParentNotActive = 64,
  kMsgChildNotWaiting = 67,
};

// The well-known numbers of the dependency hyperlink types.
constexpr vob_wkobj_t kWkStartToStart = 28, kWkStartToEnd = 29, kWkEndToStart = 30,
                      kWkEndToEnd = 31;

// Reports the bad argument and hands back the status, so a caller can return it directly. Where a
// transaction is already open, act_dependency_check passes the result on through Trans::failed
// instead.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// Abandoned does not count as started. A start-to-start prerequisite that was abandoned therefore
// stays unmet, just like one still waiting or ready.
bool started(vob_wkobj_t t) { return t == vob::actw::kWkActive || t == vob::actw::kWkComplete; }

// "Can't perform operation ... while transaction in progress." naming `routine`, 1001.
tbs_status_t in_progress(const char *routine, int line) {
  tbs_log_int_error(vob::actw::kSubsystem, vob::vob_table(), vob::actw::kVobTransInProgress,
                    kModule, line, nullptr, routine);
  return TBS_ST_ERROR;
}

// The state type of a state, through the failure path.
tbs_status_t sttype_of(Trans &t, tbs_dbid_t state, vob_wkobj_t *type, int line) {
  *type = 0;
  // The type is zeroed before the lookup, so a caller never sees an old value after a failure. The
  // lookup's status goes through Trans::check with the caller's own line number.
  return t.check(state_get_sttype_wkobj(t.vobh(), state, type), line);
}

// The group of `procdef` whose state is `oid`, or nullptr.
const vob_procdef_obj_group_t *state_group(const vob_procdef_rec_t *procdef,
                                           const tbs_oid_t &oid) {
  // Oids are compared as raw bytes. The pointer returned points into the definition itself, so it
  // is valid only while the Procdef that owns the definition is alive.
  for (uint32_t i = 0; i < procdef->group_count && procdef->groups != nullptr; ++i)
    if (memcmp(&procdef->groups[i].oid, &oid, sizeof oid) == 0) return &procdef->groups[i];
  return nullptr;
}

// Releases a process definition on every way out.
struct Procdef {
  vobh_t v;
  // Stays null until procdef_fetch fills it, so a way out before the fetch frees nothing.
  vob_procdef_rec_t *def = nullptr;
  ~Procdef() {
    if (def != nullptr) (void)procdef_free(v, def);
  }
};

// Releases a fetched record on every way out.
struct Record {
  // The destructor reaches the database handle through this reference, so a Record must be
  // declared after its transaction. Locals are destroyed in reverse order, which releases the
  // record first.
  Trans &t;
  vob_activity_info_t info{};
  // The record is the client's own allocation, freed whether or not the transaction is
  // still open.
  ~Record() { (void)db_activity_free_info(t.dbh(), &info); }
  // The mask selects what is read, and callers may rely only on the fields it asks for. The state,
  // in dbid4, is requested by all three masks of this file: 0x100000 is the one bit they share.
  // The time stamp and the count that the call also returns are dropped.
  tbs_status_t fetch(tbs_dbid_t activity, vob_act_fetch_t mask, int line) {
    time_t dtsm = 0;
    uint32_t count = 0;
    return t.check_db(db_activity_get_info(t.dbh(), uint32_t(activity), mask, &info, &dtsm, &count),
                      line);
  }
};

// Every direct sub-activity, in batches of `batch`.
tbs_status_t children_of(vobh_t v, tbs_dbid_t activity, int32_t batch,
                         std::vector<tbs_dbid_t> *out) {
  out->clear();
  ob_cursor_t *cursor = nullptr;
  // Sized to the full batch because act_next_child_activities writes straight into it. Only the
  // first n entries of a round are meaningful.
  std::vector<tbs_dbid_t> ids(size_t(batch), 0);
  do {
    int32_t n = 0;
    tbs_status_t st = act_next_child_activities(v, activity, &cursor, batch, ids.data(), &n);
    // An open cursor has to be closed by hand on this path, since the loop otherwise ends only
    // when the cursor has become null. Whatever was collected so far stays in *out, so callers
    // must look at the status before they use the list.
    if (st != 0) {
      (void)ob_cursor_close(v, &cursor);
      return st;
    }
    // The end of the listing is told by the cursor and not by n, so a round that delivers nothing
    // just appends an empty range and the loop goes on.
    out->insert(out->end(), ids.begin(), ids.begin() + n);
  } while (cursor != nullptr);
  return 0;
}

// The far end of one dependency hyperlink.
struct End {
  // The far end may live in another VOB, so its dbid means something only together with this
  // handle. State lookups on an end must use e.vobh and not the handle of the activity the link
  // was followed from.
  vobh_t vobh = nullptr;
  tbs_dbid_t obj = 0;
  bool unavailable = false;
};

// The far ends of the dependency hyperlinks of well-known type `number` arriving at the
// activity (`from` 0: its prerequisites) or leaving it (`from` 1: its dependents).
tbs_status_t ends_of(vobh_t v, tbs_dbid_t activity, vob_wkobj_t number, int from,
                     std::vector<End> *out) {
  out->clear();
  tbs_dbid_t hltype = 0;
  // The hyperlink type is looked up by its well-known number in the VOB of the activity, because a
  // dbid is particular to one VOB.
  tbs_status_t st = map_get_wk_obj(v, number, &hltype);
  if (st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  vobh_t vobhs[kDepBatch] = {};
  tbs_dbid_t objs[kDepBatch] = {};
  int unavailable[kDepBatch] = {};
  do {
    int32_t n = 0;
    // Tolerant and quiet: an end whose VOB cannot be reached comes back as unavailable, for
    // the caller's own message, instead of failing the whole listing.
    st = obj_next_hlink_objs_genl(v, activity, hltype, from, 1, 1, &cursor, kDepBatch, vobhs,
                                  objs, unavailable, &n);
    if (st != 0) {
      (void)ob_cursor_close(v, &cursor);
      return st;
    }
    // An end counts as unavailable when the call flags it or when either its handle or its dbid is
    // missing. Callers that test the flag first can then use both without further checks.
    for (int32_t i = 0; i < n; ++i)
      out->push_back({vobhs[i], objs[i], unavailable[i] != 0 || vobhs[i] == nullptr || objs[i] == 0});
  } while (cursor != nullptr);
  return 0;
}

// The selector of an end for a message ("<object not available>" when it cannot be read).
std::string selector_of(vobh_t v, tbs_dbid_t obj) {
  char text[1024] = "";
  // The tests run from left to right, so obj_get_selector is reached only with a real handle and
  // object. This lets callers pass the fields of an unavailable End directly.
  if (v == nullptr || obj == 0 || obj_get_selector(v, obj, sizeof text, text) != 0)
    return vob::act::act_table()->texts[vob::act::kMsgNotAvailable];
  return text;
}

// The checks of a validation, each refusing through the transaction's failure path.
class Checks {
 public:
  // The record and the definition are kept by reference and pointer, not copied. Both must outlive
  // the Checks object, which holds in act_validate_new_state because it declares them earlier.
  Checks(Trans &t, tbs_dbid_t activity, tbs_dbid_t state, const vob_activity_info_t &rec,
         const vob_procdef_rec_t *def)
      : t_(t), v_(t.vobh()), activity_(activity), state_(state), rec_(rec), def_(def) {}

  // With `closed` set, each sub-activity must be complete or abandoned; without it, each must be
  // waiting, ready or abandoned. Abandoned passes both ways, while an active one fails both. The
  // first offender is named in the refusal and the rest are not looked at. An activity without
  // sub-activities passes.
  tbs_status_t children(bool closed) {
    std::vector<tbs_dbid_t> kids;
    if (tbs_status_t st = t_.check(children_of(v_, activity_, kChildBatch, &kids), __LINE__);
        st != 0)
      return st;
    for (const tbs_dbid_t kid : kids) {
      vob_wkobj_t type = 0;
      if (tbs_status_t st = t_.check(act_get_sttype_wkobj(v_, kid, &type), __LINE__); st != 0)
        return st;
      if (closed && type != vob::actw::kWkComplete && type != vob::actw::kWkAbandoned)
        return vob::actw::refuse(t_, __LINE__, kMsgChildNotClosed,
                                 vob::actw::name_of(v_, kid).c_str());
      if (!closed && type != vob::actw::kWkWaiting && type != vob::actw::kWkReady &&
          type != vob::actw::kWkAbandoned)
        return vob::actw::refuse(t_, __LINE__, kMsgChildNotWaiting,
                                 vob::actw::name_of(v_, kid).c_str());
    }
    return 0;
  }
  // The prerequisites through `number`: each available and started (or complete when
  // `complete`).
  tbs_status_t prerequisites(vob_wkobj_t number, bool complete) {
    // Only direct prerequisites are examined, and an activity with none passes. The listing
    // reports an unreachable end instead of failing, which lets the loop refuse with a message
    // that names the dependency.
    std::vector<End> ends;
    if (tbs_status_t st = t_.check(ends_of(v_, activity_, number, 0, &ends), __LINE__); st != 0)
      return st;
    for (const End &e : ends) {
      if (e.unavailable)
        return vob::actw::refuse(t_, __LINE__, kMsgDepUnavailable,
                                 selector_of(e.vobh, e.obj).c_str());
      vob_wkobj_t type = 0;
      if (tbs_status_t st = t_.check(act_get_sttype_wkobj(e.vobh, e.obj, &type), __LINE__);
          st != 0)
        return st;
      // Suppose the prerequisite is active: with `complete` false it is met, because started()
      // accepts active, and with `complete` true it is refused with message 24. An abandoned
      // prerequisite fails both forms.
      if (complete ? type != vob::actw::kWkComplete : !started(type))
        return vob::actw::refuse(t_, __LINE__,
                                 complete ? kMsgEndDepNotComplete : kMsgStartDepNotStarted,
                                 selector_of(e.vobh, e.obj).c_str());
    }
    return 0;
  }
  // What must hold before this activity may start. The first half of the link type tells how far
  // the prerequisite must have come: start-to-start (28) needs it started, end-to-start (30) needs
  // it complete.
  tbs_status_t start_deps() {
    if (tbs_status_t st = prerequisites(kWkStartToStart, false); st != 0) return st;
    return prerequisites(kWkEndToStart, true);
  }
  // What must hold before this activity may complete, by the same reading: end-to-end (31) needs
  // the prerequisite complete, start-to-end (29) only needs it started.
  tbs_status_t end_deps() {
    if (tbs_status_t st = prerequisites(kWkEndToEnd, true); st != 0) return st;
    return prerequisites(kWkStartToEnd, false);
  }
  tbs_status_t variables() {
    for (uint32_t i = 0; i < def_->pvar_count && def_->pvars != nullptr; ++i) {
      const vob_procdef_pvar_t &var = def_->pvars[i];
      // Bit 0x2 alone decides. A word of 0x3 gives 0x3 & 0x2 = 0x2 and the variable is skipped,
      // while a word of 0x1 gives 0 and a value is required.
      if (var.name == nullptr || (var.word & kPvarOptional) != 0) continue;
      char *value = nullptr;
      // Only the existence of a value matters, so it is released at once and its content is not
      // examined. Not found becomes a refusal that names the variable; another error is passed on
      // as it came.
      const tbs_status_t st = act_get_process_var(v_, activity_, var.name, STG_AREA_HEAP, &value);
      if (st == TBS_ST_NOT_FOUND) return vob::actw::refuse(t_, __LINE__, kMsgRequiredVar, var.name);
      if (st != 0) return t_.failed(st, __LINE__);
      (void)act_free_process_var(v_, value);
    }
    return 0;
  }
  tbs_status_t assignment() {
    // Tested against the requested state, not the current one, with the role and users that
    // kValidateMask had fetched.
    return t_.check(act_check_assignment(v_, rec_.related, activity_, state_, rec_.dbid3,
                                         rec_.related_count),
                    __LINE__);
  }
  tbs_status_t parent_active() {
    // An activity without a parent has nothing to satisfy here. With a parent, only active will
    // do: a complete parent is refused, although wanted_type counts it as started.
    if (rec_.dbid1 == 0) return 0;
    vob_wkobj_t type = 0;
    if (tbs_status_t st = t_.check(act_get_sttype_wkobj(v_, rec_.dbid1, &type), __LINE__); st != 0)
      return st;
    if (type != vob::actw::kWkActive)
      return vob::actw::refuse(t_, __LINE__, kMsgParentNotActive,
                               vob::actw::name_of(v_, rec_.dbid1).c_str());
    return 0;
  }
  tbs_status_t parent_tree(vob_wkobj_t type) {
    return t_.check(act_validate_parent_tree(type, v_, rec_.dbid1, 1, activity_), __LINE__);
  }

 private:
  Trans &t_;
  vobh_t v_;
  tbs_dbid_t activity_, state_;
  const vob_activity_info_t &rec_;
  const vob_procdef_rec_t *def_;
};

// What the validation checks for a change from a state of type `old_type` to one of
// `new_type`, in order; 0 when all pass.
tbs_status_t run_checks(Trans &t, Checks &c, vob_wkobj_t new_type, vob_wkobj_t old_type) {
  // The first failing check decides the answer, so the order of the calls below also fixes which
  // message the user sees when several conditions are unmet. Each check has already gone through
  // the transaction's failure path when it returns nonzero, so its status is just passed up.
  tbs_status_t st = 0;
  auto any = [&](std::initializer_list<vob_wkobj_t> types) {
    for (const vob_wkobj_t x : types)
      if (x == old_type) return true;
    return false;
  };
  switch (new_type) {
    case vob::actw::kWkWaiting:
      // Going back from ready to waiting is allowed and only draws a warning; the checks that
      // follow still decide.
      if (old_type == vob::actw::kWkReady)
        imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), kMsgReadyToWaiting);
      if ((st = c.children(false)) != 0) return st;
      return c.parent_tree(new_type);
    case vob::actw::kWkReady:
      // Going back to ready from a started state looks at the parent and the sub-activities. The
      // start dependencies are not asked for again.
      if (any({vob::actw::kWkActive, vob::actw::kWkComplete})) {
        if ((st = c.parent_active()) != 0 || (st = c.children(false)) != 0) return st;
      } else if (old_type == vob::actw::kWkWaiting) {
        // From waiting, the sub-activities are not examined; the start dependencies and the parent
        // are.
        if ((st = c.start_deps()) != 0 || (st = c.parent_active()) != 0) return st;
      } else if (any({vob::actw::kWkReady, vob::actw::kWkAbandoned})) {
        // From ready or abandoned all three conditions are checked: start dependencies, parent and
        // sub-activities.
        if ((st = c.start_deps()) != 0 || (st = c.parent_active()) != 0 ||
            (st = c.children(false)) != 0)
          return st;
      } else {
        return t.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
      }
      return c.parent_tree(new_type);
    case vob::actw::kWkActive:
      // A real start needs its required variables, a valid assignment and its start dependencies.
      // Moving here from active or complete skips these and leaves only the parent tree check.
      if (any({vob::actw::kWkWaiting, vob::actw::kWkReady, vob::actw::kWkAbandoned})) {
        if ((st = c.variables()) != 0 || (st = c.assignment()) != 0 ||
            (st = c.start_deps()) != 0)
          return st;
      } else if (!any({vob::actw::kWkActive, vob::actw::kWkComplete})) {
        return t.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
      }
      return c.parent_tree(new_type);
    case vob::actw::kWkComplete:
      // The start conditions are not repeated when completing from active; only the closing
      // conditions are checked.
      if (old_type == vob::actw::kWkActive) {
        if ((st = c.children(true)) != 0 || (st = c.end_deps()) != 0) return st;
      } else if (any({vob::actw::kWkWaiting, vob::actw::kWkReady, vob::actw::kWkAbandoned})) {
        // Completing without having been active skips the start, so the start conditions are
        // checked here on top of the closing ones. Dropping them would let a jump from waiting to
        // complete get round the required variables and the start dependencies.
        if ((st = c.children(true)) != 0 || (st = c.end_deps()) != 0 ||
            (st = c.variables()) != 0 || (st = c.assignment()) != 0 ||
            (st = c.start_deps()) != 0)
          return st;
      } else if (old_type != vob::actw::kWkComplete) {
        return t.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
      }
      return c.parent_tree(new_type);
    // Abandoning is accepted from any old type and leaves the decision to the parent tree check.
    case vob::actw::kWkAbandoned:
      return c.parent_tree(new_type);
    default:
      return t.failed(vob::logw::unexpected(kModule, __LINE__), __LINE__);
  }
}

// The state type a waiting or ready activity should have: waiting under a parent that has
// not started or with a start dependency unmet, else ready.  An unavailable prerequisite is
// refused.
tbs_status_t wanted_type(Trans &t, tbs_dbid_t activity, tbs_dbid_t parent, vob_wkobj_t *wanted) {
  vobh_t v = t.vobh();
  *wanted = vob::actw::kWkReady;
  tbs_status_t st = 0;
  if (parent != 0) {
    vob_wkobj_t type = 0;
    if ((st = t.check(act_get_sttype_wkobj(v, parent, &type), __LINE__)) != 0) return st;
    // The parent is decisive and is looked at first. Under a parent that has not started the
    // answer is waiting and no dependency is read, so an unavailable prerequisite goes unreported
    // in that case.
    if (!started(type)) {
      *wanted = vob::actw::kWkWaiting;
      return 0;
    }
  }
  // Only the two start types matter for waiting against ready. The first unmet dependency settles
  // the answer, so an unavailable one is refused only when the loop gets to it before that.
  for (const vob_wkobj_t number : {kWkStartToStart, kWkEndToStart}) {
    std::vector<End> ends;
    if ((st = t.check(ends_of(v, activity, number, 0, &ends), __LINE__)) != 0) return st;
    for (const End &e : ends) {
      if (e.unavailable)
        return vob::actw::refuse(t, __LINE__, kMsgDepUnavailable,
                                 selector_of(e.vobh, e.obj).c_str());
      vob_wkobj_t type = 0;
      if ((st = t.check(act_get_sttype_wkobj(e.vobh, e.obj, &type), __LINE__)) != 0) return st;
      // Take an active prerequisite: through a start-to-start link it is met and the loop goes on,
      // through an end-to-start link it is unmet and the activity should wait.
      if (number == kWkStartToStart ? !started(type) : type != vob::actw::kWkComplete) {
        *wanted = vob::actw::kWkWaiting;
        return 0;
      }
    }
  }
  return 0;
}

// The read half of the automatic move: *state the state to jump to, 0 when none is due.
tbs_status_t ready_wait_target(vobh_t v, tbs_dbid_t activity, tbs_dbid_t *state) {
  static constexpr const char kName[] = "act_ready_wait_trans";
  *state = 0;
  // This transaction covers only the reading. It is ended before act_ready_wait_trans calls
  // act_change_state, which refuses to run while a transaction is in progress.
  Trans t(v, vob::actw::kSubsystem, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = vob::actw::traced_kind(t, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  tbs_dbid_t master = 0, local = 0;
  if ((st = t.check(obj_get_master(v, activity, 0, &master), __LINE__)) != 0 ||
      (st = vob::actw::wk(t, vob::actw::kWkLocalReplica, &local, __LINE__)) != 0)
    return st;
  // An activity whose master is not the local replica is left alone. The call still succeeds, with
  // *state at 0.
  if (master != local) return t.end(__LINE__);
  Record rec{t};
  if ((st = rec.fetch(activity, kReadyWaitMask, __LINE__)) != 0) return st;
  vob_wkobj_t current = 0;
  if ((st = sttype_of(t, rec.info.dbid4, &current, __LINE__)) != 0) return st;
  // Automatic moves go only between waiting and ready. An active, complete or abandoned activity
  // is left as it is, whatever its dependencies say.
  if (current != vob::actw::kWkWaiting && current != vob::actw::kWkReady) return t.end(__LINE__);
  if (imsg_trace_wanted(vob::actw::kSubsystem, 2))
    imsg_print(IMSG_KIND_TRACE, vob::act::act_table(), kMsgDepCheck,
               selector_of(v, activity).c_str(), vob::actw::name_of(v, rec.info.dbid4).c_str());
  vob_wkobj_t wanted = 0;
  if ((st = wanted_type(t, activity, rec.info.dbid1, &wanted)) != 0) return st;
  // Already in the right kind of state, so no change is due. This keeps repeated walks from
  // writing the same state again.
  if (wanted == current) return t.end(__LINE__);
  Procdef def{v};
  if ((st = t.check(procdef_fetch(v, &rec.info.uuid, nullptr, &def.def), __LINE__)) != 0 ||
      (st = t.check(act_find_wait_or_ready_state(v, activity, def.def, wanted, state), __LINE__)) !=
          0)
    return st;
  if (imsg_trace_wanted(vob::actw::kSubsystem, 2))
    imsg_print(IMSG_KIND_TRACE, vob::act::act_table(), kMsgDepTransitions,
               selector_of(v, activity).c_str(), vob::actw::name_of(v, *state).c_str());
  // *state may already be set when ending the transaction fails, so the caller has to test the
  // status before it uses the state.
  return t.end(__LINE__);
}

// A state's dbid from its oid, asked of the database in the open transaction so that a miss
// leaves it open; a miss or failure is message 18.
tbs_status_t state_of_oid(Trans &t, const tbs_oid_t &oid, tbs_dbid_t activity, tbs_dbid_t *state) {
  db_dbid_t found = 0;
  const int32_t dst = db_obj_oid_to_dbid(t.dbh(), &oid, &found);
  // There are two forms of a miss: the database's not-found code, and success with a dbid of 0.
  // Both are reported as not found, and any other code as a general error.
  if (dst != 0 || found == 0) {
    char text[64] = "";
    const tbs_status_t why = dst == vob::logw::kDbNotFound || dst == 0 ? TBS_ST_NOT_FOUND
                                                                       : TBS_ST_ERROR;
    return vob::actw::refuse(t, __LINE__, kMsgStateProblem, tbs_oid_to_str(&oid, text),
                             vob::actw::name_of(t.vobh(), activity).c_str(), tbs_strerror(why));
  }
  *state = tbs_dbid_t(found);
  return 0;
}

}  // namespace act_w_state
}  // namespace

extern "C" {

tbs_status_t act_validate_new_state(vobh_t v, tbs_dbid_t activity, tbs_dbid_t new_state,
                                    int jump) {
  static constexpr const char kName[] = "act_validate_new_state";
  if (v == nullptr || activity == 0 || new_state == 0) return act_w_state::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_state::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_state::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // Both objects are checked for their kind before anything is read from them, so the dbid of some
  // other object is turned away here and does not reach the record fetch.
  if ((st = vob::actw::traced_kind(t, activity, vob::actw::kMtypeActivity, __LINE__)) != 0 ||
      (st = vob::actw::traced_kind(t, new_state, vob::actw::kMtypeState, __LINE__)) != 0)
    return st;
  if ((st = t.check(acc_check_modactivity(v, activity), __LINE__)) != 0 ||
      (st = t.check(acc_check_referenced_objs(v, act_w_state::kOpChactivity, 1, &new_state),
                    __LINE__)) != 0)
    return st;
  act_w_state::Record rec{t};
  if ((st = rec.fetch(activity, act_w_state::kValidateMask, __LINE__)) != 0) return st;
  act_w_state::Procdef def{v};
  if ((st = t.check(procdef_fetch(v, &rec.info.uuid, nullptr, &def.def), __LINE__)) != 0)
    return st;
  const tbs_dbid_t old_state = rec.info.dbid4;
  tbs_oid_t new_oid{}, old_oid{};
  if ((st = t.check(map_obj_get_oid(v, new_state, &new_oid), __LINE__)) != 0 ||
      (st = t.check(map_obj_get_oid(v, old_state, &old_oid), __LINE__)) != 0)
    return st;
  // A jump only requires that the new state belongs to the process. A normal change must be listed
  // as a transition of the current state. If the group of state A lists B and C, then A to D is
  // refused with message 21, but a jump to D passes this step when D has a group of its own. The
  // type checks in run_checks apply to both.
  if (jump != 0) {
    if (act_w_state::state_group(def.def, new_oid) == nullptr) {
      // Printed as a warning, though the change is refused.
      imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_state::kMsgNotInProcess,
                 vob::actw::name_of(v, new_state).c_str());
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  } else {
    const vob_procdef_obj_group_t *from = act_w_state::state_group(def.def, old_oid);
    // The current state has no group in the activity's own process definition, so there is no
    // transition list to consult; this is handled as an internal error.
    if (from == nullptr)
      return t.failed(vob::logw::unexpected(act_w_state::kModule, __LINE__), __LINE__);
    bool listed = false;
    for (uint32_t i = 0; i < from->count && from->oids != nullptr && !listed; ++i)
      listed = memcmp(&from->oids[i], &new_oid, sizeof new_oid) == 0;
    if (!listed)
      return vob::actw::refuse(t, __LINE__, act_w_state::kMsgNoTransition,
                               vob::actw::name_of(v, old_state).c_str(),
                               vob::actw::name_of(v, new_state).c_str());
  }
  vob_wkobj_t old_type = 0, new_type = 0;
  if ((st = act_w_state::sttype_of(t, old_state, &old_type, __LINE__)) != 0 ||
      (st = act_w_state::sttype_of(t, new_state, &new_type, __LINE__)) != 0)
    return st;
  act_w_state::Checks checks(t, activity, new_state, rec.info, def.def);
  // Nothing has been written at this point. A successful answer only says that the change is
  // acceptable; act_change_state makes it, in a transaction of its own.
  if ((st = act_w_state::run_checks(t, checks, new_type, old_type)) != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t act_change_state(vobh_t v, tbs_dbid_t activity, tbs_dbid_t new_state, int jump,
                              const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "act_change_state";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr) return act_w_state::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_state::kModule)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(v) != 0) return act_w_state::in_progress(kName, __LINE__);
  // When replaying, both dbids are taken from the entry, so the caller's arguments may be 0.
  // Without an entry both are required.
  if (entry == nullptr && (activity == 0 || new_state == 0))
    return act_w_state::invalid(kName, __LINE__);
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_state::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  time_t start = 0, end = 0, dtsm = 0;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{act_w_state::kLogModactivityState, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_modactivity_state_t &p = f.payload().u.modactivity_state;
    // The entry carries oids because dbids differ between replicas. They are turned into the dbids
    // of this VOB here.
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0 ||
        (st = f.dbid_of(p.state_oid, &new_state, __LINE__)) != 0)
      return st;
    // The recorded times are taken over unchanged, so every replica shows the times of the
    // original change and not the time of its own replay.
    start = time_t(p.actual_start);
    end = time_t(p.actual_end);
    dtsm = time_t(p.dtsm);
    event = f.event();
  }
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0 ||
      (st = vob::actw::traced_kind(f, new_state, vob::actw::kMtypeState, __LINE__)) != 0)
    return st;
  // The transition rules, the dependencies and the other conditions of act_validate_new_state are
  // not tested in this function. A caller that needs them enforced has to run that validation
  // first.
  if ((st = f.check(acc_check_referenced_objs(v, act_w_state::kOpChactivity, 1, &new_state),
                    __LINE__)) != 0)
    return st;
  act_w_state::Record rec{f};
  if ((st = rec.fetch(activity, act_w_state::kStateTimesMask, __LINE__)) != 0) return st;
  const tbs_dbid_t old_state = rec.info.dbid4;
  if (!f.replaying()) {
    time_t now = 0;
    // One clock reading serves the modification time, the actual start and the actual end, so the
    // values set by one change agree exactly.
    if ((st = f.check_db(db_activity_touch(f.dbh(), uint32_t(activity), &now), __LINE__)) != 0)
      return st;
    dtsm = now;
    start = rec.info.sched.time3;
    end = rec.info.sched.time4;
    vob_wkobj_t old_type = 0, new_type = 0;
    if ((st = act_w_state::sttype_of(f, old_state, &old_type, __LINE__)) != 0 ||
        (st = act_w_state::sttype_of(f, new_state, &new_type, __LINE__)) != 0)
      return st;
    // Activating keeps an earlier start and clears the end. With start 100 and end 200, going back
    // to active at 300 gives 100 and 0, and completing at 400 gives 100 and 400.
    if (new_type == vob::actw::kWkActive) {
      if (start == 0) start = now;
      end = 0;
    } else if (new_type == vob::actw::kWkComplete) {
      // Completing from another type stamps the end. If there was no start, both times become now:
      // a jump from waiting to complete at 500 records 500 and 500. A move between two complete
      // states keeps both times as they were.
      if (old_type != vob::actw::kWkComplete) {
        end = now;
        if (start == 0) start = now;
      }
    } else {
      // Waiting, ready and abandoned clear the end but keep a start that was already recorded.
      end = 0;
    }
  } else if ((st = f.check_db(db_activity_set_dtsm(f.dbh(), uint32_t(activity), dtsm), __LINE__)) !=
             0) {
    return st;
  }
  // Only the state and the two times are filled in; the mask passed with the record limits the
  // write to them, so the zeros in its other fields do not overwrite anything.
  vob_activity_info_t out{};
  out.dbid4 = new_state;
  out.sched.time3 = start;
  out.sched.time4 = end;
  if ((st = f.check_db(
           db_activity_set_info(f.dbh(), uint32_t(activity), act_w_state::kStateTimesMask, &out),
           __LINE__)) != 0)
    return st;
  // The names are put into the comment only for a local change. A replay passes an empty one,
  // along with the event taken from the entry.
  const std::string comment =
      f.replaying()
          ? std::string()
          : vob::actw::text(
                jump != 0 ? act_w_state::kMsgStateJump : act_w_state::kMsgStateTransitioned,
                vob::actw::name_of(v, old_state).c_str(), vob::actw::name_of(v, new_state).c_str());
  tbs_dbid_t ev = 0;
  if ((st = f.check(
           obj_add_event_com(v, activity, act_w_state::kEvModify, act_w_state::kOpChactivity, 0,
                             event, comment.c_str(), act_w_state::kCommentPrepend, &ev),
           __LINE__)) != 0)
    return st;
  // A replay logs through the frame without new data, whereas a local change builds a fresh entry,
  // and only when the VOB is replicated. Both come after the event is added, because they need its
  // dbid.
  if (f.replaying()) {
    if ((st = f.log(nullptr, ev, __LINE__)) != 0) return st;
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated != 0) {
      vob_oplog_data_t d{};
      d.op = act_w_state::kLogModactivityState;
      vob_oplog_modactivity_state_t &p = d.u.modactivity_state;
      if ((st = f.oid_of(activity, &p.activity_oid, __LINE__)) != 0 ||
          (st = f.oid_of(new_state, &p.state_oid, __LINE__)) != 0)
        return st;
      p.actual_start = start;
      p.actual_end = end;
      p.dtsm = dtsm;
      if ((st = f.append(&d, ev, __LINE__)) != 0) return st;
    }
  }
  // The change is finished here, ahead of the re-evaluation. The moves below run in transactions
  // of their own and could not start while this one was open.
  if ((st = f.end(__LINE__)) != 0) return st;
  // Only a replay goes on to re-evaluate the neighbours from here. After a local change that is
  // left to the caller, through act_check_ready_wait_dependencies. Since act_ready_wait_trans
  // calls this function without an entry, an automatic move also returns here and does not set off
  // another walk.
  if (!f.replaying()) return 0;
  if (map_db_trans_in_progress(v) != 0) return act_w_state::in_progress(kName, __LINE__);
  // The re-evaluation around the activity does not change what the change answers.
  (void)act_check_ready_wait_dependencies(v, activity, event);
  return 0;
}

tbs_status_t act_ready_wait_trans(vobh_t v, tbs_dbid_t activity, const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_ready_wait_trans";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || activity == 0) return act_w_state::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_state::kModule)) return TBS_ST_ERROR;
  tbs_status_t st = 0;
  if (map_db_trans_in_progress(v) != 0) {
    st = act_w_state::in_progress(kName, __LINE__);
  } else {
    tbs_dbid_t state = 0;
    st = act_w_state::ready_wait_target(v, activity, &state);
    // Passed as a jump, which selects the jump wording of the event comment. A state of 0 means
    // that no move is due, and the call then succeeds without writing.
    if (st == 0 && state != 0) st = act_change_state(v, activity, state, 1, event, nullptr);
  }
  // Each failure past the argument and handle checks, an open transaction included, is both warned
  // about here and returned. The walks that discard the status still leave a message for the user.
  if (st != 0)
    imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_state::kMsgUnableReadyWait,
               act_w_state::selector_of(v, activity).c_str());
  return st;
}

tbs_status_t act_check_ready_wait_dependencies(vobh_t v, tbs_dbid_t activity,
                                               const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_check_ready_wait_dependencies";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || activity == 0) return act_w_state::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_state::kModule)) return TBS_ST_ERROR;
  // The moves' own results do not stop the walk.
  (void)act_ready_wait_trans(v, activity, event);
  std::vector<tbs_dbid_t> kids;
  // The sub-activities are visited because their own wanted type depends on whether this activity
  // has started.
  tbs_status_t st = act_w_state::children_of(v, activity, act_w_state::kChildBatch, &kids);
  if (st != 0) return st;
  for (const tbs_dbid_t kid : kids) (void)act_ready_wait_trans(v, kid, event);
  // Dependents are reached through the start types only, since the end types play no part in
  // choosing between waiting and ready.
  for (const vob_wkobj_t number : {act_w_state::kWkStartToStart, act_w_state::kWkEndToStart}) {
    std::vector<act_w_state::End> ends;
    // The unqualified name is found through its argument, because End belongs to act_w_state.
    if ((st = ends_of(v, activity, number, 1, &ends)) != 0) return st;
    for (const act_w_state::End &e : ends) {
      // Here an unreachable dependent is only warned about and skipped, so the remaining ones
      // still get their turn. In wanted_type an unreachable prerequisite is a refusal.
      if (e.unavailable) {
        imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_state::kMsgDepUnavailable,
                   act_w_state::selector_of(e.vobh, e.obj).c_str());
        continue;
      }
      (void)act_ready_wait_trans(e.vobh, e.obj, event);
    }
  }
  return 0;
}

tbs_status_t act_find_first_active_state(vobh_t v, tbs_dbid_t activity, const tbs_uuid_t *uuid,
                                         tbs_dbid_t *state) {
  static constexpr const char kName[] = "act_find_first_active_state";
  if (state != nullptr) *state = 0;
  if (v == nullptr || activity == 0 || uuid == nullptr || state == nullptr)
    return act_w_state::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_state::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_state::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = vob::actw::traced_kind(t, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  act_w_state::Procdef def{v};
  if ((st = t.check(procdef_fetch(v, uuid, nullptr, &def.def), __LINE__)) != 0) return st;
  // Groups are taken in the order of the definition, and the first one with a state of type ready
  // decides alone; later ready states are not tried. A state that cannot be resolved on the way
  // there ends the search with an error.
  for (uint32_t i = 0; i < def.def->group_count && def.def->groups != nullptr; ++i) {
    const vob_procdef_obj_group_t &g = def.def->groups[i];
    tbs_dbid_t candidate = 0;
    vob_wkobj_t type = 0;
    if ((st = act_w_state::state_of_oid(t, g.oid, activity, &candidate)) != 0 ||
        (st = act_w_state::sttype_of(t, candidate, &type, __LINE__)) != 0)
      return st;
    if (type != vob::actw::kWkReady) continue;
    tbs_dbid_t found = 0;
    for (uint32_t j = 0; j < g.count && g.oids != nullptr; ++j) {
      tbs_dbid_t target = 0;
      if ((st = act_w_state::state_of_oid(t, g.oids[j], activity, &target)) != 0 ||
          (st = act_w_state::sttype_of(t, target, &type, __LINE__)) != 0)
        return st;
      if (type != vob::actw::kWkActive) continue;
      // The target must be unambiguous. If the ready state leads to one active and one abandoned
      // state, the active one is the answer; with two active targets the call refuses, and with
      // none it refuses after the loop.
      if (found != 0) return vob::actw::refuse(t, __LINE__, act_w_state::kMsgTwoActive);
      found = target;
    }
    if (found == 0) return vob::actw::refuse(t, __LINE__, act_w_state::kMsgNoActive);
    // The result is stored only once the transaction has ended well, so on failure the caller
    // keeps the 0 that was set on entry.
    if ((st = t.end(__LINE__)) != 0) return st;
    *state = found;
    return 0;
  }
  return vob::actw::refuse(t, __LINE__, act_w_state::kMsgNoReady,
                           vob::actw::name_of(v, activity).c_str());
}

tbs_status_t act_dependency_check(vobh_t v, tbs_dbid_t activity, int32_t number) {
  static constexpr const char kName[] = "act_dependency_check";
  if (v == nullptr || activity == 0) return act_w_state::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_state::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_state::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if ((st = vob::actw::traced_kind(t, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  if ((st = t.check(acc_check_modactivity(v, activity), __LINE__)) != 0) return st;
  // The link type tells which part of the activity the dependency would hold back: 29 and 31 its
  // completion, 28 and 30 its start.
  const bool end_kind = number == act_w_state::kWkStartToEnd || number == act_w_state::kWkEndToEnd;
  const bool start_kind =
      number == act_w_state::kWkStartToStart || number == act_w_state::kWkEndToStart;
  if (!end_kind && !start_kind) return t.failed(act_w_state::invalid(kName, __LINE__), __LINE__);
  vob_wkobj_t type = 0;
  if ((st = t.check(act_get_sttype_wkobj(v, activity, &type), __LINE__)) != 0) return st;
  // A dependency on the end is useful as long as the activity can still complete. An active
  // activity therefore accepts 29 and 31 but is refused 28 and 30 with message 44.
  if (end_kind && (type == vob::actw::kWkComplete || type == vob::actw::kWkAbandoned))
    return vob::actw::refuse(t, __LINE__, act_w_state::kMsgAlreadyCompleted,
                             act_w_state::selector_of(v, activity).c_str());
  // Stated as the two types that are allowed, so an abandoned activity is refused here as well.
  if (start_kind && type != vob::actw::kWkWaiting && type != vob::actw::kWkReady)
    return vob::actw::refuse(t, __LINE__, act_w_state::kMsgAlreadyStarted,
                             act_w_state::selector_of(v, activity).c_str());
  return t.end(__LINE__);
}

}  // extern "C"
