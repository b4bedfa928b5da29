// What an activity is and where it sits, three logged writes: the move to another version of
// its process definition (kind 119, mapping its state and rewriting its process variables),
// the change of its activity type with that type's definition (kind 108), and the move under
// another parent (kind 109) with the children flags of both parents.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "act_w_priv.h"
#include "db_server/db_procs.h"
#include "vob/access/acc.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/activity/actype.h"
#include "vob/activity/procdef.h"
#include "vob/activity/procdef_w.h"
#include "vob/activity/state.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/version/ver.h"

namespace {
namespace act_w_move {

using vob::logw::Frame;
using vob::logw::Kind;

constexpr const char kModule[] = "act_w_move";

constexpr vob_oplog_op_t kLogChtypeActivity = 108, kLogMvactivity = 109,
                         kLogModactivityProcess = 119;
constexpr int32_t kOpChtype = 18, kOpChactivity = 63, kOpMvactivity = 69;
constexpr vob_evkind_t kEvModify = 6, kEvModifyMeta = 7;
constexpr int kCommentPrepend = 2;
constexpr vob_mtype_t kMtypeVersion = 8, kMtypeDoVersion = 6;
// Process-definition instance, state and flags.
constexpr vob_act_fetch_t kProcessMask = 0x380000;
// Parent and state.
constexpr vob_act_fetch_t kMoveMask = 0x140000;
constexpr vob_cache_actn_t kCacheClear = 3;
constexpr size_t kSelectorSize = 1024;

// Indexes of the activity table.
enum : int {
  kMsgOtherElement = 0,
  kMsgTypeChanged = 8,
  kMsgSameType = 9,
  kMsgMoved = 11,
  kMsgStateNotInProcess = 20,
  kMsgProcessChanged = 49,
  kMsgNeedsIsolated = 65,
  kMsgNoParentFolder = 91,
  kMsgMovingToRootFolder = 92,
};

tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// Null and empty text count alike as not given, so a variable with an empty default is treated as
// having no default.
bool given(const char *s) { return s != nullptr && s[0] != '\0'; }

// "Can't perform operation ... while transaction in progress." naming `routine`, 1001.
tbs_status_t in_progress(const char *routine, int line) {
  tbs_log_int_error(vob::actw::kSubsystem, vob::vob_table(), vob::actw::kVobTransInProgress,
                    kModule, line, nullptr, routine);
  return TBS_ST_ERROR;
}

// Releases a process definition on every way out.
struct Procdef {
  // Owns def once a fetch has filled it; while def is null the destructor frees nothing, so early
  // returns before the fetch are fine. It must not be copied, since two copies would free the same
  // definition.
  vobh_t v;
  vob_procdef_rec_t *def = nullptr;
  ~Procdef() {
    if (def != nullptr) (void)procdef_free(v, def);
  }
};

// One db_activity_get_info into *out, released at once (only its plain fields are kept).
tbs_status_t fetch(Frame &f, tbs_dbid_t activity, vob_act_fetch_t mask, vob_activity_info_t *out,
                   int line) {
  // The fields are copied before the release, and the rest of *out is zeroed. A caller that needs
  // a further field must add it to the copies here, because asking for it in the mask is not
  // enough. On failure *out keeps its old contents.
  vob_activity_info_t got{};
  time_t dtsm = 0;
  uint32_t count = 0;
  tbs_status_t st = f.check_db(
      db_activity_get_info(f.dbh(), uint32_t(activity), mask, &got, &dtsm, &count), line);
  if (st != 0) return st;
  *out = vob_activity_info_t{};
  out->dbid1 = got.dbid1;
  out->uuid = got.uuid;
  out->dbid4 = got.dbid4;
  out->flags = got.flags;
  (void)db_activity_free_info(f.dbh(), &got);
  return 0;
}

// Compares oids, because that is how a definition lists its groups; a state's dbid has to be
// mapped first. A definition without groups answers false, which makes act_change_process look for
// a replacement state.
bool in_definition(const vob_procdef_rec_t *def, const tbs_oid_t &oid) {
  for (uint32_t i = 0; i < def->group_count && def->groups != nullptr; ++i)
    if (memcmp(&def->groups[i].oid, &oid, sizeof oid) == 0) return true;
  return false;
}

// The variables of the activity rewritten for `def`: a name the definition lacks goes, a name
// it has keeps its value, and a variable it gives a default gets it when unset.
tbs_status_t rewrite_variables(Frame &f, tbs_dbid_t activity, const vob_procdef_rec_t *def) {
  vobh_t v = f.vobh();
  // Holds copies of the declared names for the lookup below; an entry without a name declares
  // nothing.
  std::set<std::string> declared;
  for (uint32_t i = 0; i < def->pvar_count && def->pvars != nullptr; ++i)
    if (def->pvars[i].name != nullptr) declared.insert(def->pvars[i].name);
  // The names are all read before any goes, so that the deletions do not move the walk.
  std::vector<std::string> stale;
  ob_cursor_t *cursor = nullptr;
  tbs_status_t st = 0;
  do {
    char *name = nullptr, *value = nullptr;
    // The cursor is closed before the failure goes to the frame, since the walk can't go on and
    // nothing later would close it.
    if ((st = act_next_process_var(v, activity, &cursor, STG_AREA_HEAP, &name, &value)) != 0) {
      (void)ob_cursor_close(v, &cursor);
      return f.failed(st, __LINE__);
    }
    // The name is copied into stale before the next line releases the memory it lives in.
    if (name != nullptr && declared.count(name) == 0) stale.emplace_back(name);
    if (name != nullptr) (void)act_free_next_process_var(v, name, value);
  } while (cursor != nullptr);
  // Example: the definition declares A and B, with a default for B, and the activity holds A and
  // C. C is deleted here, A keeps its value, and the next loop gives B its default.
  for (const std::string &name : stale)
    if ((st = f.check_db(db_process_delete_var(f.dbh(), uint32_t(activity), name.c_str()),
                         __LINE__)) != 0)
      return st;
  for (uint32_t i = 0; i < def->pvar_count && def->pvars != nullptr; ++i) {
    const vob_procdef_pvar_t &var = def->pvars[i];
    if (var.name == nullptr || !given(var.text1)) continue;
    // Asked of the database directly: a variable that is not set is an answer here.
    vob_procdef_pvar_type_t kind = 0;
    vob_mtype_t m = 0;
    char *stored = nullptr;
    // There are three outcomes. 0 means the variable is set, so it keeps its value and only the
    // fetched text is freed. Not found means it gets the default below. Any other code is a real
    // failure.
    const int dst = db_process_get_var(f.dbh(), uint32_t(activity), var.name, &kind, &m, &stored);
    if (dst == 0) {
      (void)db_process_free_var(f.dbh(), stored);
      continue;
    }
    // check_db is reached only with a code other than not found, so a variable that is merely
    // unset does not fail the whole change.
    if (dst != vob::logw::kDbNotFound) return f.check_db(dst, __LINE__);
    if ((st = f.check_db(db_process_set_var(f.dbh(), uint32_t(activity), var.name, var.type,
                                            var.mtype, var.text1),
                         __LINE__)) != 0)
      return st;
  }
  return 0;
}

}  // namespace act_w_move
}  // namespace

