// Activity writes besides the info record's ordinary fields: process variables (set, set when
// the current value is as expected, delete), each a logged write; the derived flag word of the
// info record, which every replica keeps for itself; and the task links of the object layer,
// for an activity.
#include <cstring>
#include <string>

#include "act_w_priv.h"
#include "db_server/db_procs.h"
#include "vob/access/acc.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"

namespace {
namespace act_w_pvar {

using vob::actw::kMtypeActivity;
using vob::actw::kSubsystem;
using vob::actw::refuse;
using vob::actw::traced_kind;
using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "act_w_pvar";

// Each code is used in both directions: open_pvar passes it to the replay prologue as the one kind
// to expect, and the entry point writes it into d.op when it logs. The two uses must stay the
// same, or an entry written here would not match the kind its own replay asks for.
constexpr vob_oplog_op_t kLogSetpvar = 114, kLogDelpvar = 166;
constexpr vob_evkind_t kEvModifyMd = 7;
constexpr vob_op_t kOpSetpvar = 73;
// Compared with the operation of the caller's event to choose a comment text; the event recorded
// for a set carries kOpSetpvar whichever of these the caller was running.
constexpr vob_op_t kOpMkstream = 96, kOpChstream = 97, kOpMkproject = 102, kOpChproject = 103;
constexpr int kCommentPrepend = 2;
constexpr int32_t kDeleteLevel = 3;
constexpr vob_procdef_pvar_type_t kPvarText = 1, kPvarObject = 2;
constexpr size_t kSelectorPart = 1024;

// Indexes of the activity table.
enum : int {
  kMsgNoSuchVar = 12,
  kMsgVarNotStored = 17,
  kMsgSetActivityVar = 37,
  kMsgVarNotDeleted = 85,
  kMsgSetStreamVar = 87,
  kMsgSetProjectVar = 88,
};

// Before a transaction is open the entry points return this status directly; once a Frame or Trans
// has started, the result goes through its failed() so that the failure path runs too.
tbs_status_t invalid(const char *routine, int line, tbs_status_t st = TBS_ST_EINVAL) {
  return vob::logw::invalid(routine, kModule, line, st);
}

// The comment a set records: by the operation the caller's event belongs to.
int comment_index(const vob_event_info_t *event) {
  // A missing event counts as operation 0, which matches none of the four stream and project codes
  // and so falls through to the activity text. An event with operation 96 gives index 87, one with
  // 103 gives 88.
  const vob_op_t op = event != nullptr ? event->op : 0;
  if (op == kOpMkstream || op == kOpChstream) return kMsgSetStreamVar;
  if (op == kOpMkproject || op == kOpChproject) return kMsgSetProjectVar;
  return kMsgSetActivityVar;
}

// The stored form of a value: an object of a meta-type when it parses as a selector whose kind
// has one (kept as its name part, with "@" and the VOB part when it names a VOB), else the
// text as given.
struct Stored {
  // The defaults describe plain text with no meta-type, so classify can return at any early exit
  // with nothing but the text filled in.
  vob_procdef_pvar_type_t kind = kPvarText;
  vob_mtype_t mtype = 0;
  std::string text;
};

// Parsing failure is not an error here: whatever is not a usable selector is stored as text. For
// an object the kind is not kept in the text, since mtype carries it; a selector with name abc and
// VOB part /v is stored as abc@/v.
Stored classify(const char *value) {
  Stored out;
  out.text = value;
  vob_objsel_kind_t kind = 0;
  std::string name(kSelectorPart, '\0'), vob(kSelectorPart, '\0');
  if (utl_parse_objsel(value, 0, &kind, name.size(), name.data(), vob.size(), vob.data()) != 0)
    return out;
  const vob_mtype_t mtype = utl_objsel_kind_to_mtype(kind);
  if (mtype == 0) return out;
  // Both buffers are still 1024 characters long, padded with NULs. They are cut to their C string
  // length first, because otherwise vob.empty() would never be true and the size computed for the
  // joined form would be wrong.
  name.resize(strlen(name.c_str()));
  vob.resize(strlen(vob.c_str()));
  out.kind = kPvarObject;
  out.mtype = mtype;
  if (vob.empty()) {
    out.text = name;
    return out;
  }
  // The 2 extra characters are the "@" and the terminating NUL: abc and /v need 3 + 2 + 2 = 7, of
  // which abc@/v fills 6. The string is cut back to its real length afterwards.
  std::string joined(name.size() + vob.size() + 2, '\0');
  (void)utl_create_objsel(0, name.c_str(), vob.c_str(), joined.size(), joined.data());
  joined.resize(strlen(joined.c_str()));
  out.text = joined;
  return out;
}

// Outside a lightweight project-model VOB the activity's process definition must declare
// `name`.
tbs_status_t check_declared(Trans &t, tbs_dbid_t activity, const char *name) {
  vobh_t v = t.vobh();
  int kind = 0;
  tbs_status_t st = t.check(map_get_vob_type(v, &kind), __LINE__);
  // One return serves two cases: a failed lookup gives its error, and a VOB of kind 2 gives 0,
  // which skips the declaration check.
  if (st != 0 || kind == vob::actw::kVobKindSfm) return st;
  vob_procdef_rec_t *def = nullptr;
  if ((st = t.check(act_get_procdef(v, activity, &def), __LINE__)) != 0) return st;
  bool declared = false;
  // The match is exact and case-sensitive, and stops at the first hit. A definition without a
  // variable array, or an entry without a name, counts as not declaring it. Only the boolean
  // outlives the loop, so the definition can be freed before the refusal is printed.
  for (uint32_t i = 0; i < def->pvar_count && def->pvars != nullptr && !declared; ++i)
    declared = def->pvars[i].name != nullptr && strcmp(def->pvars[i].name, name) == 0;
  (void)act_free_procdef(v, def);
  if (!declared) return refuse(t, __LINE__, kMsgNoSuchVar, name);
  return 0;
}

// The access check of the logged or the local form.
tbs_status_t check_access(Trans &t, tbs_dbid_t activity, int logged) {
  return t.check(logged != 0 ? acc_check_modactivity(t.vobh(), activity)
                             : acc_check_modactivity_int(t.vobh(), activity, 1, 1),
                 __LINE__);
}

// Opens a variable's write: with an entry, the replay prologue and the activity and name it
// carries.
template <class Payload>
tbs_status_t open_pvar(Frame &f, const vob_oplog_ent_t *entry, vob_oplog_op_t op,
                       tbs_dbid_t *activity, const char **name, const vob_event_info_t **event,
                       const Payload &(*arm)(const vob_oplog_data_t &)) {
  // The transaction starts before the entry is looked at. A direct call leaves here with the
  // caller's activity, name and event untouched; a replay overwrites all three.
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0 || entry == nullptr) return st;
  const Kind kinds[] = {{op, 0, nullptr}};
  if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
  // `arm` selects the union member belonging to `op`, so the two arguments must be passed as a
  // matching pair. The name is taken as a pointer into the payload, not copied.
  const Payload &p = arm(f.payload());
  if ((st = f.dbid_of(p.activity_oid, activity, __LINE__)) != 0) return st;
  *name = p.var_name_p;
  *event = f.event();
  // The entry points skip their null checks on the name when an entry is given, so a name missing
  // from the entry is caught here.
  if (*name == nullptr) return f.failed(invalid(f.routine(), __LINE__), __LINE__);
  return 0;
}

const vob_oplog_setpvar_t &setpvar_arm(const vob_oplog_data_t &d) { return d.u.setpvar; }
const vob_oplog_delpvar_t &delpvar_arm(const vob_oplog_data_t &d) { return d.u.delpvar; }

// The flag word changed by `change` (the new word from the old); nothing is written when it
// stays the same.
template <class Change>
tbs_status_t change_flags(vobh_t v, tbs_dbid_t activity, Change change) {
  // Both directions trace under the one name.
  static constexpr const char kName[] = "act_set_dep_flag";
  vob::trace_called(kSubsystem, kName);
  if (v == nullptr) return invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Trans t(v, kSubsystem, kName, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = traced_kind(t, activity, kMtypeActivity, __LINE__)) != 0) return st;
  // ACT_FETCH_FLAGS limits both the read and the later write to the flag word. The write passes a
  // zeroed record with only flags filled in, so a wider mask there would store zeros over other
  // fields.
  vob_activity_info_t info{};
  time_t dtsm = 0;
  uint32_t count = 0;
  if ((st = t.check_db(db_activity_get_info(t.dbh(), uint32_t(activity), ACT_FETCH_FLAGS, &info,
                                            &dtsm, &count),
                       __LINE__)) != 0)
    return st;
  // Copied out before the fetched record is released.
  const uint32_t before = info.flags;
  (void)db_activity_free_info(t.dbh(), &info);
  // With a word of 0x5, setting 0x4 gives 0x5 again and nothing is written, while clearing 0x4
  // gives 0x1 and is written.
  const uint32_t after = change(before);
  if (after != before) {
    vob_activity_info_t out{};
    out.flags = after;
    if ((st = t.check_db(db_activity_set_info(t.dbh(), uint32_t(activity), ACT_FETCH_FLAGS, &out),
                         __LINE__)) != 0)
      return st;
  }
  return t.end(__LINE__);
}

