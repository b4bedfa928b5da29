// Associations of objects: the role map that protects an object (with the reprotection of a
// file element's containers after the commit), process variables, and links to tasks of an
// outside change-request tracker; each with its event and log entry.
#include "vob/object/obj_assoc_w.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/pfm.h"
#include "obj_logw_priv.h"
#include "vob/access/acc.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/object/obj_msgs.h"
#include "vob/object/obj_prot_w.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"
#include "vob/version/elem_info.h"
#include "vob/version/ver.h"

namespace {

using vob::logw::Frame;

constexpr const char kObjAssocWFacility[] = "vob/obj";
constexpr const char kObjAssocWModule[] = "obj_assoc_w";

// Indexes of the general table ("vob").
constexpr int kObjAssocWVobNotSupported = 0;
constexpr int kObjAssocWVobLevelTooLow = 81;
// Indexes of the object module's table ("vob/obj").
constexpr int kMsgPvarNotStored = 95;
constexpr int kMsgPvarSet = 96;
constexpr int kMsgPvarNotDeleted = 97;
constexpr int kMsgPvarDeleted = 98;

constexpr vob_evkind_t kObjAssocWEvModifyMd = 7;
// Deleting a variable uses this operation code too, both for its access check and for its event;
// only the two log codes below tell a set from a delete.
constexpr vob_op_t kObjAssocWOpSetpvar = 73;
constexpr vob_op_t kObjAssocWOpMktask = 121;
constexpr vob_op_t kOpRmtask = 122;
constexpr vob_op_t kObjAssocWOpSetrolemap = 127;
constexpr vob_oplog_op_t kObjAssocWLogSetpvar = 114;
constexpr vob_oplog_op_t kObjAssocWLogDelpvar = 166;
constexpr vob_oplog_op_t kLogMktask = 201;
constexpr vob_oplog_op_t kLogRmtask = 202;
constexpr vob_oplog_op_t kLogSetrolemap = 213;
// Each of these tables goes to replay() with a count of 1 written at the call, so a row added here
// is not looked at until that count changes too.
constexpr vob::logw::Kind kSetrolemapKinds[] = {{kLogSetrolemap, 0, nullptr}};
constexpr vob::logw::Kind kSetpvarKinds[] = {{kObjAssocWLogSetpvar, 7, nullptr}};
constexpr vob::logw::Kind kDelpvarKinds[] = {{kObjAssocWLogDelpvar, 7, nullptr}};
constexpr vob::logw::Kind kMktaskKinds[] = {{kLogMktask, 0, nullptr}};
constexpr vob::logw::Kind kRmtaskKinds[] = {{kLogRmtask, 0, nullptr}};

// A level equal to the limit passes. At level 7, for example, tasks can be linked but a role map
// is still refused, because 7 < 8.
constexpr int32_t kObjAssocWRolemapLevel = 8;
constexpr int32_t kObjAssocWTaskLevel = 7;
constexpr vob_mtype_t kObjAssocWMtVob = 1;
constexpr vob_mtype_t kObjAssocWMtDirElem = 2;
constexpr vob_mtype_t kObjAssocWMtFileElem = 5;
// A snapshot of database ids and containers only.
constexpr uint32_t kObjAssocWContainersOnly = ELEM_INFO_NO_BRANCH_OIDS | ELEM_INFO_NO_BRANCH_LINKS |
                                              ELEM_INFO_NO_VER_OIDS | ELEM_INFO_NO_VER_NUMS;
constexpr vob_mtype_t kObjAssocWMtPolicy = 43;
constexpr vob_mtype_t kObjAssocWMtRolemap = 44;
constexpr vob_procdef_pvar_type_t kObjAssocWPvarText = 1;
constexpr vob_procdef_pvar_type_t kObjAssocWPvarObject = 2;
constexpr vob_task_type_t kTaskKind = 1;
// Both the size of the array that receives links and the most that one obj_get_tasks call is asked
// for, so the two must stay equal.
constexpr int32_t kTaskBatch = 16;
// The clear action of the per-VOB object-permission cache.
constexpr vob_cache_actn_t kObjAssocWCacheClear = 3;
constexpr size_t kObjAssocWSelectorPart = 1024;

// Any other meta-type ends the association with an error before access is checked or the database
// is touched.
bool takes_rolemap(vob_mtype_t m) {
  return m == kObjAssocWMtFileElem || m == kObjAssocWMtDirElem || m == kObjAssocWMtPolicy ||
         m == kObjAssocWMtRolemap || m == kObjAssocWMtVob;
}
// Components, folders, projects, activities, streams, timelines, baselines and 42.
bool takes_pvars(vob_mtype_t m) { return m >= 35 && m <= 42; }

// Reports the refused meta-type by name and closes the caller's transaction as failed, so the
// caller can return the result directly. It needs a started transaction.
tbs_status_t obj_assoc_w_not_supported(vob::logw::Trans &t, vob_mtype_t m, int line) {
  tbs_log_int_error(vob::kVobSubsystem, vob::vob_table(), kObjAssocWVobNotSupported,
                    kObjAssocWModule, line, nullptr, t.routine(), utl_mtype_to_str(m));
  return t.failed(TBS_ST_ERROR, line);
}

// Only prints. The caller supplies the status itself: set_rolemap_body through its frame,
// task_level as a bare return because no transaction is open there yet.
void obj_assoc_w_level_too_low(const char *label, int32_t level) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kObjAssocWVobLevelTooLow, label, int(level));
}