extern "C" {

// Without an entry the caller names activity and version, and the state and the definition
// instance are worked out here; with one, all four come from the entry. Passing log as 0 is for a
// caller whose own entry covers the change, as act_change_type does. A replay sets log to 1
// whatever was passed.
tbs_status_t act_change_process(vobh_t v, tbs_dbid_t activity, tbs_dbid_t version,
                                const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                int log) {
  static constexpr const char kName[] = "act_change_process";
  if (v == nullptr || (entry == nullptr && (activity == 0 || version == 0)))
    return act_w_move::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_move::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_move::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_uuid_t uuid{};
  tbs_dbid_t state = 0;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{act_w_move::kLogModactivityProcess, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_modactivity_process_t &p = f.payload().u.modactivity_process;
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0 ||
        (st = f.dbid_of(p.proc_ver_oid, &version, __LINE__)) != 0)
      return st;
    // Taking the instance from the entry makes this replica refer to the same definition instance
    // as the originating one.
    uuid = p.proc_instance_uuid;
    if ((st = f.dbid_of(p.state_oid, &state, __LINE__)) != 0) return st;
    event = f.event();
    log = 1;
  }
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0 ||
      (st = vob::actw::traced_kind(f, version, act_w_move::kMtypeVersion, __LINE__, false,
                                   act_w_move::kMtypeDoVersion)) != 0)
    return st;
  vob_activity_info_t rec{};
  // The mask 0x380000 is the three bits 0x80000, 0x100000 and 0x200000, one for each of the three
  // fields named at its definition. The same mask writes the record back below, so the fields that
  // are read here are the ones replaced there.
  if ((st = act_w_move::fetch(f, activity, act_w_move::kProcessMask, &rec, __LINE__)) != 0)
    return st;
  if ((st = f.check(acc_check_modactivity(v, activity), __LINE__)) != 0) return st;
  // Kept aside because the reference to the old instance is given up only after the record already
  // points to the new one.
  const tbs_uuid_t old_uuid = rec.uuid;
  act_w_move::Procdef def{v};
  if (!f.replaying()) {
    tbs_dbid_t type = 0, element = 0, of_version = 0;
    char selector[act_w_move::kSelectorSize] = "";
    if ((st = f.check(map_obj_get_type(v, activity, &type), __LINE__)) != 0 ||
        (st = f.check(actype_find_procdef(v, type, nullptr, &element, sizeof selector, selector),
                      __LINE__)) != 0 ||
        (st = f.check(ver_get_elem(v, version, &of_version), __LINE__)) != 0)
      return st;
    // The version must belong to the element that the activity's current type names for its
    // definition, and a mismatch is refused before anything is written. A caller that changes the
    // type as well must therefore set the new type first.
    if (element != of_version) return vob::actw::refuse(f, __LINE__, act_w_move::kMsgOtherElement);
    // The two ways of fetching run in opposite directions: a local change starts from the version
    // and receives the uuid, while a replay starts from the uuid of the entry.
    if ((st = f.check(procdef_fetch_for_ver(v, version, &uuid, &def.def), __LINE__)) != 0)
      return st;
  } else if ((st = f.check(procdef_fetch(v, &uuid, nullptr, &def.def), __LINE__)) != 0) {
    return st;
  }
  // Bit 0 of word7 is read as the definition's isolated mark, and it decides both the refusal
  // below and the flag that is written back.
  const bool isolated_def = (def.def->word7 & 0x1u) != 0;
  // Only an activity that is isolated and also has a timeline is tied to an isolated definition.
  // If either flag is missing, the change goes on and the isolated flag simply follows the new
  // definition.
  if ((rec.flags & ACT_FLAG_ISOLATED) != 0 && (rec.flags & ACT_FLAG_TIMELINE) != 0 && !isolated_def)
    return vob::actw::refuse(f, __LINE__, act_w_move::kMsgNeedsIsolated);
  if (!f.replaying()) {
    // The current state is kept if the new definition lists it. A replay skips this step, because
    // its entry already carries the state the originating replica settled on.
    state = rec.dbid4;
    tbs_oid_t oid{};
    if ((st = f.check(map_obj_get_oid(v, state, &oid), __LINE__)) != 0) return st;
    if (!act_w_move::in_definition(def.def, oid)) {
      imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_move::kMsgStateNotInProcess,
                 vob::actw::name_of(v, state).c_str(), vob::actw::name_of(v, activity).c_str());
      // A state that the definition lacks does not stop the change. After the warning, state is
      // overwritten with the replacement found in the new definition, and that one is stored and
      // logged.
      if ((st = f.check(
               act_find_wait_or_ready_state(v, activity, def.def, vob::actw::kWkWaiting, &state),
               __LINE__)) != 0)
        return st;
    }
  }
  if ((st = act_w_move::rewrite_variables(f, activity, def.def)) != 0) return st;
  vob_activity_info_t out{};
  out.uuid = uuid;
  out.dbid4 = state;
  // The other flags carry over from the record; only the isolated bit is first removed and then
  // set again from the definition. An isolated activity that gets a plain definition loses the
  // bit, and the reverse case gains it.
  out.flags = (rec.flags & ~ACT_FLAG_ISOLATED) | (isolated_def ? ACT_FLAG_ISOLATED : 0u);
  if ((st = f.check_db(
           db_activity_set_info(f.dbh(), uint32_t(activity), act_w_move::kProcessMask, &out),
           __LINE__)) != 0)
    return st;
  // The new instance gains its reference before the old one loses its own, which may delete
  // it.
  if ((st = f.check(procdef_add_ref(v, &uuid), __LINE__)) != 0 ||
      (st = f.check(procdef_rm_ref(v, &old_uuid, 0), __LINE__)) != 0)
    return st;
  std::string comment;
  if (!f.replaying()) {
    char idstr[act_w_move::kSelectorSize] = "";
    // The string is used only in the event comment, so a failure here puts in the not-available
    // text and the change goes on.
    if (ver_get_idstr(v, version, sizeof idstr, idstr) != 0)
      strcpy(idstr, vob::act::act_table()->texts[vob::act::kMsgNotAvailable]);
    comment = vob::actw::text(act_w_move::kMsgProcessChanged, idstr);
  }
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, activity, act_w_move::kEvModify, act_w_move::kOpChactivity,
                                      0, event, comment.c_str(), act_w_move::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  // With log at 0 no entry is written, but the event above is still recorded on the activity.
  if (log != 0) {
    if (f.replaying()) {
      if ((st = f.log(nullptr, ev, __LINE__)) != 0) return st;
    } else {
      int replicated = 0;
      if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
      if (replicated != 0) {
        // The entry carries oids and the uuid, since dbids have a meaning only inside this
        // database. The state goes in as it stands after the mapping above, so a replay does not
        // have to repeat the choice.
        vob_oplog_data_t d{};
        d.op = act_w_move::kLogModactivityProcess;
        vob_oplog_modactivity_process_t &p = d.u.modactivity_process;
        p.proc_instance_uuid = uuid;
        if ((st = f.oid_of(activity, &p.activity_oid, __LINE__)) != 0 ||
            (st = f.oid_of(version, &p.proc_ver_oid, __LINE__)) != 0 ||
            (st = f.oid_of(state, &p.state_oid, __LINE__)) != 0 ||
            (st = f.append(&d, ev, __LINE__)) != 0)
          return st;
      }
    }
  }
  // Ended here and not in a return statement, because the replay path below has to know whether a
  // transaction is still open around this call.
  if ((st = f.end(__LINE__)) != 0) return st;
  if (!f.replaying()) return 0;
  if (map_db_trans_in_progress(v) != 0) return act_w_move::in_progress(kName, __LINE__);
  // The re-evaluation around the activity does not change what the change answers.
  (void)act_check_ready_wait_dependencies(v, activity, event);
  return 0;
}

