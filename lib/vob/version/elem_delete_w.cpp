// Deleting an element, one branch with everything below it, versions with what sprouts from
// them, or only the data of versions.  The checks run in a read transaction on a snapshot of
// what goes; the type manager rebuilds the containers without the removed versions and the
// "Change" hyperlinks go with no transaction held; the objects are deleted in one write
// transaction that first checks the element is as the snapshot saw it; superseded and
// cleartext containers are removed after the commit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "nt/unixemu.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_pname.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/activity/actype.h"
#include "vob/activity/procdef.h"
#include "vob/object/hlink.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/activity/procdef_w.h"
#include "vob/object/ob_viewref_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/obj_v.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/tsop.h"
#include "vob/session/vob_resolve.h"
#include "vob/session/vob_xfer.h"
#include "vob/version/branch.h"
#include "vob/version/do.h"
#include "vob/version/elem.h"
#include "vob/version/elem_info.h"
#include "vob/version/elem_w.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"

namespace {

using vob::logw::Frame;

constexpr vob::objr::Facility kElemD{"vob/elem", "elem_delete_w"};
constexpr char kDelete[] = "elem_delete_ebv";

constexpr vob_mtype_t kElemDeleteWMtypeDirElem = 2;
constexpr vob_mtype_t kElemDeleteWMtypeFileElem = 5;
constexpr vob_mtype_t kElemDeleteWMtypeDoVersion = 6;
constexpr vob_mtype_t kElemDeleteWMtypeActype = 27;

constexpr vob_wkobj_t kElemDeleteWWkVob = 1;
constexpr vob_wkobj_t kElemDeleteWWkRootDir = 2;
constexpr vob_wkobj_t kElemDeleteWWkLostFound = 17;
constexpr vob_wkobj_t kElemDeleteWWkChange = 25;
constexpr vob_wkobj_t kElemDeleteWWkProcDefType = 53;

constexpr vob_evkind_t kElemDeleteWEvDestroySub = 2;
constexpr vob_evkind_t kElemDeleteWEvModify = 6;
constexpr vob_op_t kElemDeleteWOpRmelem = 14;
constexpr vob_op_t kElemDeleteWOpRmbranch = 15;
constexpr vob_op_t kElemDeleteWOpRmver = 16;
constexpr int kCommentMode = 2;

constexpr vob_oplog_op_t kLogRmelem = 32;
constexpr vob_oplog_op_t kLogRmbranch = 34;
constexpr vob_oplog_op_t kLogRmver = 35;
constexpr vob::logw::Kind kDeleteKinds[] = {
    {kLogRmelem, 0, nullptr}, {kLogRmbranch, 0, nullptr}, {kLogRmver, 0, nullptr}};

// Indexes of the element table.
constexpr int kMsgDestroyedVersion = 9;
constexpr int kMsgDestroyedBranch = 19;
constexpr int kMsgDestroyedElement = 20;
constexpr int kMsgElemCheckedOut = 21;
constexpr int kMsgMainBranch = 22;
constexpr int kMsgBranchCheckedOut = 23;
constexpr int kMsgUseUncheckout = 24;
constexpr int kMsgVersionZero = 25;
constexpr int kElemDeleteWMsgPredefined = 27;
constexpr int kMsgMovingDos = 32;
constexpr int kMsgCwd = 34;
constexpr int kMsgPredOfCheckout = 37;
constexpr int kMsgDataGone = 38;
constexpr int kElemDeleteWMsgModified = 41;
constexpr int kMsgZeroOfMain = 42;
constexpr int kElemDeleteWMsgNoProcDefType = 43;
constexpr int kMsgProcDefInUse = 44;
constexpr int kMsgComponentRoot = 46;
constexpr int kMsgChangeHlinks = 47;
constexpr int kMsgRemovedHlinkDbid = 48;
constexpr int kMsgRemovedHlink = 49;
constexpr int kMsgModmaster = 52;
// Index of "Can't perform operation "%s" while transaction in progress.\n" in the general
// table.
constexpr int kElemDeleteWVobInTrans = 16;

constexpr size_t kElemDeleteWPnameSize = 1024;
constexpr size_t kElemDeleteWNameSize = 256;
constexpr int32_t kElemDeleteWBatch = 4;
constexpr int32_t kDoBatch = 32;

const imsg_msg_table_t *elem_delete_w_table() { return _elem_vob_msg_table_adr(); }

tbs_status_t elem_delete_w_refuse(vob::logw::Trans &t, int index, int line) {
  imsg_print(IMSG_KIND_ERROR, elem_delete_w_table(), index);
  return t.failed(TBS_ST_ERROR, line);
}

tbs_status_t elem_delete_w_in_transaction(const char *routine, int line) {
  tbs_log_int_error(kElemD.subsystem, vob::vob_table(), kElemDeleteWVobInTrans, kElemD.module, line,
                    nullptr, routine);
  return TBS_ST_ERROR;
}

// Snapshot of the first read, freed on every way out.
struct Snapshot {
  elem_info_t *info = nullptr;
  ~Snapshot() { (void)elem_info_free(&info); }
};

// What one deletion works on.
struct ElemDeleteWRequest {
  tbs_dbid_t element = 0, main = 0;
  bool delete_element = false, data_only = false;
  std::vector<tbs_dbid_t> branches, versions;
  vob_mtype_t mtype = 0;
  const vob_event_info_t *event = nullptr;
  view_clnt_handle_t *view = nullptr;
  std::string pname = "?";
  tbs_dbid_t cleartext_pool = 0;
  std::vector<tbs_oid_t> moved_dos;  // derived objects moved to lost+found
};

// Per container of the first snapshot: the rebuilt container's pathname and storage kind.
struct Rebuilt {
  std::string pname;
  uint32_t kind = VER_CONT_UNUSED;
};

bool has_oid(const tbs_oid_t &oid) { return std::memcmp(&oid, &TBS_OID_NULL, sizeof oid) != 0; }

// The snapshot of the request (the main branch when deleting the element).
tbs_status_t elem_delete_w_snapshot(vob::logw::Trans &t, const ElemDeleteWRequest &r, uint32_t mask,
                                    bool replaying, elem_info_t **info) {
  const std::vector<tbs_dbid_t> &b = r.delete_element ? std::vector<tbs_dbid_t>{r.main}
                                                      : r.branches;
  return t.check(elem_get_elem_info_ckouts(t.vobh(), r.element, mask, b.data(),
                                           uint32_t(b.size()), r.versions.data(),
                                           uint32_t(r.versions.size()), r.data_only ? 0 : 1,
                                           replaying ? 1 : 0, info),
                 __LINE__);
}

bool in_snapshot(const elem_info_t *info, tbs_dbid_t obj) {
  elem_info_branch_t *e = nullptr;
  return obj != 0 && elem_info_get_branch(info, obj, &e) == 0;
}

tbs_status_t modmaster(vob::logw::Trans &t, tbs_status_t st, int blocked) {
  if (st != 0) return t.check(st, __LINE__);
  return blocked != 0 ? elem_delete_w_refuse(t, kMsgModmaster, __LINE__) : 0;
}

// The process-definition rule for deleting an element of a process VOB.
tbs_status_t check_procdef(vob::logw::Trans &t, const ElemDeleteWRequest &r) {
  vobh_t v = t.vobh();
  int pvob = 0;
  tbs_status_t st = t.check(map_is_pvob(v, &pvob), __LINE__);
  if (st != 0 || pvob == 0) return st;
  tbs_dbid_t procdef_type = 0;
  (void)map_get_wk_obj(v, kElemDeleteWWkProcDefType, &procdef_type);
  if (procdef_type == 0) {
    const char *name = map_get_any_vob_name(v);
    imsg_print(IMSG_KIND_WARNING, elem_delete_w_table(), kElemDeleteWMsgNoProcDefType,
               name != nullptr ? name : "");
    return 0;
  }
  tbs_dbid_t eltype = 0;
  if ((st = t.check(map_obj_get_type(v, r.element, &eltype), __LINE__)) != 0) return st;
  if (eltype != procdef_type) return 0;
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t types[kElemDeleteWBatch] = {};
    int32_t count = 0;
    st = ob_next_objs(v, kElemDeleteWMtypeActype, &cursor, kElemDeleteWBatch, types, &count);
    for (int32_t i = 0; st == 0 && i < count; ++i) {
      vob_actype_info_t info{};
      if ((st = actype_get_info(v, types[i], STG_AREA_HEAP, &info)) != 0) break;
      const bool uses = info.proc_dbid == r.element;
      (void)actype_free_info(v, &info);
      if (uses) {
        if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
        char name[kElemDeleteWNameSize] = "";
        (void)map_obj_get_name(v, types[i], sizeof name, name);
        imsg_print(IMSG_KIND_ERROR, elem_delete_w_table(), kMsgProcDefInUse, name);
        return t.failed(TBS_ST_ERROR, __LINE__);
      }
    }
  } while (st == 0 && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return t.check(st, __LINE__);
}

// The checks of one pass (1 before the rebuild, 2 in the write transaction).
tbs_status_t check(vob::logw::Trans &t, const ElemDeleteWRequest &r, const elem_info_t *info,
                   int pass, bool replaying) {
  vobh_t v = t.vobh();
  tbs_status_t st = 0;
  int blocked = 0;
  if (r.delete_element) {
    if ((st = t.check(acc_check_rmelem(v, r.element), __LINE__)) != 0) return st;
    tbs_dbid_t root = 0, lost_found = 0, crde = 0;
    (void)map_get_wk_obj(v, kElemDeleteWWkRootDir, &root);
    (void)map_get_wk_obj(v, kElemDeleteWWkLostFound, &lost_found);
    if (r.element == root || r.element == lost_found)
      return elem_delete_w_refuse(t, kElemDeleteWMsgPredefined, __LINE__);
    if ((st = t.check(elem_get_crde(v, r.element, &crde), __LINE__)) != 0) return st;
    if (crde == r.element) return elem_delete_w_refuse(t, kMsgComponentRoot, __LINE__);
    if (!replaying &&
        (st = modmaster(t, elem_check_modmaster(v, r.element, &blocked), blocked)) != 0)
      return st;
  } else if (!r.branches.empty()) {
    for (uint32_t i = 0; i < info->branch_count; ++i) {
      const tbs_dbid_t b = info->branches[i]->dbid;
      if ((st = t.check(acc_check_rmbranch(v, r.element, b), __LINE__)) != 0) return st;
      if (b == r.main) return elem_delete_w_refuse(t, kMsgMainBranch, __LINE__);
      if (!replaying && (st = modmaster(t, branch_check_modmaster(v, b, &blocked), blocked)))
        return st;
    }
  } else {
    for (uint32_t i = 0; i < info->ver_count; ++i) {
      const elem_info_ver_t *e = info->vers[i];
      if ((st = t.check(acc_check_rmver(v, r.element, e->dbid), __LINE__)) != 0) return st;
      tbs_dbid_t branch = 0;
      if ((st = t.check(ver_get_branch(v, e->dbid, &branch), __LINE__)) != 0) return st;
      if (e->ver_num == 0) {
        if (branch == r.main) return elem_delete_w_refuse(t, kMsgZeroOfMain, __LINE__);
        if (!r.data_only && !in_snapshot(info, branch))
          return elem_delete_w_refuse(t, kMsgVersionZero, __LINE__);
      }
      if (r.data_only && e->cont == nullptr && pass == 2) {
        char idstr[kElemDeleteWNameSize] = "";
        (void)ver_get_idstr(v, e->dbid, sizeof idstr, idstr);
        imsg_print(IMSG_KIND_WARNING, elem_delete_w_table(), kMsgDataGone, idstr);
      }
      if (!replaying && (st = modmaster(t, ver_check_modmaster(v, e->dbid, &blocked), blocked)))
        return st;
    }
  }
  if (!replaying) {
    ob_cursor_t *cursor = nullptr;
    int refusal = -1;
    do {
      vob_ckout_info_t ck[kElemDeleteWBatch] = {};
      int32_t count = 0;
      if ((st = elem_next_ckouts(v, r.element, &cursor, kElemDeleteWBatch, ck, &count)) != 0) break;
      for (int32_t i = 0; i < count && refusal < 0; ++i) {
        if (r.delete_element) {
          refusal = kMsgElemCheckedOut;
        } else if (in_snapshot(info, ck[i].branch_dbid)) {
          refusal = kMsgBranchCheckedOut;
        } else if (in_snapshot(info, ck[i].ckout_ver_dbid)) {
          refusal = kMsgUseUncheckout;
        } else if (!r.data_only && in_snapshot(info, ck[i].pred_ver_dbid)) {
          refusal = kMsgPredOfCheckout;
        }
      }
    } while (st == 0 && refusal < 0 && cursor != nullptr);
    if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
    if ((st = t.check(st, __LINE__)) != 0) return st;
    if (refusal >= 0) return elem_delete_w_refuse(t, refusal, __LINE__);
  }
  if (r.delete_element) return check_procdef(t, r);
  return 0;
}

// The type manager rebuilds each container without the removed versions.
tbs_status_t elem_delete_w_rebuild(vobh_t v, const ElemDeleteWRequest &r, const elem_info_t *info,
                     std::vector<Rebuilt> *out) {
  static constexpr const char kName[] = "elem_del_ebv_upd_cont";
  vob::trace_called(kElemD.subsystem, kName);
  if (map_db_trans_in_progress(v) != 0) return elem_delete_w_in_transaction(kName, __LINE__);
  out->assign(info->cont_count, Rebuilt{});
  for (uint32_t c = 0; c < info->cont_count; ++c) {
    const elem_info_cont_t *cont = info->conts[c];
    std::vector<tbs_oid_t> branches, versions;
    for (uint32_t k = 0; k < cont->ver_count; ++k) {
      const elem_info_ver_t *e = cont->vers[k];
      versions.push_back(e->oid);
      if (e->ver_num == 0 && e->branch != nullptr && !r.data_only) branches.push_back(e->branch->oid);
    }
    char made[kElemDeleteWPnameSize] = "";
    uint32_t kind = TSOP_OUTCOME_NONE;
    const tbs_status_t st = tsop_delete_branches_versions(
        v, info->eltype, info->source_pool, &info->oid, branches.data(), int32_t(branches.size()),
        versions.data(), int32_t(versions.size()), cont->pname, &info->fstat, sizeof made, made,
        &kind);
    if (st != 0) return st;
    (*out)[c].pname = made;
    (*out)[c].kind = kind;
  }
  return 0;
}

// Containers the rebuild made, removed again when the deletion fails before its commit.
struct NewContainers {
  vobh_t v;
  tbs_dbid_t pool = 0;
  const std::vector<Rebuilt> *rebuilt = nullptr;
  bool pending = false;
  ~NewContainers() {
    if (!pending || rebuilt == nullptr) return;
    vob::trace_called(kElemD.subsystem, "elem_ebv_del_new_cont");
    for (const Rebuilt &b : *rebuilt)
      if (!b.pname.empty()) (void)pool_delete_container(v, pool, b.pname.c_str());
  }
};

// Each version's first "Change" hyperlink goes, with no transaction held; a failure is
// reported with the ones already removed and does not stop the deletion.
void drop_change_hlinks(vobh_t v, const ElemDeleteWRequest &r, const elem_info_t *info) {
  vob::trace_called(kElemD.subsystem, "elem_del_ver_change_hlink");
  tbs_dbid_t change = 0;
  if (map_get_wk_obj(v, kElemDeleteWWkChange, &change) != 0 || change == 0) return;
  struct Removed {
    tbs_dbid_t version;
    vobh_t act_vobh;
    tbs_dbid_t activity;
  };
  std::vector<Removed> removed;
  for (uint32_t i = 0; i < info->ver_count; ++i) {
    const tbs_dbid_t ver = info->vers[i]->dbid;
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t hlinkh = 0;
    int32_t count = 0;
    tbs_status_t st = obj_next_hlinks(v, ver, change, 1, &cursor, 1, &hlinkh, &count);
    if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
    if (st == 0 && count == 0) continue;
    vobh_t hv = nullptr, av = nullptr;
    tbs_dbid_t hlink = 0, activity = 0;
    int unavailable = 0;
    if (st == 0) st = hlink_hlinkh_get_hlink(v, hlinkh, &hv, &hlink);
    if (st == 0)
      st = hlink_hlinkh_get_one_obj(v, hlinkh, 1, 1, 1, &av, &activity, &unavailable);
    if (st == 0) st = hlink_delete(v, hlink, hlinkh, 1, 0, 0, 0, r.event, nullptr, 1);
    if (st == 0) {
      removed.push_back({ver, av, activity});
      continue;
    }
    imsg_print(IMSG_KIND_ERROR, elem_delete_w_table(), kMsgChangeHlinks, r.pname.c_str());
    for (const Removed &x : removed) {
      char act[kElemDeleteWNameSize] = "unknown", idstr[kElemDeleteWNameSize] = "";
      if (x.act_vobh == nullptr ||
          map_obj_get_name(x.act_vobh, x.activity, sizeof act, act) != 0)
        std::strcpy(act, "unknown");
      if (ver_get_idstr(v, x.version, sizeof idstr, idstr) == 0)
        imsg_print(IMSG_KIND_ERROR, elem_delete_w_table(), kMsgRemovedHlink, idstr, act);
      else
        imsg_print(IMSG_KIND_ERROR, elem_delete_w_table(), kMsgRemovedHlinkDbid, int(x.version),
                   act);
    }
    return;
  }
}

// An event with the element table's text `index` naming `what` (empty in replay).
tbs_status_t destroyed(Frame &f, const ElemDeleteWRequest &r, tbs_dbid_t on, vob_op_t op,
                       tbs_dbid_t related, int index, const std::string &what) {
  char text[kElemDeleteWPnameSize + 64] = "";
  if (!f.replaying())
    (void)imsg_snprintf(text, sizeof text, elem_delete_w_table(), index, what.c_str());
  return f.check(obj_add_event_com(f.vobh(), on, kElemDeleteWEvDestroySub, op, related, r.event,
                                   text, kCommentMode, nullptr),
                 __LINE__);
}

// Whether `obj` still has one of its children (sub-branches of a version, versions of a
// branch).
template <class Next>
tbs_status_t has_child(vob::logw::Trans &t, Next next, bool *has) {
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t one = 0;
  int32_t count = 0;
  const tbs_status_t st = next(&cursor, &one, &count);
  if (cursor != nullptr) (void)ob_cursor_close(t.vobh(), &cursor);
  *has = count > 0;
  return t.check(st, __LINE__);
}

// Derived objects cataloged in a deleted directory element move to lost+found.
tbs_status_t move_dos(Frame &f, ElemDeleteWRequest &r) {
  vob::trace_called(kElemD.subsystem, "elem_update_dos_with_elem");
  vobh_t v = f.vobh();
  tbs_dbid_t lost_found = 0;
  tbs_status_t st = f.check(map_get_wk_obj(v, kElemDeleteWWkLostFound, &lost_found), __LINE__);
  if (st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  bool warned = false;
  do {
    tbs_dbid_t dos[kDoBatch] = {};
    int32_t count = 0;
    if ((st = do_next_dos_in_dir(v, r.element, &cursor, kDoBatch, dos, &count)) != 0) break;
    for (int32_t i = 0; st == 0 && i < count; ++i) {
      if (!warned) {
        imsg_print(IMSG_KIND_WARNING, elem_delete_w_table(), kMsgMovingDos);
        warned = true;
      }
      tbs_oid_t oid = TBS_OID_NULL;
      if ((st = map_obj_get_oid(v, dos[i], &oid)) != 0) break;
      r.moved_dos.push_back(oid);
      db_dbid_t *elements = nullptr, place = 0, pool = 0, record = 0;
      char **names = nullptr;
      int32_t number = 0;
      tbs_boolean_t shared = 0;
      const int32_t db = db_do_get_info(f.dbh(), uint32_t(dos[i]), &elements, &names, &number,
                                        &shared, &place, &pool, &record);
      if (db != 0) {
        if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
        return f.check_db(db, __LINE__);
      }
      std::vector<ks_canon_pname_c_p_t> texts;
      for (int32_t k = 0; k < number; ++k) {
        if (elements[k] == r.element) elements[k] = db_dbid_t(lost_found);
        texts.push_back(names != nullptr ? names[k] : "");
      }
      const int32_t set = db_do_set_info(f.dbh(), uint32_t(dos[i]), elements, texts.data(),
                                         number, shared, place, pool, record);
      (void)db_do_free_info(f.dbh(), elements, names, number);
      if (set != 0) {
        if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
        return f.check_db(set, __LINE__);
      }
    }
  } while (st == 0 && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return f.check(st, __LINE__);
}

// The rebuilt containers recorded, after checking their stored pathnames are unchanged.
tbs_status_t record_rebuilt(Frame &f, const elem_info_t *info, const std::vector<Rebuilt> &rb,
                            bool compare) {
  tbs_status_t st = 0;
  for (uint32_t c = 0; c < info->cont_count && c < rb.size(); ++c) {
    const elem_info_cont_t *cont = info->conts[c];
    if (compare) {
      char pname[kElemDeleteWPnameSize] = "";
      if ((st = f.check_db(db_container_get_pname(f.dbh(), uint32_t(cont->dbid),
                                                  int32_t(sizeof pname), pname),
                           __LINE__)) != 0)
        return st;
      if (std::strcmp(pname, cont->pname) != 0) {
        if (f.replaying()) return f.failed(TBS_ST_CONTAINER_MODIFIED, __LINE__);
        return elem_delete_w_refuse(f, kElemDeleteWMsgModified, __LINE__);
      }
    }
    if ((st = f.check(ver_del_data_write(f.vobh(), cont->dbid, rb[c].pname.c_str(), rb[c].kind),
                      __LINE__)) != 0)
      return st;
  }
  return 0;
}

// The objects deleted, last entry first, a version waiting for its sub-branches and a branch
// for its versions.
tbs_status_t write_deletion(Frame &f, ElemDeleteWRequest &r, const elem_info_t *info,
                            const std::vector<Rebuilt> &rb) {
  vob::trace_called(kElemD.subsystem, "elem_del_ebv_write");
  vobh_t v = f.vobh();
  tbs_status_t st = 0;
  if (!r.delete_element && (st = record_rebuilt(f, info, rb, true)) != 0) return st;
  std::vector<bool> ver_gone(info->ver_count, false), branch_gone(info->branch_count, false);
  size_t left = info->ver_count + info->branch_count;
  while (left > 0) {
    size_t removed = 0;
    for (uint32_t i = info->ver_count; i-- > 0;) {
      if (ver_gone[i]) continue;
      const tbs_dbid_t ver = info->vers[i]->dbid;
      bool has = false;
      st = has_child(f, [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
        return ver_next_sub_branches(v, ver, c, 1, one, n);
      }, &has);
      if (st != 0) return st;
      if (has) continue;
      st = procdef_disassoc_with_ver(v, ver);
      if (st != 0 && st != TBS_ST_NOT_FOUND) return f.check(st, __LINE__);
      tbs_dbid_t branch = 0;
      if ((st = f.check(ver_get_branch(v, ver, &branch), __LINE__)) != 0) return st;
      if (!r.delete_element && !in_snapshot(info, branch)) {
        char idstr[kElemDeleteWPnameSize] = "";
        if ((st = f.check(ver_get_idstr(v, ver, sizeof idstr, idstr), __LINE__)) != 0) return st;
        if ((st = destroyed(f, r, branch, kElemDeleteWOpRmver, 0, kMsgDestroyedVersion, idstr)) !=
            0)
          return st;
      }
      if ((st = f.check(obj_delete(v, ver, r.event), __LINE__)) != 0) return st;
      ver_gone[i] = true;
      ++removed;
    }
    for (uint32_t i = info->branch_count; i-- > 0;) {
      if (branch_gone[i]) continue;
      const tbs_dbid_t b = info->branches[i]->dbid;
      bool has = false;
      st = has_child(f, [&](ob_cursor_t **c, tbs_dbid_t *one, int32_t *n) {
        return branch_next_vers(v, b, c, 1, one, n);
      }, &has);
      if (st != 0) return st;
      if (has) continue;
      tbs_dbid_t parent = 0;
      if (!r.delete_element &&
          (st = f.check(branch_get_parent_branch(v, b, &parent), __LINE__)) != 0)
        return st;
      if (!r.delete_element && parent != 0 && !in_snapshot(info, parent)) {
        char pname[kElemDeleteWPnameSize] = "";
        tbs_dbid_t brtype = 0;
        if ((st = f.check(branch_get_pname(v, b, sizeof pname, pname), __LINE__)) != 0 ||
            (st = f.check(map_obj_get_type(v, b, &brtype), __LINE__)) != 0)
          return st;
        if ((st = destroyed(f, r, parent, kElemDeleteWOpRmbranch, brtype, kMsgDestroyedBranch,
                            pname)) != 0)
          return st;
        tbs_fstat_db_t fs{};
        struct timeval now{};
        if ((st = f.check(obj_get_stored_fstat_db(v, parent, &fs), __LINE__)) != 0 ||
            (st = f.check(ob_get_time(v, &now), __LINE__)) != 0)
          return st;
        if (fs.nlink > 0) fs.nlink -= 1;
        fs.ctime.tv_sec = int32_t(now.tv_sec);
        fs.ctime.tv_usec = int32_t(now.tv_usec);
        if ((st = f.check(obj_set_fstat_db(v, parent, &fs), __LINE__)) != 0) return st;
      }
      if ((st = f.check(obj_delete(v, b, r.event), __LINE__)) != 0) return st;
      branch_gone[i] = true;
      ++removed;
    }
    if (removed == 0)
      return f.failed(vob::objr::unexpected(kElemD, __LINE__), __LINE__);
    left -= removed;
  }
  if (!r.delete_element) return 0;
  if ((st = f.check(obj_uncat_from_all(v, r.element, r.event), __LINE__)) != 0) return st;
  if (r.mtype == kElemDeleteWMtypeDirElem && (st = move_dos(f, r)) != 0) return st;
  if ((st = f.check(obj_delete(v, r.element, r.event), __LINE__)) != 0) return st;
  tbs_dbid_t vob_obj = 0;
  if ((st = f.check(map_get_wk_obj(v, kElemDeleteWWkVob, &vob_obj), __LINE__)) != 0) return st;
  return destroyed(f, r, vob_obj, kElemDeleteWOpRmelem, 0, kMsgDestroyedElement, r.pname);
}

// The data of versions removed, the versions kept.
tbs_status_t write_data_only(Frame &f, const ElemDeleteWRequest &r, const elem_info_t *info,
                             const std::vector<Rebuilt> &rb) {
  vob::trace_called(kElemD.subsystem, "elem_del_ver_data_write");
  vobh_t v = f.vobh();
  if (info->branch_count != 0)
    return f.failed(vob::objr::invalid(kElemD, kDelete, __LINE__, TBS_ST_ERROR), __LINE__);
  tbs_status_t st = record_rebuilt(f, info, rb, true);
  if (st != 0) return st;
  for (uint32_t i = 0; i < info->ver_count; ++i) {
    const elem_info_ver_t *e = info->vers[i];
    if (e->cont == nullptr && !f.replaying()) continue;
    if (e->cont != nullptr) {
      if ((st = f.check_db(db_ver_set_container(f.dbh(), uint32_t(e->dbid), 0), __LINE__)) != 0)
        return st;
      vob_mtype_t m = 0;
      if ((st = f.check(vob::objr::mtype_of(v, e->dbid, &m), __LINE__)) != 0) return st;
      if (m == kElemDeleteWMtypeDoVersion) {
        db_dbid_t *elements = nullptr, place = 0, pool = 0, record = 0;
        char **names = nullptr;
        int32_t number = 0;
        tbs_boolean_t shared = 0;
        if ((st = f.check_db(db_do_get_info(f.dbh(), uint32_t(e->dbid), &elements, &names,
                                            &number, &shared, &place, &pool, &record),
                             __LINE__)) != 0)
          return st;
        std::vector<ks_canon_pname_c_p_t> texts;
        for (int32_t k = 0; k < number; ++k) texts.push_back(names != nullptr ? names[k] : "");
        const int32_t set = db_do_set_info(f.dbh(), uint32_t(e->dbid), elements, texts.data(),
                                           number, shared, 0, 0, record);
        (void)db_do_free_info(f.dbh(), elements, names, number);
        if ((st = f.check_db(set, __LINE__)) != 0) return st;
      }
    }
    tbs_fstat_db_t fs{};
    struct timeval now{};
    if ((st = f.check(obj_get_stored_fstat_db(v, e->dbid, &fs), __LINE__)) != 0 ||
        (st = f.check(ob_get_time(v, &now), __LINE__)) != 0)
      return st;
    fs.mode = 0;
    fs.size = 0;
    fs.xtime = {int32_t(now.tv_sec), int32_t(now.tv_usec)};
    fs.ctime = fs.xtime;
    if ((st = f.check(obj_set_fstat_db(v, e->dbid, &fs), __LINE__)) != 0) return st;
    if ((st = f.check(obj_add_event_com(v, e->dbid, kElemDeleteWEvModify, kElemDeleteWOpRmver, 0,
                                        r.event, nullptr, kCommentMode, nullptr),
                      __LINE__)) != 0)
      return st;
  }
  return 0;
}

// The operation-log entry of the deletion.
tbs_status_t log_deletion(Frame &f, const ElemDeleteWRequest &r, int log) {
  int replicated = 0;
  tbs_status_t st = f.check(map_is_replicated(f.vobh(), &replicated), __LINE__);
  if (st != 0 || replicated == 0 || log == 0) return st;
  if (f.replaying()) return f.append(nullptr, 0, __LINE__);
  vob_oplog_data_t p{};
  std::vector<tbs_oid_t> oids;
  if (r.delete_element) {
    p.op = kLogRmelem;
    if ((st = f.oid_of(r.element, &p.u.rmelem.elem_oid, __LINE__)) != 0) return st;
  } else if (!r.branches.empty()) {
    p.op = kLogRmbranch;
    if ((st = f.oid_of(r.branches[0], &p.u.rmbranch.branch_oid, __LINE__)) != 0) return st;
  } else {
    p.op = kLogRmver;
    oids.resize(r.versions.size());
    for (size_t i = 0; i < r.versions.size(); ++i)
      if ((st = f.oid_of(r.versions[i], &oids[i], __LINE__)) != 0) return st;
    p.u.rmver.count = int32_t(oids.size());
    p.u.rmver.ver_oid = oids.data();
    p.u.rmver.data_only = r.data_only;
  }
  return f.append(&p, 0, __LINE__);
}

// After the commit: the views' references to derived objects moved to lost+found withdrawn.
tbs_status_t withdraw_refs(vobh_t v, const ElemDeleteWRequest &r) {
  static constexpr const char kName[] = "elem_del_ebv_write_lc";
  vob::trace_called(kElemD.subsystem, kName);
  if (r.moved_dos.empty()) return 0;
  vob::logw::Trans t(v, kElemD.subsystem, kName, kElemD.module);
  tbs_status_t st = t.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  for (const tbs_oid_t &oid : r.moved_dos) {
    ob_cursor_t *cursor = nullptr;
    do {
      tbs_uuid_t views[kElemDeleteWBatch] = {};
      int32_t counts[kElemDeleteWBatch] = {}, n = 0;
      if ((st = do_oid_next_ref_views(v, &oid, &cursor, kElemDeleteWBatch, views, counts, &n)) != 0)
        break;
      for (int32_t i = 0; st == 0 && i < n; ++i)
        st = do_oid_update_ref(v, &oid, &views[i], -counts[i]);
    } while (st == 0 && cursor != nullptr);
    if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
    if ((st = t.check(st, __LINE__)) != 0) return st;
  }
  return t.end(__LINE__);
}

// One old container after the commit, in the snapshot's source pool (a deleted element's
// pools can no longer be read): kind 1 removes it, kind 4 replaces it by the rebuilt one, the
// other kinds leave it.  What the pool operations answer is not checked: a container left
// behind is the storage checker's to find, and the deletion is already recorded.
void clean_old(vobh_t v, tbs_dbid_t pool, const char *old_cont, uint32_t kind,
               const std::string &made) {
  if (old_cont == nullptr || old_cont[0] == '\0') return;
  if (kind == VER_CONT_UNUSED)
    (void)pool_delete_container(v, pool, old_cont);
  else if (kind == VER_CONT_REPLACE && !made.empty())
    (void)pool_replace_container(v, pool, old_cont, made.c_str());
}

// After the commit: the containers no longer used.
tbs_status_t drop_old(vobh_t v, const ElemDeleteWRequest &r, const elem_info_t *info,
                      const std::vector<Rebuilt> &rb) {
  static constexpr const char kName[] = "elem_ebv_del_old_cont";
  vob::trace_called(kElemD.subsystem, kName);
  for (uint32_t c = 0; c < info->cont_count; ++c) {
    const elem_info_cont_t *cont = info->conts[c];
    const uint32_t kind = r.delete_element ? uint32_t(VER_CONT_UNUSED)
                                           : (c < rb.size() ? rb[c].kind : VER_CONT_UNUSED);
    if (kind == VER_CONT_UNUSED && !r.delete_element) {
      vob::logw::Trans t(v, kElemD.subsystem, kName, kElemD.module);
      if (t.start(MAP_DB_INTENT_READ, __LINE__) != 0) continue;
      db_dbid_t found = 0;
      const int32_t db = db_container_lookup(t.dbh(), cont->pname, &found);
      (void)t.end(__LINE__);
      if (db == 0) continue;  // still recorded: still in use
    }
    clean_old(v, info->source_pool, cont->pname, kind,
              c < rb.size() ? rb[c].pname : std::string());
  }
  return 0;
}

// After the commit: the removed versions' cleartext containers.
tbs_status_t drop_cleartext(vobh_t v, const ElemDeleteWRequest &r, const elem_info_t *info) {
  static constexpr const char kName[] = "elem_del_ver_cltxt";
  vob::trace_called(kElemD.subsystem, kName);
  if (map_db_trans_in_progress(v) != 0) return elem_delete_w_in_transaction(kName, __LINE__);
  if (r.cleartext_pool == 0) return 0;
  char here[kElemDeleteWPnameSize] = "", there[kElemDeleteWPnameSize] = "";
  tbs_status_t st = pool_get_pname(v, r.cleartext_pool, 0, sizeof here, here);
  if (st == 0) st = pool_get_pname(v, r.cleartext_pool, 1, sizeof there, there);
  int qlfs = 0;
  if (st == 0) st = map_use_qlfs(v, &qlfs);
  if (st != 0) return st;
  for (uint32_t i = 0; i < info->ver_count; ++i) {
    char name[kElemDeleteWPnameSize] = "";
    tbs_oid_t oid = info->vers[i]->oid;
    if (!has_oid(oid) && map_obj_get_oid(v, info->vers[i]->dbid, &oid) != 0) continue;
    if ((st = pool_gen_cltxt_container_pname(v, r.cleartext_pool, &oid, nullptr, sizeof name,
                                             name)) != 0)
      return st;
    if (qlfs == 0) {
      const std::string full = std::string(here) + "\\" + name;
      if (unix_nt_access(full.c_str(), 0) != 0) continue;
    } else {
      const std::string full = std::string(there) + "\\" + name;
      tbs_fstat_db_t fs{};
      st = vob_xfer_get_fstat(v, full.c_str(), 0, &fs);
      if (st == TBS_ST_ENOENT) continue;
      if (st != 0 && st != TBS_ST_EACCES) return st;
    }
    (void)pool_delete_container(v, r.cleartext_pool, name);
  }
  return 0;
}

// The element's pathname for the destroyed-element comment, "?" without one.
std::string pathname_of(vobh_t v, tbs_dbid_t element, view_clnt_handle_t *view) {
  if (view == nullptr) return "?";
  char pname[kElemDeleteWPnameSize] = "";
  if (obj_to_pname_flags(v, element, nullptr, view,
                         VOB_OBJ_TO_PNAME_QUIET | VOB_OBJ_TO_PNAME_EXTENDED, sizeof pname,
                         pname) != 0 ||
      pname[0] == '\0')
    return "?";
  std::string out = pname;
  char suffix[kElemDeleteWNameSize] = "";
  if (tbs_version_ext_pname(suffix, "", "") == 0) {
    const size_t n = std::strlen(suffix);
    if (n > 0 && out.size() >= n && out.compare(out.size() - n, n, suffix) == 0)
      out.resize(out.size() - n);
  }
  return out.empty() ? "?" : out;
}

// A directory element may not go while the current directory is one of its versions.
tbs_status_t refuse_cwd(vob::logw::Trans &t, const ElemDeleteWRequest &r) {
  vobh_t here = nullptr;
  tbs_dbid_t dir = 0;
  if (vob_resolve_nsdir(".", 1, 1, &here, &dir) != 0 || here != t.vobh() || dir == 0) return 0;
  tbs_dbid_t element = 0;
  if (ver_get_elem(t.vobh(), dir, &element) != 0 || element != r.element) return 0;
  return elem_delete_w_refuse(t, kMsgCwd, __LINE__);
}

bool elem_delete_w_valid(const ElemDeleteWRequest &r) {
  if (r.element == 0) return false;
  if (r.delete_element) return r.branches.empty() && r.versions.empty() && !r.data_only;
  if (r.branches.empty() && r.versions.empty()) return false;
  if (r.branches.size() > 1 || (!r.branches.empty() && !r.versions.empty())) return false;
  if (r.data_only && !r.branches.empty()) return false;
  return true;
}

tbs_status_t delete_ebv(vobh_t vobh, tbs_dbid_t element, int delete_element,
                        const tbs_dbid_t *branches, int32_t branch_count,
                        const tbs_dbid_t *versions, int32_t ver_count, int data_only,
                        view_clnt_handle_t *view, const vob_event_info_t *event,
                        const vob_oplog_ent_t *entry, int log) {
  vob::trace_called(kElemD.subsystem, kDelete);
  if (!VOB_CHECK_HANDLE(vobh, kElemD.module)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(vobh) != 0) return elem_delete_w_in_transaction(kDelete, __LINE__);
  Frame f(vobh, kElemD.subsystem, kDelete, kElemD.module);
  ElemDeleteWRequest r;
  r.event = event;
  r.view = view;
  tbs_status_t st = f.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    if ((st = f.replay(entry, kDeleteKinds, std::size(kDeleteKinds), __LINE__)) != 0) return st;
    r.event = f.event();
    r.view = nullptr;
    const vob_oplog_data_t &p = f.payload();
    if (p.op == kLogRmelem) {
      r.delete_element = true;
      if ((st = f.dbid_of(p.u.rmelem.elem_oid, &r.element, __LINE__)) != 0) return st;
    } else if (p.op == kLogRmbranch) {
      tbs_dbid_t b = 0;
      if ((st = f.dbid_of(p.u.rmbranch.branch_oid, &b, __LINE__)) != 0) return st;
      r.branches.push_back(b);
      db_dbid_t e = 0;
      if ((st = f.check_db(db_branch_get_elem(f.dbh(), uint32_t(b), &e), __LINE__)) != 0)
        return st;
      r.element = e;
    } else if (p.op == kLogRmver) {
      if (p.u.rmver.count < 1)
        return f.failed(vob::objr::invalid(kElemD, kDelete, __LINE__, TBS_ST_ERROR), __LINE__);
      for (int32_t i = 0; i < p.u.rmver.count && p.u.rmver.ver_oid != nullptr; ++i) {
        tbs_dbid_t ver = 0;
        if ((st = f.dbid_of(p.u.rmver.ver_oid[i], &ver, __LINE__)) != 0) return st;
        r.versions.push_back(ver);
      }
      r.data_only = p.u.rmver.data_only != 0;
      if (r.versions.empty())
        return f.failed(vob::objr::invalid(kElemD, kDelete, __LINE__, TBS_ST_ERROR), __LINE__);
      if ((st = f.check(map_ver_get_elem(vobh, r.versions[0], &r.element), __LINE__)) != 0)
        return st;
    } else {
      return f.failed(vob::objr::unexpected(kElemD, __LINE__), __LINE__);
    }
  } else {
    r.element = element;
    r.delete_element = delete_element != 0;
    r.data_only = data_only != 0;
    if (branches != nullptr)
      r.branches.assign(branches, branches + (branch_count > 0 ? branch_count : 0));
    if (versions != nullptr)
      r.versions.assign(versions, versions + (ver_count > 0 ? ver_count : 0));
    if ((branch_count > 0 && branches == nullptr) || (ver_count > 0 && versions == nullptr))
      r.element = 0;
  }
  if (!elem_delete_w_valid(r))
    return f.failed(vob::objr::invalid(kElemD, kDelete, __LINE__, TBS_ST_ERROR), __LINE__);
  if ((st = f.check(vob::objr::mtype_of(vobh, r.element, &r.mtype), __LINE__)) != 0) return st;
  if (!vob::verr::is_element_kind(r.mtype))
    return f.failed(vob::objr::not_supported(kElemD, kDelete, r.mtype, __LINE__), __LINE__);
  if (r.data_only && r.mtype == kElemDeleteWMtypeDirElem)
    return f.failed(vob::objr::invalid(kElemD, kDelete, __LINE__, TBS_ST_ERROR), __LINE__);
  if ((st = f.end(__LINE__)) != 0) return st;
  if (r.delete_element) {
    if (r.mtype == kElemDeleteWMtypeDirElem && (st = refuse_cwd(f, r)) != 0) return st;
    r.pname = pathname_of(vobh, r.element, r.view);
  }
  // Pass 1 on the first snapshot.
  Snapshot first, second;
  if ((st = f.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
  if ((st = f.check(elem_get_main_branch(vobh, r.element, &r.main), __LINE__)) != 0) return st;
  if ((st = elem_delete_w_snapshot(f, r, 0, f.replaying(), &first.info)) != 0) return st;
  if ((st = check(f, r, first.info, 1, f.replaying())) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  std::vector<Rebuilt> rebuilt;
  NewContainers made{vobh, first.info->source_pool, &rebuilt};
  if (r.mtype == kElemDeleteWMtypeFileElem && !r.delete_element) {
    made.pending = true;
    if ((st = elem_delete_w_rebuild(vobh, r, first.info, &rebuilt)) != 0)
      return f.failed(st, __LINE__);
  }
  drop_change_hlinks(vobh, r, first.info);
  // Pass 2 and the writes.
  if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
  if ((st = f.recheck_sequence(__LINE__)) != 0) return st;
  if ((st = check(f, r, first.info, 2, f.replaying())) != 0) return st;
  if ((st = elem_delete_w_snapshot(f, r, 15, f.replaying(), &second.info)) != 0) return st;
  if (elem_info_differ(first.info, second.info) != 0) {
    if (f.replaying()) return f.failed(TBS_ST_CONTAINER_MODIFIED, __LINE__);
    return elem_delete_w_refuse(f, kElemDeleteWMsgModified, __LINE__);
  }
  if ((st = f.check(elem_get_pool(vobh, r.element, 3, &r.cleartext_pool), __LINE__)) != 0)
    return st;
  st = r.data_only ? write_data_only(f, r, first.info, rebuilt)
                   : write_deletion(f, r, first.info, rebuilt);
  if (st != 0) return st;
  if ((st = log_deletion(f, r, log)) != 0) return st;
  if ((st = f.end(__LINE__)) != 0) return st;
  made.pending = false;
  // After the commit: failures are returned, the deletion stays done.
  tbs_status_t after = withdraw_refs(vobh, r);
  if (r.mtype == kElemDeleteWMtypeFileElem) {
    const tbs_status_t old = drop_old(vobh, r, first.info, rebuilt);
    const tbs_status_t cltxt = drop_cleartext(vobh, r, first.info);
    if (after == 0) after = old != 0 ? old : cltxt;
  }
  return after;
}

}  // namespace

extern "C" {

tbs_status_t elem_delete_ebv(vobh_t vobh, tbs_dbid_t element, int delete_element,
                             const tbs_dbid_t *branches, int32_t branch_count,
                             const tbs_dbid_t *versions, int32_t ver_count, int data_only,
                             view_clnt_handle_t *view, const vob_event_info_t *event,
                             const vob_oplog_ent_t *entry, int log) {
  return delete_ebv(vobh, element, delete_element, branches, branch_count, versions, ver_count,
                    data_only, view, event, entry, log);
}

tbs_status_t elem_delete(vobh_t vobh, tbs_dbid_t element, view_clnt_handle_t *view,
                         const vob_event_info_t *event, int log) {
  vob::trace_called(kElemD.subsystem, "elem_delete");
  return delete_ebv(vobh, element, 1, nullptr, 0, nullptr, 0, 0, view, event, nullptr, log);
}

tbs_status_t elem_delete_vers(vobh_t vobh, tbs_dbid_t element, const tbs_dbid_t *versions,
                              int32_t count, int data_only, const vob_event_info_t *event) {
  vob::trace_called(kElemD.subsystem, "elem_delete_vers");
  return delete_ebv(vobh, element, 0, nullptr, 0, versions, count, data_only, nullptr, event,
                    nullptr, 1);
}

}  // extern "C"