// The event comment of a process-variable change: the table's text for `name`, without the
// line end the table carries.
std::string pvar_comment(int index, const char *name, size_t room) {
  // Room for the name, the caller's extra and 256 bytes of message text: a 3-byte name with an
  // extra of 10 gives 269 bytes.
  std::string text(std::strlen(name) + room + 256, '\0');
  const int n =
      imsg_snprintf(text.data(), text.size(), _obj_vob_msg_table_adr(), index, name);
  // Cuts the string to what was written. With 269 bytes, a result of 300 is held to 268, which
  // leaves out the terminator, and zero or a negative result gives an empty comment.
  text.resize(n > 0 ? std::min(size_t(n), text.size() - 1) : 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// How a process variable's value is stored: an object reference when it parses as a selector
// whose kind names a meta-type of this VOB (kept as its name, with "@" and the VOB part when
// it has one), else the text as given.
struct PvarValue {
  vob_procdef_pvar_type_t kind = kObjAssocWPvarText;
  // Stays 0 for text; an object reference has the nonzero meta-type its selector kind maps to.
  vob_mtype_t mtype = 0;
  std::string text;
};

// The result is filled in as text first, so each early return of 0 leaves a complete answer. A
// nonzero status comes only from the lookup of the kind in the VOB, never from a value that is
// merely not a selector.
tbs_status_t obj_assoc_w_classify(vob::logw::Trans &t, const char *value, PvarValue *out) {
  out->kind = kObjAssocWPvarText;
  out->mtype = 0;
  out->text = value;
  vob_objsel_kind_t kind = 0;
  // The buffers start zero-filled and are handed over at full length, so their string length means
  // nothing until they are trimmed below.
  std::string name(kObjAssocWSelectorPart, '\0'), vob(kObjAssocWSelectorPart, '\0');
  // A value that does not split as a selector, or whose parts do not fit, is text.
  if (utl_parse_objsel(value, 0, &kind, name.size(), name.data(), vob.size(), vob.data()) != 0 ||
      kind == 0)
    return 0;
  vob_mtype_t mtype = 0;
  const tbs_status_t st = t.check(utl_objsel_kind_to_mtype_in_vob(t.vobh(), kind, &mtype),
                                  __LINE__);
  if (st != 0) return st;
  // The value has the form of a selector, but its kind names nothing in this VOB, so the text set
  // at the top stands.
  if (mtype == 0) return 0;
  // Trims both 1024-byte buffers to the characters before the first NUL. Without this, vob.empty()
  // would be false even with no VOB part, and the padding would end up in the stored text.
  name.resize(std::strlen(name.c_str()));
  vob.resize(std::strlen(vob.c_str()));
  out->kind = kObjAssocWPvarObject;
  out->mtype = mtype;
  // The kind prefix is dropped from the text here; it survives only as the meta-type stored beside
  // it.
  if (vob.empty()) {
    out->text = name;
    return 0;
  }
  // The 2 covers the "@" and the terminator: "dev" with "/proj" needs 3 + 5 + 2 = 10 bytes for
  // "dev@/proj".
  std::string joined(name.size() + vob.size() + 2, '\0');
  (void)utl_create_objsel(0, name.c_str(), vob.c_str(), joined.size(), joined.data());
  joined.resize(std::strlen(joined.c_str()));
  out->text = joined;
  return 0;
}

// What a role-map association leaves for after its commit, freed on every way out, a fault's
// included.
struct Aftermath {
  // Has to be set before the body runs, since release() frees the server handle through it.
  vobh_t vobh = nullptr;
  // Filled only for a file element whose role map was really applied; null after the commit means
  // there are no containers to reprotect.
  elem_info_t *info = nullptr;
  bool vobsvr = false;
  // Runs twice when containers were reprotected, once at the end of the body and once in
  // obj_set_rolemap. Clearing the flag keeps the second run from freeing the server handle again.
  void release() {
    if (vobsvr) (void)map_vobsvr_free_handle(vobh);
    vobsvr = false;
    (void)elem_info_free(&info);
  }
};

// Works in two phases: a transaction that checks, associates, records the event and logs, then
// container reprotection once that transaction has ended. Whatever must outlive a fault goes into
// `after`, which the caller owns.
tbs_status_t set_rolemap_body(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t rolemap,
                              const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                              Aftermath &after) {
  static constexpr const char kName[] = "obj_set_rolemap";
  Frame f(vobh, kObjAssocWFacility, kName, kObjAssocWModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  if ((st = f.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
  if (level < kObjAssocWRolemapLevel) {
    obj_assoc_w_level_too_low("modify rolemap association", kObjAssocWRolemapLevel);
    return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
  }
  tbs_dbid_t local = 0;
  if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
  // Used twice: the access check takes it into account, and the log entry carries it so that a
  // receiving replica can compare it with its own mode.
  int32_t local_mode = 0;
  if ((st = f.check(map_replica_get_td_preserve(vobh, local, &local_mode), __LINE__)) != 0)
    return st;
  // A direct call leaves this true; only replay can clear it. The checks and the log entry still
  // run when it is false, but the association, the event and the element snapshot are skipped.
  bool apply = true;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kSetrolemapKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_setrolemap_t &p = f.payload().u.setrolemap;
    // The entry names objects by oid, and these lookups turn them into this database's ids. The
    // obj and rolemap arguments are overwritten, so a replaying caller need not fill them in.
    if ((st = f.dbid_of(p.object_oid, &obj, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.rolemap_oid, &rolemap, __LINE__)) != 0) return st;
    event = f.event();
    // A role map set at a replica that folds identities would not mean the same here; such an
    // entry is only carried on in the log.
    if ((st = f.keeps_identities(p.preserve_mode, &apply, __LINE__)) != 0) return st;
  }
  // Can only be asked after the replay block, because until then obj may not hold the object's id.
  vob_mtype_t m = 0;
  if ((st = f.check(map_obj_get_mtype(vobh, obj, &m), __LINE__)) != 0) return st;
  if (!takes_rolemap(m)) return obj_assoc_w_not_supported(f, m, __LINE__);
  // The verdict is separate from the status: a check that ran without error but left this at 0 is
  // a refusal and becomes TBS_ST_EACCES.
  int granted = 0;
  st = f.check(acc_check_set_rolemap(vobh, obj, m, rolemap, local_mode, &granted), __LINE__);
  if (st != 0) return st;
  if (granted == 0) return f.failed(TBS_ST_EACCES, __LINE__);
  tbs_dbid_t ev = 0;
  if (apply) {
    st = f.check_db(db_obj_assoc_rolemap(f.dbh(), uint32_t(obj), uint32_t(rolemap)), __LINE__);
    if (st != 0) return st;
    st = f.check(
        obj_add_event(vobh, obj, kObjAssocWEvModifyMd, kObjAssocWOpSetrolemap, rolemap, event, &ev),
        __LINE__);
    if (st != 0) return st;
    // Only file elements have containers to reprotect here. The snapshot is read inside the
    // transaction and kept in `after` for use once the transaction is over.
    if (m == kObjAssocWMtFileElem) {
      tbs_dbid_t main = 0;
      if ((st = f.check(elem_get_main_branch(vobh, obj, &main), __LINE__)) != 0) return st;
      st = f.check(elem_get_elem_info(vobh, obj, kObjAssocWContainersOnly, &main, 1, nullptr, 0, 1,
                                      &after.info),
                   __LINE__);
      if (st != 0) return st;
    }
  }
  int replicated = 0;
  if ((st = f.check(map_is_replicated(vobh, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0) {
    vob_oplog_data_t payload{};
    payload.op = kLogSetrolemap;
    vob_oplog_setrolemap_t &p = payload.u.setrolemap;
    if ((st = f.oid_of(obj, &p.object_oid, __LINE__)) != 0) return st;
    if ((st = f.oid_of(rolemap, &p.rolemap_oid, __LINE__)) != 0) return st;
    p.preserve_mode = vob_td_preserve_t(local_mode);
    // When the role map was not applied no event was made, so ev is still 0 and the entry goes in
    // without one.
    if ((st = f.append(&payload, ev, __LINE__)) != 0) return st;
  }
  (void)map_objperm_cache_action(vobh, kObjAssocWCacheClear);
  // The commit has to succeed before any container is touched. If it fails, the return here leaves
  // the containers with the protection that matches the old association.
  if ((st = f.end(__LINE__)) != 0) return st;
  if (after.info == nullptr) return 0;
  // The containers follow the committed association, under the fault manager's inhibit
  // suspension and with the vob server locked; a fault on the way is passed on by the frame
  // after it has freed the handle and the snapshot.
  pfm_inhibit();
  // The inhibit and enable calls bracket only the switch itself. The same three-step shape after
  // the release ends the suspension, so no return may be put between the two.
  pfm_inhibit_suspend();
  pfm_enable();
  vobsvr_handle_t *server = nullptr;
  st = map_get_vobsvrh_proto(vobh, MAP_VOBSVR_TCP, 1, &server);
  if (st == 0) {
    // Set before the reprotection starts, so that a fault inside it still gets the handle freed by
    // the caller's cleanup.
    after.vobsvr = true;
    // The transaction is already over, so an error from here reaches the caller although the new
    // role map stays associated.
    st = obj_reprotect_containers(vobh, obj, nullptr, after.info, 0, nullptr);
  }
  after.release();
  pfm_inhibit();
  pfm_enable_suspend();
  pfm_enable();
  return st;
}

// Starts a process-variable change; with a replayed entry the object, the name and the event
// come from it.
template <class Payload>
tbs_status_t pvar_open(Frame &f, const vob_oplog_ent_t *entry, const vob::logw::Kind *kinds,
                       tbs_dbid_t *obj, const char **name, const vob_event_info_t **event,
                       const Payload &(*arm)(const vob_oplog_data_t &)) {
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  // A direct call stops here and keeps the object, name and event its caller passed in.
  if (st != 0 || entry == nullptr) return st;
  if ((st = f.replay(entry, kinds, 1, __LINE__)) != 0) return st;
  // Set and delete entries use different members of the payload union, and `arm` picks the right
  // one. The name and event handed back are borrowed from the frame, so they may be used only
  // while it lives. The name can be null, which both callers test afterwards.
  const Payload &p = arm(f.payload());
  if ((st = f.dbid_of(p.activity_oid, obj, __LINE__)) != 0) return st;
  *name = p.var_name_p;
  *event = f.event();
  return 0;
}

// The end of a process-variable change: its event (with `comment`, empty in replay), the entry
// when `logs` (`payload` with the object's oid put at `oid`), the commit.
tbs_status_t pvar_finish(Frame &f, tbs_dbid_t obj, const std::string &comment,
                         const vob_event_info_t *event, bool logs, vob_oplog_data_t &payload,
                         tbs_oid_t *oid) {
  // The event comes first because the log entry refers to it by this id.
  tbs_dbid_t ev = 0;
  tbs_status_t st =
      f.check(obj_add_event_com(f.vobh(), obj, kObjAssocWEvModifyMd, kObjAssocWOpSetpvar, 0, event,
                                comment.c_str(), 2, &ev),
              __LINE__);
  if (st != 0) return st;
  if (logs) {
    // `oid` points into `payload`, so this call completes the entry and has to come before the log
    // call.
    if ((st = f.oid_of(obj, oid, __LINE__)) != 0) return st;
    if ((st = f.log(&payload, ev, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

const vob_oplog_setpvar_t &obj_assoc_w_setpvar_arm(const vob_oplog_data_t &d) {
  return d.u.setpvar;
}
const vob_oplog_delpvar_t &obj_assoc_w_delpvar_arm(const vob_oplog_data_t &d) {
  return d.u.delpvar;
}

// The level rule of task links, asked before any transaction.
tbs_status_t task_level(vobh_t vobh, const char *label) {
  int32_t level = 0;
  // The status goes back bare, without a frame's failed(), because change_task creates its frame
  // only after this has passed.
  const tbs_status_t st = map_get_feature_level(vobh, &level);
  if (st != 0) return st;
  if (level >= kObjAssocWTaskLevel) return 0;
  obj_assoc_w_level_too_low(label, kObjAssocWTaskLevel);
  return TBS_ST_FEATURE_LEVEL_TOO_LOW;
}

// One task link made or removed; `make` chooses which.
tbs_status_t change_task(vobh_t vobh, tbs_dbid_t obj, const vob_task_info_t *task,
                         const vob_oplog_ent_t *entry, bool make) {
  const char *const routine = make ? "obj_update_task" : "obj_remove_task";
  vob::trace_called(kObjAssocWFacility, routine);
  // With an entry, obj and task may be left empty, since both are then read from the payload.
  if (entry == nullptr && (vobh == nullptr || obj == 0 || task == nullptr))
    return vob::logw::invalid(routine, kObjAssocWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(vobh, kObjAssocWModule)) return TBS_ST_ERROR;
  tbs_status_t st = task_level(vobh, make ? "make task" : "remove task");
  if (st != 0) return st;
  Frame f(vobh, kObjAssocWFacility, routine, kObjAssocWModule);
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  // Its name is borrowed, either from the replayed payload or from the caller's task, and is not
  // freed here.
  vob_task_info_t link{};
  if (entry != nullptr) {
    if ((st = f.replay(entry, make ? kMktaskKinds : kRmtaskKinds, 1, __LINE__)) != 0) return st;
    // Both union members have the same struct type, so one reference serves making and removing
    // alike.
    const vob_oplog_mktask_t &p = make ? f.payload().u.mktask : f.payload().u.rmtask;
    if ((st = f.dbid_of(p.obj_oid, &obj, __LINE__)) != 0) return st;
    link.type = p.task_type;
    link.name = p.task_text;
  } else {
    link.type = task->type;
    link.name = task->name;
  }
  // Making a link asks for access whether or not the object exists; the existence test belongs to
  // removal alone.
  if (make) {
    st = f.check(acc_check_modtask(vobh, obj, kObjAssocWOpMktask), __LINE__);
  } else {
    // The links of an object already removed are cleaned up without asking about it.
    int exists = 0;
    st = f.check(obj_exists(vobh, obj, &exists), __LINE__);
    if (st == 0 && exists != 0) st = f.check(acc_check_modtask(vobh, obj, kOpRmtask), __LINE__);
  }
  if (st != 0) return st;
  // The database may hand the record back rewritten; what it allocates then is ours.
  vob_task_info_t sent = link;
  const int32_t db = make ? db_obj_tasks_associate(f.dbh(), uint32_t(obj), 0, 1, &sent)
                          : db_obj_task_remove(f.dbh(), uint32_t(obj), 0, &sent);
  // Comparing pointers tells who owns the name: if it is unchanged it still belongs to the caller
  // or the payload and must not be freed. This stands before the status check so that a failed
  // call does not leak a rewritten name.
  if (sent.name != link.name) free(sent.name);
  if ((st = f.check_db(db, __LINE__)) != 0) return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(vobh, &replicated), __LINE__)) != 0) return st;
  if (replicated != 0) {
    vob_oplog_data_t payload{};
    payload.op = make ? kLogMktask : kLogRmtask;
    vob_oplog_mktask_t &p = make ? payload.u.mktask : payload.u.rmtask;
    if ((st = f.oid_of(obj, &p.obj_oid, __LINE__)) != 0) return st;
    // The entry takes the link as it was requested, not `sent`, whose name may have been freed
    // just above.
    p.task_type = link.type;
    p.task_text = link.name;
    // Task links get no event of their own, hence the event id of 0.
    if ((st = f.append(&payload, 0, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

}  // namespace

extern "C" {

tbs_status_t obj_set_rolemap(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t rolemap,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "obj_set_rolemap";
  vob::trace_called(kObjAssocWFacility, kName);
  if (entry == nullptr && (vobh == nullptr || obj == 0))
    return vob::logw::invalid(kName, kObjAssocWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(vobh, kObjAssocWModule)) return TBS_ST_ERROR;
  // Lives outside the protected body so that the fault handler can still reach what the body had
  // acquired.
  Aftermath after;
  after.vobh = vobh;
  tbs_status_t st = 0;
  cl_rec_t rec;
  // A fault frees the vob-server handle and the element snapshot; the transaction is aborted
  // by the frame as the fault leaves it.
  ks::pfm_protect(
      rec, 0, [&] { st = set_rolemap_body(vobh, obj, rolemap, event, entry, after); },
      [&](int) { after.release(); });
  // Also covers ordinary early returns: if the log entry fails after the snapshot was taken, for
  // example, the body returns with after.info still set.
  after.release();
  return st;
}

tbs_status_t obj_set_process_var(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                 const char *value, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry, int log) {
  static constexpr const char kName[] = "obj_set_process_var";
  vob::trace_called(kObjAssocWFacility, kName);
  if (entry == nullptr && (vobh == nullptr || obj == 0 || name == nullptr || value == nullptr))
    return vob::logw::invalid(kName, kObjAssocWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(vobh, kObjAssocWModule)) return TBS_ST_ERROR;
  Frame f(vobh, kObjAssocWFacility, kName, kObjAssocWModule);
  tbs_status_t st = pvar_open<vob_oplog_setpvar_t>(f, entry, kSetpvarKinds, &obj, &name, &event,
                                                   obj_assoc_w_setpvar_arm);
  if (st != 0) return st;
  if (entry != nullptr) {
    // pvar_open brings back only what set and delete have in common, so the value is fetched here.
    // Either string may be missing from an entry, which is why both are tested again although a
    // direct call was checked above.
    value = f.payload().u.setpvar.var_value_p;
    if (name == nullptr || value == nullptr)
      return f.failed(vob::logw::invalid(kName, kObjAssocWModule, __LINE__), __LINE__);
  }
  vob_mtype_t m = 0;
  if ((st = f.check(map_obj_get_mtype(vobh, obj, &m), __LINE__)) != 0) return st;
  if (!takes_pvars(m)) return obj_assoc_w_not_supported(f, m, __LINE__);
  if ((st = f.check(acc_check_modpvar(vobh, obj, kObjAssocWOpSetpvar, log), __LINE__)) != 0)
    return st;
  PvarValue stored;
  // Runs before the database call because it settles three of that call's arguments: kind,
  // meta-type and text.
  if ((st = obj_assoc_w_classify(f, value, &stored)) != 0) return st;
  const int32_t db = db_process_set_var(f.dbh(), uint32_t(obj), name, stored.kind, stored.mtype,
                                        stored.text.c_str());
  if (db != 0) {
    // Names the variable for the user; check_db then turns the database code into the status that
    // is returned.
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgPvarNotStored, name);
    return f.check_db(db, __LINE__);
  }
  vob_oplog_data_t payload{};
  payload.op = kObjAssocWLogSetpvar;
  payload.u.setpvar.var_name_p = const_cast<char *>(name);
  // The entry carries the value as given, not its classified form. A replica replaying it
  // therefore classifies it again, against the kinds of its own VOB.
  payload.u.setpvar.var_value_p = const_cast<char *>(value);
  const std::string comment =
      entry == nullptr ? pvar_comment(kMsgPvarSet, name, std::strlen(value)) : std::string();
  // A replayed change is logged even when `log` is 0; a direct one only when the caller asked for
  // it.
  return pvar_finish(f, obj, comment, event, log != 0 || entry != nullptr, payload,
                     &payload.u.setpvar.activity_oid);
}

tbs_status_t obj_delete_process_var(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                    int log) {
  static constexpr const char kName[] = "obj_delete_process_var";
  vob::trace_called(kObjAssocWFacility, kName);
  if (entry == nullptr && (vobh == nullptr || obj == 0 || name == nullptr))
    return vob::logw::invalid(kName, kObjAssocWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(vobh, kObjAssocWModule)) return TBS_ST_ERROR;
  Frame f(vobh, kObjAssocWFacility, kName, kObjAssocWModule);
  tbs_status_t st = pvar_open<vob_oplog_delpvar_t>(f, entry, kDelpvarKinds, &obj, &name, &event,
                                                   obj_assoc_w_delpvar_arm);
  if (st != 0) return st;
  // A direct call was already checked, so this catches a replayed entry that has no name.
  if (name == nullptr)
    return f.failed(vob::logw::invalid(kName, kObjAssocWModule, __LINE__), __LINE__);
  if ((st = f.check(acc_check_modpvar(vobh, obj, kObjAssocWOpSetpvar, log), __LINE__)) != 0)
    return st;
  const int32_t db = db_process_delete_var(f.dbh(), uint32_t(obj), name);
  if (db != 0) {
    imsg_print(IMSG_KIND_ERROR, _obj_vob_msg_table_adr(), kMsgPvarNotDeleted, name);
    return f.check_db(db, __LINE__);
  }
  vob_oplog_data_t payload{};
  // The event of a delete has the same operation code as that of a set, so this code is what marks
  // the entry as a deletion.
  payload.op = kObjAssocWLogDelpvar;
  payload.u.delpvar.var_name_p = const_cast<char *>(name);
  const std::string comment =
      entry == nullptr ? pvar_comment(kMsgPvarDeleted, name, 0) : std::string();
  return pvar_finish(f, obj, comment, event, log != 0 || entry != nullptr, payload,
                     &payload.u.delpvar.activity_oid);
}

// Sets the variable only if it still has the value the caller last saw; a null `expected` means it
// must not exist yet. A mismatch gives TBS_ST_ESTALE and changes nothing, so the caller can read
// again and retry.
tbs_status_t obj_test_and_set_process_var(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                          const char *expected, const char *value,
                                          const vob_event_info_t *event) {
  static constexpr const char kName[] = "obj_test_and_set_process_var";
  vob::trace_called(kObjAssocWFacility, kName);
  if (vobh == nullptr || obj == 0 || name == nullptr || value == nullptr)
    return vob::logw::invalid(kName, kObjAssocWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(vobh, kObjAssocWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kObjAssocWFacility, kName, kObjAssocWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The read and the change share the transaction, so no other writer comes between them.
  char *current = nullptr;
  const tbs_status_t read = obj_get_process_var(vobh, obj, name, STG_AREA_HEAP, &current);
  // A variable that is not there is a valid answer to compare with, not a failure.
  if (read != 0 && read != TBS_ST_NOT_FOUND) return t.failed(read, __LINE__);
  // With "a" stored, expecting "a" matches, while "b" or null does not. With nothing stored, only
  // null matches. The null test has to come before strcmp, which cannot take a null pointer.
  const bool match = read == 0 ? expected != nullptr && std::strcmp(current, expected) == 0
                               : expected == nullptr;
  // Freed before the result is acted on, so the mismatch return does not leak it.
  if (current != nullptr) (void)obj_free_process_var(vobh, current);
  if (!match) return t.failed(TBS_ST_ESTALE, __LINE__);
  // Goes through the public routine, which opens its own frame inside this transaction and does
  // the type check, the access check, the event and the logging.
  st = t.check(obj_set_process_var(vobh, obj, name, value, event, nullptr, 1), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t obj_update_task(vobh_t vobh, tbs_dbid_t obj, const vob_task_info_t *task,
                             const vob_oplog_ent_t *entry) {
  return change_task(vobh, obj, task, entry, true);
}

tbs_status_t obj_remove_task(vobh_t vobh, tbs_dbid_t obj, const vob_task_info_t *task,
                             const vob_oplog_ent_t *entry) {
  return change_task(vobh, obj, task, entry, false);
}

tbs_status_t obj_remove_all_tasks(vobh_t vobh, tbs_dbid_t obj) {
  static constexpr const char kName[] = "obj_remove_all_tasks";
  vob::trace_called(kObjAssocWFacility, kName);
  if (vobh == nullptr || obj == 0) return vob::logw::invalid(kName, kObjAssocWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(vobh, kObjAssocWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kObjAssocWFacility, kName, kObjAssocWModule);
  // This outer transaction spans all the batches, while each obj_remove_task call opens a frame of
  // its own within it.
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  do {
    // Declared inside the loop so that each round starts with a zeroed array and holds no pointers
    // from a batch already freed.
    vob_task_info_t tasks[kTaskBatch] = {};
    int32_t count = 0;
    st = obj_get_tasks(vobh, obj, &cursor, kTaskBatch, tasks, &count);
    // The first failure stops the removals, but the batch just read is still freed on the next
    // line. An object with 40 links needs at least three rounds of up to 16.
    for (int32_t i = 0; st == 0 && i < count; ++i) st = obj_remove_task(vobh, obj, &tasks[i], nullptr);
    if (count > 0) (void)obj_free_tasks(vobh, count, tasks);
  } while (st == 0 && cursor != nullptr);
  // Without an error the loop ends only once the cursor is null, so a cursor still open here means
  // a call failed part way.
  if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  if (st != 0) return t.failed(st, __LINE__);
  return t.end(__LINE__);
}

// With `replace` set and a count of 0 this simply clears the object's task links; `names` may be
// null only when the count is 0.
tbs_status_t obj_update_tasks(vobh_t vobh, tbs_dbid_t obj, int replace, int32_t count,
                              const char *const *names) {
  static constexpr const char kName[] = "obj_update_tasks";
  vob::trace_called(kObjAssocWFacility, kName);
  if (vobh == nullptr || obj == 0 || count < 0 || (count > 0 && names == nullptr))
    return vob::logw::invalid(kName, kObjAssocWModule, __LINE__);
  if (!VOB_CHECK_HANDLE(vobh, kObjAssocWModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, kObjAssocWFacility, kName, kObjAssocWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The old links have to go before the new ones are added, or the removal would take the new ones
  // too. Both steps share this transaction.
  if (replace != 0 && (st = t.check(obj_remove_all_tasks(vobh, obj), __LINE__)) != 0) return st;
  for (int32_t i = 0; i < count; ++i) {
    vob_task_info_t task{};
    // Callers give names only, so each link made here has this one type; obj_update_task takes the
    // type from its caller instead.
    task.type = kTaskKind;
    task.name = const_cast<char *>(names[i]);
    // Each name passes the full single-link path, with its own level test, access check and, in a
    // replicated VOB, log entry. The first failure ends the loop.
    if ((st = t.check(obj_update_task(vobh, obj, &task, nullptr), __LINE__)) != 0) return st;
  }
  return t.end(__LINE__);
}

}  // extern "C"