// Sets the new type and then moves the activity to that type's definition through
// act_change_process. Both happen inside this frame, so a failure of the second step also fails
// the first. The version comes from the entry in a replay and is otherwise looked up from the new
// type.
tbs_status_t act_change_type(vobh_t v, tbs_dbid_t activity, tbs_dbid_t actype,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "act_change_type";
  if (v == nullptr || (entry == nullptr && (activity == 0 || actype == 0)))
    return act_w_move::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_move::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_move::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t version = 0;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{act_w_move::kLogChtypeActivity, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_chtype_activity_t &p = f.payload().u.chtype_activity;
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0 ||
        (st = f.dbid_of(p.actype_oid, &actype, __LINE__)) != 0 ||
        (st = f.dbid_of(p.proc_ver_oid, &version, __LINE__)) != 0)
      return st;
    event = f.event();
  }
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0 ||
      (st = vob::actw::traced_kind(f, actype, vob::actw::kMtypeActype, __LINE__)) != 0)
    return st;
  tbs_dbid_t old_type = 0;
  if ((st = f.check(map_obj_get_type(v, activity, &old_type), __LINE__)) != 0) return st;
  // Refused before the access check and before any write, so choosing the type the activity
  // already has leaves no event and no entry.
  if (old_type == actype) return vob::actw::refuse(f, __LINE__, act_w_move::kMsgSameType);
  // The steps depend on their order: the right is checked before the type is written, and the
  // cache is cleared after it. act_change_process asks for the activity's type again, and a cached
  // old type would make it compare the version with the wrong element.
  if ((st = f.check(acc_check_chtype(v, activity, actype, 0), __LINE__)) != 0 ||
      (st = f.check_db(db_obj_set_type(f.dbh(), uint32_t(activity), uint32_t(actype)), __LINE__)) !=
          0 ||
      (st = f.check(map_objtype_cache_action(v, act_w_move::kCacheClear), __LINE__)) != 0)
    return st;
  // A replay keeps the version of its entry, so the result does not depend on which version the
  // type names here at the moment.
  if (!f.replaying() &&
      (st = f.check(actype_find_procdef_ver(v, actype, &version), __LINE__)) != 0)
    return st;
  // The process change commits with the type change and is covered by its entry.
  if ((st = f.check(act_change_process(v, activity, version, event, nullptr, 0), __LINE__)) != 0)
    return st;
  // The old type's dbid was saved before the write, so both names can still be given although the
  // activity now has only the new type.
  const std::string comment =
      f.replaying()
          ? std::string()
          : vob::actw::text(act_w_move::kMsgTypeChanged, vob::actw::name_of(v, old_type).c_str(),
                            vob::actw::name_of(v, actype).c_str());
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, activity, act_w_move::kEvModifyMeta, act_w_move::kOpChtype,
                                      0, event, comment.c_str(), act_w_move::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if (f.replaying()) {
    if ((st = f.log(nullptr, ev, __LINE__)) != 0) return st;
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated != 0) {
      vob_oplog_data_t d{};
      d.op = act_w_move::kLogChtypeActivity;
      // The version is logged beside the type, which spares a replay the lookup through the type.
      vob_oplog_chtype_activity_t &p = d.u.chtype_activity;
      if ((st = f.oid_of(activity, &p.activity_oid, __LINE__)) != 0 ||
          (st = f.oid_of(actype, &p.actype_oid, __LINE__)) != 0 ||
          (st = f.oid_of(version, &p.proc_ver_oid, __LINE__)) != 0 ||
          (st = f.append(&d, ev, __LINE__)) != 0)
        return st;
    }
  }
  return f.end(__LINE__);
}

