// Branch writes: creating the branch object that element and branch creation sprout, attaching
// a new version to its branch, changing a branch's branch type (logged in a replicated VOB),
// and resetting a branch's next version number.
#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/utl_obj.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"

namespace {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr vob::objr::Facility kBranchW{"vob/branch", "branch_w"};

constexpr vob_mtype_t kMtypeBranch = 11;
constexpr vob_mtype_t kMtypeBrtype = 14;

constexpr vob_evkind_t kEvCreate = 1;
constexpr vob_evkind_t kEvModifyMd = 7;
constexpr vob_op_t kOpChtype = 18;
constexpr vob_oplog_op_t kLogChtypeBranch = 51;
constexpr Kind kChtypeKinds[] = {{kLogChtypeBranch, 0, nullptr}};

// Indexes of the branch table.
constexpr int kMsgSameType = 7;
constexpr int kMsgChangedType = 10;

// A branch type name is read into this many bytes.
constexpr size_t kNameSize = 256;
// A new branch's link count: its own entry and its element's.
constexpr uint32_t kBranchLinks = 2;

bool is_branch(vob_mtype_t m) { return m == kMtypeBranch; }
bool is_brtype(vob_mtype_t m) { return m == kMtypeBrtype; }

// The check of `obj` while the facility traces at level 1.
template <class Ok>
tbs_status_t check_kind(Trans &t, tbs_dbid_t obj, Ok ok) {
  return vob::verr::check_kind(t, kBranchW, obj, ok);
}

bool has_time(const vob_event_info_t *event) {
  return event != nullptr && (event->time.tv_sec != 0 || event->time.tv_usec != 0);
}

}  // namespace

extern "C" {

tbs_status_t branch_create(vobh_t vobh, const tbs_oid_t *oid, tbs_dbid_t brtype,
                           tbs_dbid_t element, tbs_dbid_t master, const tbs_fstat_db_t *fstat,
                           const vob_event_info_t *event, tbs_dbid_t *branch,
                           tbs_dbid_t *event_dbid) {
  static constexpr const char kName[] = "branch_create";
  vob::trace_called(kBranchW.subsystem, kName);
  if (branch != nullptr) *branch = 0;
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = check_kind(t, brtype, is_brtype)) != 0) return st;
  tbs_fstat_db_t fs{};
  if (fstat != nullptr) {
    fs = *fstat;
  } else {
    if ((st = t.check(utl_fstat_init(vobh, kMtypeBranch, nullptr, 0, &fs), __LINE__)) != 0)
      return st;
    fs.nlink = kBranchLinks;
    if (has_time(event)) fs.xtime = fs.mtime = fs.ctime = event->time;
  }
  db_dbid_t made = 0;
  st = t.check_db(db_obj_create(t.dbh(), oid, kMtypeBranch, nullptr, uint32_t(brtype),
                                uint32_t(master), &fs, &made),
                  __LINE__);
  if (st != 0) return st;
  if ((st = t.check(map_fstat_cache_enter(vobh, made, &fs), __LINE__)) != 0) return st;
  if ((st = t.check(map_mtype_cache_enter(vobh, made, kMtypeBranch), __LINE__)) != 0) return st;
  if (oid != nullptr && (st = t.check(map_oid_cache_enter(vobh, made, oid), __LINE__)) != 0)
    return st;
  tbs_dbid_t ev = 0;
  const vob_op_t op = event != nullptr ? event->op : 0;
  const tbs_dbid_t related = event != nullptr ? event->dbid : 0;
  st = t.check(obj_add_event_elem(vobh, made, element, kEvCreate, op, related, event, &ev),
               __LINE__);
  if (st != 0) return st;
  if ((st = t.end(__LINE__)) != 0) return st;
  if (branch != nullptr) *branch = made;
  if (event_dbid != nullptr) *event_dbid = ev;
  return 0;
}