// A task-link call on the activity: the traced checks in a write transaction, then `work`.
template <class Work>
tbs_status_t on_tasks(vobh_t v, const char *routine, tbs_dbid_t activity, Work work) {
  // `work` runs only after the handle, the transaction and the traced type check have passed, and
  // its status goes through the failure path before the transaction is ended.
  vob::trace_called(kSubsystem, routine);
  if (v == nullptr) return invalid(routine, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  Trans t(v, kSubsystem, routine, kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = traced_kind(t, activity, kMtypeActivity, __LINE__)) != 0) return st;
  if ((st = t.check(work(), __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

}  // namespace act_w_pvar
}  // namespace

extern "C" {

// One body serves direct calls and replay. The order matters: access and declaration are checked
// before anything is stored, the event is added after the store, and the log entry comes last
// because it needs the event's id. With `logged` 0 the value and the event are still written, but
// no log entry is.
tbs_status_t act_set_process_var(vobh_t v, tbs_dbid_t activity, const char *name,
                                 const char *value, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry, int logged) {
  static constexpr const char kName[] = "act_set_process_var";
  vob::trace_called(vob::actw::kSubsystem, kName);
  // With an entry, the activity, name and value may be empty, since they are taken from the entry
  // below.
  if (v == nullptr ||
      (entry == nullptr && (activity == 0 || name == nullptr || value == nullptr)))
    return act_w_pvar::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_pvar::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_pvar::kModule);
  tbs_status_t st = act_w_pvar::open_pvar<vob_oplog_setpvar_t>(
      f, entry, act_w_pvar::kLogSetpvar, &activity, &name, &event, act_w_pvar::setpvar_arm);
  if (st != 0) return st;
  // open_pvar fetches only what sets and deletes have in common, so the value is read and checked
  // here.
  if (entry != nullptr) {
    value = f.payload().u.setpvar.var_value_p;
    if (value == nullptr) return f.failed(act_w_pvar::invalid(kName, __LINE__), __LINE__);
  }
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  if ((st = act_w_pvar::check_access(f, activity, logged)) != 0) return st;
  if ((st = act_w_pvar::check_declared(f, activity, name)) != 0) return st;
  const act_w_pvar::Stored stored = act_w_pvar::classify(value);
  const int32_t db = db_process_set_var(f.dbh(), uint32_t(activity), name, stored.kind,
                                        stored.mtype, stored.text.c_str());
  // The message naming the variable is printed first; check_db then turns the database code into
  // the status returned.
  if (db != 0) {
    imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_w_pvar::kMsgVarNotStored, name);
    return f.check_db(db, __LINE__);
  }
  // A replay adds its event with an empty comment rather than composing the text again.
  const std::string comment =
      f.replaying() ? std::string() : vob::actw::text(act_w_pvar::comment_index(event), name);
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, activity, act_w_pvar::kEvModifyMd, act_w_pvar::kOpSetpvar,
                                      0, event, comment.c_str(), act_w_pvar::kCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if (logged != 0) {
    vob_oplog_data_t d{};
    d.op = act_w_pvar::kLogSetpvar;
    d.u.setpvar.var_name_p = const_cast<char *>(name);
    // The log gets the value as given, not the classified form in `stored`, so a replay runs
    // classify on the same input. The payload borrows the pointers; nothing is copied here.
    d.u.setpvar.var_value_p = const_cast<char *>(value);
    if (!f.replaying()) {
      // activity_oid stays zero-filled unless this is a direct call in a replicated VOB.
      int replicated = 0;
      if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
      if (replicated != 0 && (st = f.oid_of(activity, &d.u.setpvar.activity_oid, __LINE__)) != 0)
        return st;
    }
    if ((st = f.log(&d, ev, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

// A null `expected` means the variable must not exist yet. If the current value is a, then
// expecting a sets the new value, while expecting b or null gives TBS_ST_ESTALE; if there is no
// value, only null succeeds.
tbs_status_t act_test_and_set_process_var(vobh_t v, tbs_dbid_t activity, const char *name,
                                          const char *expected, const char *value,
                                          const vob_event_info_t *event) {
  static constexpr const char kName[] = "act_test_and_set_process_var";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || activity == 0 || name == nullptr || value == nullptr)
    return act_w_pvar::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_pvar::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(v, vob::actw::kSubsystem, kName, act_w_pvar::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The read and the change share the transaction, so no other writer comes between them.
  char *current = nullptr;
  // Not found is an answer to compare, not a failure; any other error ends the call.
  const tbs_status_t read = act_get_process_var(v, activity, name, STG_AREA_HEAP, &current);
  if (read != 0 && read != TBS_ST_NOT_FOUND) return t.failed(read, __LINE__);
  const bool match = read == 0 ? expected != nullptr && strcmp(current, expected) == 0
                               : expected == nullptr;
  // Freed after the comparison and before the mismatch return, so both outcomes release it.
  if (current != nullptr) (void)act_free_process_var(v, current);
  if (!match) return t.failed(TBS_ST_ESTALE, __LINE__);
  // The set runs as a direct, logged call inside this transaction, and so repeats its own access
  // and declaration checks.
  if ((st = t.check(act_set_process_var(v, activity, name, value, event, nullptr, 1), __LINE__)) !=
      0)
    return st;
  return t.end(__LINE__);
}

tbs_status_t act_delete_process_var(vobh_t v, tbs_dbid_t activity, const char *name,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                    int logged) {
  static constexpr const char kName[] = "act_delete_process_var";
  vob::trace_called(vob::actw::kSubsystem, kName);
  if (v == nullptr || (entry == nullptr && (activity == 0 || name == nullptr)))
    return act_w_pvar::invalid(kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, act_w_pvar::kModule)) return TBS_ST_ERROR;
  // Checked before the Frame opens, for replays as well as direct calls, so a refusal returns its
  // status without the failure path. Level 2 is refused, level 3 passes.
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(v, &level); st != 0) return st;
  if (level < act_w_pvar::kDeleteLevel) {
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), vob::logw::kVobLevelTooLow,
               "v5 delete_process_var", int(act_w_pvar::kDeleteLevel));
    return TBS_ST_FEATURE_LEVEL_TOO_LOW;
  }
  vob::logw::Frame f(v, vob::actw::kSubsystem, kName, act_w_pvar::kModule);
  tbs_status_t st = act_w_pvar::open_pvar<vob_oplog_delpvar_t>(
      f, entry, act_w_pvar::kLogDelpvar, &activity, &name, &event, act_w_pvar::delpvar_arm);
  if (st != 0) return st;
  if ((st = vob::actw::traced_kind(f, activity, vob::actw::kMtypeActivity, __LINE__)) != 0)
    return st;
  if ((st = act_w_pvar::check_access(f, activity, logged)) != 0) return st;
  // Unlike a set, a delete does not ask whether the process definition declares the name, so a
  // variable whose declaration has gone can still be removed.
  const int32_t db = db_process_delete_var(f.dbh(), uint32_t(activity), name);
  if (db != 0) {
    imsg_print(IMSG_KIND_ERROR, vob::act::act_table(), act_w_pvar::kMsgVarNotDeleted, name);
    return f.check_db(db, __LINE__);
  }
  if (logged != 0) {
    vob_oplog_data_t d{};
    d.op = act_w_pvar::kLogDelpvar;
    d.u.delpvar.var_name_p = const_cast<char *>(name);
    if (!f.replaying()) {
      int replicated = 0;
      if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
      if (replicated != 0 && (st = f.oid_of(activity, &d.u.delpvar.activity_oid, __LINE__)) != 0)
        return st;
    }
    // A delete adds no event of its own, hence the 0 where a set passes its event id.
    if ((st = f.log(&d, 0, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

tbs_status_t act_set_info_flags(vobh_t v, tbs_dbid_t activity, uint32_t bits) {
  return act_w_pvar::change_flags(v, activity, [bits](uint32_t flags) { return flags | bits; });
}

// Bits that are already clear are ignored: clearing 0x3 in 0x6 leaves 0x4.
tbs_status_t act_clr_info_flags(vobh_t v, tbs_dbid_t activity, uint32_t bits) {
  return act_w_pvar::change_flags(v, activity, [bits](uint32_t flags) { return flags & ~bits; });
}

tbs_status_t act_update_task(vobh_t v, tbs_dbid_t activity, const vob_task_info_t *task) {
  // Capturing by reference is sound because on_tasks calls the lambda before it returns, while the
  // parameters are still alive.
  return act_w_pvar::on_tasks(v, "act_update_task", activity,
                              [&] { return obj_update_task(v, activity, task, nullptr); });
}

tbs_status_t act_update_tasks(vobh_t v, tbs_dbid_t activity, int replace, int32_t count,
                              const char *const *names) {
  return act_w_pvar::on_tasks(v, "act_update_tasks", activity,
                              [&] { return obj_update_tasks(v, activity, replace, count, names); });
}

tbs_status_t act_remove_task(vobh_t v, tbs_dbid_t activity, const vob_task_info_t *task) {
  return act_w_pvar::on_tasks(v, "act_remove_task", activity,
                              [&] { return obj_remove_task(v, activity, task, nullptr); });
}

tbs_status_t act_remove_all_tasks(vobh_t v, tbs_dbid_t activity) {
  return act_w_pvar::on_tasks(v, "act_remove_all_tasks", activity,
                              [&] { return obj_remove_all_tasks(v, activity); });
}

}  // extern "C"