// Resolves and checks both ends, validates the new place, writes the parent, and then brings the
// children flags of both parents into line. A local call must name a parent, so this function
// can't leave an activity without one. The new parent, the root folder included, has to be an
// activity itself.
tbs_status_t act_move(vobh_t v, tbs_dbid_t activity, tbs_dbid_t parent,
                      const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "act_move";
  if (v == nullptr || (entry == nullptr && (activity == 0 || parent == 0)))
    return act_w_move::invalid(kName, __LINE__);
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, act_w_move::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_move::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // Remembers the fallback so that its warnings are printed only after both objects have passed
  // the kind checks. The oid is kept for the same purpose, as an unknown parent has no dbid to
  // name it by.
  bool to_root_folder = false;
  tbs_oid_t parent_oid{};
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{act_w_move::kLogMvactivity, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_mvactivity_t &p = f.payload().u.mvactivity;
    if ((st = f.dbid_of(p.activity_oid, &activity, __LINE__)) != 0) return st;
    parent_oid = p.parent_activity_oid;
    db_dbid_t type = 0;
    vob_wkobj_t number = 0;
    if ((st = f.check_db(db_obj_get_type(f.dbh(), uint32_t(activity), &type), __LINE__)) != 0 ||
        (st = f.check(vob::act::wk_of(v, tbs_dbid_t(type), &number), __LINE__)) != 0)
      return st;
    if (number == vob::actw::kWkFolderType || number == vob::actw::kWkProjectType) {
      // A folder or project whose new parent this replica lacks goes to the root folder.
      bool known = true;
      // dbid_if_known reports an unknown oid through known instead of through the status, which
      // leaves room for the fallback. Other activity types go through dbid_of and get no fallback.
      if ((st = f.dbid_if_known(parent_oid, &parent, &known, __LINE__)) != 0) return st;
      if (!known) {
        to_root_folder = true;
        if ((st = vob::actw::wk(f, vob::actw::kWkRootFolder, &parent, __LINE__)) != 0) return st;
      }
    } else if ((st = f.dbid_of(parent_oid, &parent, __LINE__)) != 0) {
      return st;
    }
    event = f.event();
  }
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0 ||
      (st = vob::actw::traced_kind(f, parent, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  if (to_root_folder) {
    char text_oid[64] = "";
    imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_move::kMsgNoParentFolder,
               tbs_oid_to_str(&parent_oid, text_oid));
    imsg_print(IMSG_KIND_WARNING, vob::act::act_table(), act_w_move::kMsgMovingToRootFolder,
               vob::actw::name_of(v, activity).c_str());
  }
  if ((st = f.check(acc_check_modactivity(v, activity), __LINE__)) != 0) return st;
  vob_activity_info_t rec{};
  // The mask 0x140000 is the two bits 0x40000 and 0x100000. fetch delivers the parent in dbid1 and
  // the state in dbid4, the two fields used below.
  if ((st = act_w_move::fetch(f, activity, act_w_move::kMoveMask, &rec, __LINE__)) != 0) return st;
  // Saved now because the record names only the new parent after the write, while the old one
  // still needs its flag checked and its name put into the comment.
  const tbs_dbid_t old_parent = rec.dbid1;
  vob_wkobj_t type = 0;
  // The validation takes the type of the state and not the state itself. It runs before the write,
  // so a refused move leaves the record and the flags of both parents untouched.
  if ((st = f.check(state_get_sttype_wkobj(v, rec.dbid4, &type), __LINE__)) != 0 ||
      (st = f.check(act_validate_parent_tree(type, v, parent, 0, activity), __LINE__)) != 0)
    return st;
  vob_activity_info_t out{};
  out.dbid1 = parent;
  // The parent is written first, because act_cond_clr_has_children would otherwise still find this
  // activity under the old one. If the old parent holds 5 and 6, moving 5 leaves its flag set and
  // moving 6 as well clears it. An old parent of 0 is skipped there. A move to the same parent
  // ends with the flag set.
  if ((st = f.check_db(db_activity_set_info(f.dbh(), uint32_t(activity), ACT_FETCH_PARENT, &out),
                       __LINE__)) != 0 ||
      (st = f.check(act_cond_clr_has_children(old_parent, v), __LINE__)) != 0 ||
      (st = f.check(act_set_info_flags(v, parent, ACT_FLAG_CHILDREN), __LINE__)) != 0)
    return st;
  const std::string comment =
      f.replaying()
          ? std::string()
          : vob::actw::text(act_w_move::kMsgMoved, vob::actw::name_of(v, activity).c_str(),
                            vob::actw::name_of(v, old_parent).c_str(),
                            vob::actw::name_of(v, parent).c_str());
  tbs_dbid_t ev = 0;
  // The event is recorded on the moved activity; neither parent gets one from this function.
  if ((st = f.check(
           obj_add_event_com(v, activity, act_w_move::kEvModifyMeta, act_w_move::kOpMvactivity, 0,
                             event, comment.c_str(), act_w_move::kCommentPrepend, &ev),
           __LINE__)) != 0)
    return st;
  // A replay that fell back to the root folder adds no data about it here, since f.log is given
  // none. The difference from the originating replica shows only in the warnings above.
  if (f.replaying()) {
    if ((st = f.log(nullptr, ev, __LINE__)) != 0) return st;
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated != 0) {
      vob_oplog_data_t d{};
      d.op = act_w_move::kLogMvactivity;
      vob_oplog_mvactivity_t &p = d.u.mvactivity;
      // Both oids are read after the move, which changes neither of them; only the parent relation
      // and the flags have changed.
      if ((st = f.oid_of(activity, &p.activity_oid, __LINE__)) != 0 ||
          (st = f.oid_of(parent, &p.parent_activity_oid, __LINE__)) != 0 ||
          (st = f.append(&d, ev, __LINE__)) != 0)
        return st;
    }
  }
  // Reached only when every step has succeeded; the earlier returns leave without ending the frame
  // this way.
  return f.end(__LINE__);
}

}  // extern "C"