tbs_status_t branch_add_ver(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t version,
                            const vob_event_info_t *event) {
  static constexpr const char kName[] = "branch_add_ver";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = check_kind(t, branch, is_branch)) != 0) return st;
  if ((st = check_kind(t, version, vob::verr::is_version_kind)) != 0) return st;
  tbs_timeval_t when{};
  if (event != nullptr) when = event->time;
  st = t.check_db(db_branch_add_ver(t.dbh(), uint32_t(branch), uint32_t(version), &when),
                  __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t branch_change_type(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "branch_change_type";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  Frame f(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kChtypeKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_chtype_branch_t &p = f.payload().u.chtype_branch;
    if ((st = f.dbid_of(p.branch_oid, &branch, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.brtype_oid, &brtype, __LINE__)) != 0) return st;
    event = f.event();
  }
  if ((st = check_kind(f, branch, is_branch)) != 0) return st;
  if ((st = check_kind(f, brtype, is_brtype)) != 0) return st;
  tbs_dbid_t old_type = 0;
  if ((st = f.check(map_obj_get_type(vobh, branch, &old_type), __LINE__)) != 0) return st;
  if (old_type == brtype) {
    imsg_print(IMSG_KIND_ERROR, _branch_vob_msg_table_adr(), kMsgSameType);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  db_dbid_t element = 0, pred = 0;
  st = f.check_db(db_branch_get_elem(f.dbh(), uint32_t(branch), &element), __LINE__);
  if (st != 0) return st;
  st = f.check_db(db_branch_get_pred_ver(f.dbh(), uint32_t(branch), &pred), __LINE__);
  if (st != 0) return st;
  st = f.check(elem_ok_to_create_branch(vobh, element, pred, brtype, 0, 0, 0, nullptr), __LINE__);
  if (st != 0) return st;
  if ((st = f.check(acc_check_chtype(vobh, branch, brtype, 0), __LINE__)) != 0) return st;
  st = f.check_db(db_obj_set_type(f.dbh(), uint32_t(branch), uint32_t(brtype)), __LINE__);
  if (st != 0) return st;
  if ((st = f.check(map_objtype_cache_action(vobh, VOB_CACHE_CLEAR), __LINE__)) != 0) return st;
  char comment[3 * kNameSize + 64] = "";
  if (entry == nullptr) {
    char old_name[kNameSize] = "", new_name[kNameSize] = "";
    if ((st = f.check(map_obj_get_name(vobh, old_type, sizeof old_name, old_name), __LINE__)) != 0)
      return st;
    if ((st = f.check(map_obj_get_name(vobh, brtype, sizeof new_name, new_name), __LINE__)) != 0)
      return st;
    (void)imsg_snprintf(comment, sizeof comment, _branch_vob_msg_table_adr(), kMsgChangedType,
                        old_name, new_name);
  }
  tbs_dbid_t ev = 0;
  st = f.check(obj_add_event_com(vobh, branch, kEvModifyMd, kOpChtype, 0, event, comment, 2, &ev),
               __LINE__);
  if (st != 0) return st;
  vob_oplog_data_t payload{};
  payload.op = kLogChtypeBranch;
  if ((st = f.oid_of(branch, &payload.u.chtype_branch.branch_oid, __LINE__)) != 0) return st;
  if ((st = f.oid_of(brtype, &payload.u.chtype_branch.brtype_oid, __LINE__)) != 0) return st;
  if ((st = f.log(&payload, ev, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

tbs_status_t branch_reset_next_gen_num(vobh_t vobh, tbs_dbid_t branch) {
  static constexpr const char kName[] = "branch_reset_next_gen_num";
  vob::trace_called(kBranchW.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kBranchW.module)) return TBS_ST_ERROR;
  Trans t(vobh, kBranchW.subsystem, kName, kBranchW.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = check_kind(t, branch, is_branch)) != 0) return st;
  st = t.check_db(db_vtr_utl_reset_next_gen_num(t.dbh(), uint32_t(branch)), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"
