// Changing what stores an element's data: its pools, its element type and the containers of
// its versions.  Each change takes a snapshot of the element in a read transaction, makes the
// new container files with no transaction held (the pool's server and the type manager refuse
// to work inside one), records the change in one write transaction that compares a fresh
// snapshot with the first, and only after the commit removes the superseded files; a failure
// removes the files it made, so the element keeps one consistent set of containers.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl_walk.h"
#include "obj_logw_priv.h"
#include "qlfs/qlfs.h"
#include "tbs/tbs_mgr.h"
#include "ver_priv.h"
#include "vob/access/acc.h"
#include "vob/access/eltype.h"
#include "vob/access/type.h"
#include "vob/api/vob_ob.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/pool.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/tsop.h"
#include "vob/session/utl_enum.h"
#include "vob/session/utl_obj.h"
#include "vob/session/vob_xfer.h"
#include "vob/version/elem.h"
#include "vob/version/elem_change_w.h"
#include "vob/version/elem_info.h"
#include "vob/version/elem_w.h"
#include "vob/version/ver.h"
#include "vob/version/ver_n.h"
#include "vob/version/ver_w.h"

namespace {

using vob::logw::Frame;

// Names the subsystem and the module for the traces, handle checks and internal errors of the
// operations in this module.
constexpr vob::objr::Facility kElemC{"vob/elem", "elem_change_w"};

constexpr vob_mtype_t kElemChangeWMtypeDirElem = 2;
constexpr vob_mtype_t kElemChangeWMtypeFileElem = 5;

// The three pool kinds an element can be assigned. elem_change_pool uses the kind to choose which
// pool slot to set, and the source kind on a file element is the one that moves containers.
constexpr vob_poolkind_t kElemChangeWPoolSource = 1;
constexpr vob_poolkind_t kElemChangeWPoolDerived = 2;
constexpr vob_poolkind_t kElemChangeWPoolCleartext = 3;

constexpr vob_wkobj_t kElemChangeWWkTextFile = 8;
constexpr vob_wkobj_t kElemChangeWWkBinaryDelta = 51;

constexpr vob_evkind_t kElemChangeWEvCreate = 1;
constexpr vob_evkind_t kElemChangeWEvModifyMd = 7;
constexpr vob_op_t kElemChangeWOpChtype = 18;
constexpr vob_op_t kElemChangeWOpChpool = 29;
constexpr int kElemChangeWCommentMerge = 2;

constexpr vob_oplog_op_t kLogChtypeElem = 50;
// The single log operation accepted by a replayed type change. Its level is 0, so no label is
// needed for a level message.
constexpr vob::logw::Kind kElemChangeWChtypeKinds[] = {{kLogChtypeElem, 0, nullptr}};

constexpr int32_t kElemChangeWLevelBinaryDelta = 1;

// Snapshot masks: containers and version oids only; database ids and containers only.
constexpr uint32_t kElemChangeWMaskFirst = ELEM_INFO_NO_BRANCH_OIDS | ELEM_INFO_NO_BRANCH_LINKS |
                                ELEM_INFO_NO_VER_NUMS;
constexpr uint32_t kElemChangeWMaskCompare = 15;

// Indexes of the element table.
constexpr int kElemChangeWMsgSameType = 11;
constexpr int kMsgNeedMgrChange = 12;
constexpr int kMsgTypeIsFor = 13;
constexpr int kMsgStoring = 15;
constexpr int kMsgSamePool = 16;
constexpr int kMsgNeedMove = 17;
constexpr int kMsgChangedPool = 30;
constexpr int kElemChangeWMsgChangedType = 31;
constexpr int kMsgDerivedPoolFile = 33;
constexpr int kElemChangeWMsgModified = 41;
constexpr int kMsgLargeVersions = 50;
constexpr int kMsgWholeCopy = 54;
// Indexes of the general table and of the common table.
constexpr int kElemChangeWVobInTrans = 16;
constexpr int kElemChangeWVobLevelTooLow = 81;
constexpr int kCommonCopy = 24;
constexpr int kElemChangeWCommonAccess = 25;
constexpr int kElemChangeWCommonUnexpected = 35;
constexpr int kElemChangeWCommonOpFailed = 46;

constexpr int kCopyFlags = 0x1012;
constexpr int kRemoveFlags = 0x10;

constexpr size_t kElemChangeWNameSize = 256;
constexpr size_t kElemChangeWPnameSize = 1024;

const imsg_msg_table_t *elem_change_w_elem_table() { return _elem_vob_msg_table_adr(); }
const imsg_msg_table_t *elem_change_w_common_table() { return _tbs_cmsg_tbs_msg_table_adr(); }

// The internal error of an operation started inside the caller's transaction, 1001.
tbs_status_t in_trans(vobh_t v, const char *name, int line) {
  // The operations make files between two transactions of their own. Inside a caller's transaction
  // they could neither end it for that work nor commit at the right moment, so this is refused as
  // an internal error.
  if (!map_db_trans_in_progress(v)) return 0;
  tbs_log_int_error(kElemC.subsystem, vob::vob_table(), kElemChangeWVobInTrans, kElemC.module, line,
                    nullptr, name);
  return TBS_ST_ERROR;
}

// "Unexpected error.\n" as an internal error, 1001.
tbs_status_t elem_change_w_unexpected(int line) {
  tbs_log_int_error(kElemC.subsystem, elem_change_w_common_table(), kElemChangeWCommonUnexpected,
                    kElemC.module, line, nullptr);
  return TBS_ST_ERROR;
}

// The element's meta-type, read in a transaction of its own and checked whether traced or
// not: a file or directory element, else the internal error naming the operation.
tbs_status_t element_kind(vobh_t v, const char *name, tbs_dbid_t element, vob_mtype_t *mtype) {
  vob::logw::Trans t(v, kElemC.subsystem, name, kElemC.module);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  vob_mtype_t m = 0;
  // An id of 0 is refused before the lookup, as a bad argument.
  if (element == 0)
    return t.failed(vob::objr::invalid(kElemC, name, __LINE__, TBS_ST_ERROR), __LINE__);
  if ((st = t.check(vob::objr::mtype_of(v, element, &m), __LINE__)) != 0) return st;
  // Both kinds pass here; what may be done with a directory is decided by the caller. `mtype` is
  // written only once the kind is accepted.
  if (m != kElemChangeWMtypeFileElem && m != kElemChangeWMtypeDirElem)
    return t.failed(vob::objr::not_supported(kElemC, name, m, __LINE__), __LINE__);
  *mtype = m;
  return t.end(__LINE__);
}

// A printed error of the element table, then 1001 after the failure path of `t`.
template <class... A>
tbs_status_t elem_change_w_refuse(vob::logw::Trans &t, int index, int line, A... args) {
  // Prints first and enters the failure path second, so callers can refuse in one return
  // statement.
  imsg_print(IMSG_KIND_ERROR, elem_change_w_elem_table(), index, args...);
  return t.failed(TBS_ST_ERROR, line);
}

// A file's status through the file copy service or on this host; a failure prints the
// common table's access message under the element facility.
tbs_status_t elem_change_w_file_status(vobh_t v, bool qlfs, const std::string &path,
                                       tbs_fstat_db_t *fstat) {
  // The two ways report differently: the copy service's own status is passed on, while a local
  // failure becomes TBS_ST_ERROR with the system's text printed.
  if (qlfs) {
    const tbs_status_t st = vob_xfer_get_fstat(v, path.c_str(), 0, fstat);
    if (st != 0)
      imsg_print_shared(IMSG_KIND_ERROR, kElemC.subsystem, elem_change_w_common_table(),
                        kElemChangeWCommonAccess, path.c_str(), tbs_strerror(st));
    return st;
  }
  int error = 0;
  if (tbs_get_fstat_db(path.c_str(), 0, fstat, &error) != 0) {
    // An error code of 0 would print as success, so a failure that gives no reason is shown as an
    // input/output error.
    imsg_print_shared(IMSG_KIND_ERROR, kElemC.subsystem, elem_change_w_common_table(),
                      kElemChangeWCommonAccess, path.c_str(), strerror(error != 0 ? error : EIO));
    return TBS_ST_ERROR;
  }
  return 0;
}

// Copies `from` to `to`: through the file copy service by a local temporary file, which is
// removed whatever the transfer gave; else on this host.
tbs_status_t copy_file(vobh_t v, bool qlfs, const std::string &from, const std::string &to) {
  if (qlfs) {
    // Stays empty until a temporary file is named, which is how the removal below knows whether
    // there is something to remove.
    char local[kElemChangeWPnameSize] = "";
    qlfs_handle_t *holder = nullptr;
    tbs_status_t st = vob_xfer_recvfile(v, from.c_str(), sizeof local, local, &holder);
    // The holder obtained with the received file goes on to the sending call by address, so one
    // that is still set afterwards is freed here.
    if (st == 0) st = vob_xfer_sendfile(v, local, to.c_str(), &holder);
    if (holder != nullptr) qlfs_free_handle(holder);
    // Runs after a failed transfer as well. The message that follows names the two real paths and
    // not this temporary one.
    if (local[0] != '\0') (void)fileutl_rm(local, kRemoveFlags);
    if (st != 0)
      imsg_print_shared(IMSG_KIND_ERROR, kElemC.subsystem, elem_change_w_common_table(),
                        kCommonCopy, from.c_str(), to.c_str(), tbs_strerror(st));
    return st;
  }
  // Cleared so that an older error from another call cannot be reported as the reason for this
  // copy's failure.
  errno = 0;
  if (fileutl_cp(from.c_str(), to.c_str(), kCopyFlags) != 0) {
    const int error = errno != 0 ? errno : EIO;
    imsg_print_shared(IMSG_KIND_ERROR, kElemC.subsystem, elem_change_w_common_table(), kCommonCopy,
                      from.c_str(), to.c_str(), strerror(error));
    return TBS_ST_ERROR;
  }
  return 0;
}

tbs_status_t elem_change_w_join(const char *dir, const char *leaf, std::string *out) {
  char buf[kElemChangeWPnameSize];
  const tbs_status_t st = utl_concat_pname(dir, leaf, sizeof buf, buf);
  // `out` is left untouched when the joined path cannot be made, for example because it does not
  // fit the buffer.
  if (st == 0) *out = buf;
  return st;
}

// The containers a change made in `pool`, by name; what the pool's server answers is its own.
void remove_made(vobh_t v, tbs_dbid_t pool, const std::vector<std::string> &made) {
  // The list can have gaps: copy_containers sizes it for all containers at the start, so places it
  // did not reach are empty and are skipped.
  for (const std::string &name : made)
    if (!name.empty()) (void)pool_delete_container(v, pool, name.c_str());
}

// Copies every container of `info` from `from_dir` into `pool` (its directory `to_dir`),
// temporary first, then permanent for the element `elem_oid` with its file status; the
// permanent names go into `made`, index by index, as soon as each exists.  `target` is the
// handle of the pool.
tbs_status_t copy_containers(vobh_t source, vobh_t target, bool qlfs, const elem_info_t &info,
                             const tbs_oid_t &elem_oid, const char *from_dir, tbs_dbid_t pool,
                             const char *to_dir, const char *mgr,
                             std::vector<std::string> *made) {
  // Sized up front so that index i belongs to container i of the snapshot; the callers rely on
  // this when they record the names. If the second of three copies fails halfway, the list holds a
  // permanent name, a temporary name and an empty string, which is what remove_made needs.
  made->assign(info.cont_count, std::string());
  for (uint32_t i = 0; i < info.cont_count; ++i) {
    const elem_info_cont_t &c = *info.conts[i];
    std::string old_path, new_path;
    tbs_status_t st = elem_change_w_join(from_dir, c.pname, &old_path);
    if (st != 0) return st;
    tbs_fstat_db_t cont{};
    if ((st = elem_change_w_file_status(source, qlfs, old_path, &cont)) != 0) return st;
    // Starts from the element's status and takes just the file type from the old container.
    tbs_fstat_db_t fstat = info.fstat;
    fstat.type = cont.type;
    char tmp[kElemChangeWPnameSize] = "";
    // The pool chooses the name. It goes into `made` before the copy starts, so a failed copy is
    // cleaned up too.
    st = pool_create_tmp_source_container(target, pool, &elem_oid, &fstat, sizeof tmp, tmp);
    if (st != 0) return st;
    (*made)[i] = tmp;
    if ((st = elem_change_w_join(to_dir, tmp, &new_path)) != 0) return st;
    if ((st = copy_file(source, qlfs, old_path, new_path)) != 0) return st;
    // A container is tied to its first version's oid; one that no version uses gets the null oid.
    const tbs_oid_t &first = c.ver_count > 0 ? c.vers[0]->oid : TBS_OID_NULL;
    char perm[kElemChangeWPnameSize] = "";
    // If this step fails, `made` still has the temporary name, and that is the file to delete. The
    // permanent name replaces it after success.
    st = pool_make_source_container_permanent(target, pool, &first, &elem_oid, 0, &fstat, mgr,
                                              tmp, sizeof perm, perm);
    if (st != 0) return st;
    (*made)[i] = perm;
  }
  return 0;
}

// Snapshots freed on every way out.
struct Snapshots {
  // `first` is taken before the files are made and `second` inside the write transaction. Both may
  // stay null when an operation ends early.
  elem_info_t *first = nullptr;
  elem_info_t *second = nullptr;
  ~Snapshots() {
    (void)elem_info_free(&second);
    (void)elem_info_free(&first);
  }
};

tbs_status_t elem_change_w_snapshot(vob::logw::Trans &t, tbs_dbid_t element, uint32_t mask,
                                    elem_info_t **info) {
  // The walk starts from the main branch, so the id has to be found in the same transaction as the
  // snapshot itself.
  tbs_dbid_t main = 0;
  tbs_status_t st = t.check(elem_get_main_branch(t.vobh(), element, &main), __LINE__);
  if (st != 0) return st;
  return t.check(elem_get_elem_info(t.vobh(), element, mask, &main, 1, nullptr, 0, 1, info),
                 __LINE__);
}

// A second snapshot inside the write transaction must match the first.
tbs_status_t unchanged(vob::logw::Trans &t, tbs_dbid_t element, Snapshots *snaps) {
  // The second snapshot uses the narrower mask, since just the ids and containers are compared. It
  // is stored in `snaps` so that it is freed with the first one, also when they differ.
  tbs_status_t st = elem_change_w_snapshot(t, element, kElemChangeWMaskCompare, &snaps->second);
  if (st != 0) return st;
  // A version checked in while the files were being made would have its data in a container that
  // was not converted or copied. The change is then refused, and there is no automatic retry.
  if (elem_info_differ(snaps->first, snaps->second))
    return elem_change_w_refuse(t, kElemChangeWMsgModified, __LINE__);
  return 0;
}

// --- The type change's per-version work ---

struct NewCont {
  // Stays 0 until the write transaction creates the database row. Before that a container exists
  // as a file in the pool and nowhere else.
  tbs_dbid_t dbid = 0;
  // Can change while versions are being stored: a replacement file takes over this entry, and the
  // versions pointing to it follow without being touched.
  std::string pname;
};

// What was worked out for one version: the new container holding its data and the line count to
// record. Several versions may point to the same container.
struct ElemChangeWWork {
  NewCont *cont = nullptr;
  uint64_t lines = 0;
};

struct TypeChange {
  vobh_t v = nullptr;
  tbs_dbid_t element = 0, old_type = 0, new_type = 0;
  // Three separate facts: `mgr` means the type managers differ, so the data is stored again;
  // `lines` means the recorded line counts must change; `count` means the new type is a text type.
  // From text to binary with the same manager, `lines` is true and `count` false, and the counts
  // are simply cleared.
  bool mgr = false, lines = false, count = false;
  // Work entries keep pointers into this list. A deque leaves its elements in place when one is
  // appended, whereas a vector could move them and leave the pointers dangling.
  std::deque<NewCont> conts;        // the new-containers list, in creation order
  // Names of container files that later stores gave up. They are not deleted at once but after the
  // commit, or on the failure path.
  std::vector<std::string> obsolete;
  // Given its full size once, before the first version is processed, because the snapshot's `user`
  // pointers refer to its elements.
  std::vector<ElemChangeWWork> work;           // one per version entry of the first snapshot
  std::string local;                // a local temporary data file still present
  void drop_local() {
    // Clearing the name makes a second call harmless, which matters since the normal path and the
    // failure path both call this.
    if (!local.empty()) (void)fileutl_rm(local.c_str(), kRemoveFlags);
    local.clear();
  }
};

ElemChangeWWork *work_of(const elem_info_t &info, tbs_dbid_t version) {
  elem_info_ver_t *entry = nullptr;
  // Null has two causes: the version is not in the snapshot, or it has no work attached because it
  // was skipped or not yet reached.
  if (elem_info_get_ver(&info, version, &entry) != 0) return nullptr;
  return static_cast<ElemChangeWWork *>(entry->user);
}

// Algorithm of one version `ve`: its data file, its line count and its store through the new
// type manager against its data predecessor's new container.
tbs_status_t work_version(vob::logw::Trans &t, TypeChange &c, const elem_info_t &info, bool qlfs,
                          uint32_t index) {
  elem_info_ver_t &ve = *info.vers[index];
  vobh_t v = c.v;
  tbs_dbid_t pred = 0;
  tbs_status_t st = ver_get_pred_ver(v, ve.dbid, &pred);
  // The first version of an element has no predecessor. That is a normal case, carried on as id 0.
  if (st == TBS_ST_NOT_FOUND) pred = 0, st = 0;
  if (st != 0) return t.check(st, __LINE__);
  vob_event_info_t created{};
  uint32_t when = 0;
  // The creation time is passed to the type manager with the data; without such an event it stays
  // 0 and the work goes on.
  if (obj_find_event(v, ve.dbid, kElemChangeWEvCreate, STG_AREA_HEAP, nullptr, &created) == 0) {
    when = uint32_t(created.time.tv_sec);
    (void)event_info_free(v, &created);
  }
  uint32_t number = 0;
  if ((st = t.check(ver_get_ver_num(v, ve.dbid, &number), __LINE__)) != 0) return st;
  // False is reserved for a version 0 that has a predecessor, where both have a data path: its
  // data is the predecessor's. Any other version, or a version 0 whose predecessor has no data,
  // supplies its own file.
  bool own_data = true;
  char pname[kElemChangeWPnameSize] = "";
  if (number == 0 && pred != 0) {
    st = ver_get_data_pname(v, ve.dbid, nullptr, c.element, 0, sizeof pname, pname);
    // Returning before `ve.user` is set marks the version as having nothing to store; the write
    // transaction leaves its container alone.
    if (st == TBS_ST_NOT_FOUND) return 0;  // nothing to store: skipped
    if (st != 0) return t.check(st, __LINE__);
    char pred_pname[kElemChangeWPnameSize] = "";
    st = ver_get_data_pname(v, pred, nullptr, c.element, 0, sizeof pred_pname, pred_pname);
    // The path itself is not used, only the fact that the predecessor has one.
    if (st == 0) own_data = false;
    else if (st != TBS_ST_NOT_FOUND) return t.check(st, __LINE__);
  }
  char data[kElemChangeWPnameSize] = "";
  if (own_data) {
    st = ver_get_data(v, ve.dbid, 0, sizeof data, data);
    if (st == TBS_ST_NOT_FOUND) return 0;
    if (st != 0) return t.check(st, __LINE__);
    if (qlfs) {
      char local[kElemChangeWPnameSize] = "";
      qlfs_handle_t *holder = nullptr;
      st = vob_xfer_recvfile(v, data, sizeof local, local, &holder);
      if (holder != nullptr) qlfs_free_handle(holder);
      if (st != 0) return t.check(st, __LINE__);
      // Recorded at once so that a failure in the steps below still removes the file, through
      // drop_local in the caller's failure path.
      c.local = local;
      // Fits by construction, as both buffers have the same size.
      std::strcpy(data, local);
    }
  }
  ElemChangeWWork &w = c.work[index];
  // From here on work_of finds this version. Later versions look up their predecessors this way,
  // so the snapshot has to list a predecessor before the versions built on it.
  ve.user = &w;
  if (c.lines && c.count) {
    if (!own_data) {
      const ElemChangeWWork *pw = work_of(info, pred);
      // A predecessor skipped for want of data leaves nothing to take over.
      if (pw == nullptr) return t.failed(elem_change_w_unexpected(__LINE__), __LINE__);
      // Version 0 has the same content as its predecessor, so the count is taken over without
      // reading the data again.
      w.lines = pw->lines;
    } else if (data[0] == '\0') {
      // No data file counts as no lines, which in the stored form is 1.
      w.lines = 1;
    } else {
      uint64_t lines = 0;
      char *tmp = nullptr;
      // Called for the line count alone; the temporary name it may hand back is released straight
      // away.
      st = ver_unformat_cltxt(data, 0, &lines, &tmp);
      std::free(tmp);
      if (st != 0) {
        imsg_print_shared(IMSG_KIND_ERROR, kElemC.subsystem, elem_change_w_common_table(),
                          kElemChangeWCommonOpFailed, "ver_unformat_cltxt", tbs_strerror(st));
        return t.failed(st, __LINE__);
      }
      // Stored one higher than counted: 10 lines become 11 and 0 lines become 1. The value 0 is
      // thereby kept for versions whose type is not counted.
      w.lines = lines + 1;
    }
  }
  // With the manager unchanged the containers stay as they are, so the line count was the whole
  // job.
  if (!c.mgr) {
    c.drop_local();
    return 0;
  }
  if (imsg_trace_wanted(kElemC.subsystem, 1)) {
    char idstr[kElemChangeWPnameSize] = "";
    if (ver_get_idstr(v, ve.dbid, sizeof idstr, idstr) == 0)
      imsg_print(IMSG_KIND_TRACE, elem_change_w_elem_table(), kMsgStoring, idstr);
  }
  tbs_dbid_t dp = 0, dp_cont = 0;
  tbs_oid_t dp_oid = TBS_OID_NULL, dp_branch = TBS_OID_NULL;
  uint32_t dp_num = 0;
  char dp_pname[kElemChangeWPnameSize] = "";
  ElemChangeWWork *dw = nullptr;
  if (pred != 0) {
    // The version is stored against its predecessor's data version, which need not be the
    // predecessor itself. A predecessor without one leaves `dp` at 0, and the data is stored with
    // nothing to build on.
    if ((st = t.check(ver_get_data_pred_ver(v, pred, &dp, &dp_cont), __LINE__)) != 0) return st;
    if (dp != 0) {
      st = ver_get_cont_upd_info(v, dp, dp_cont, &dp_oid, &dp_num, &dp_branch, sizeof dp_pname,
                                 dp_pname);
      if ((st = t.check(st, __LINE__)) != 0) return st;
      // The data predecessor must have been stored through the new manager already, because the
      // next step builds on its new container and not on the old one.
      dw = work_of(info, dp);
      if (dw == nullptr || dw->cont == nullptr)
        return t.failed(elem_change_w_unexpected(__LINE__), __LINE__);
      // Overwrites the old container name just fetched. The oid, number and branch from that call
      // are still right, but the data now lies in the file made by this change.
      std::snprintf(dp_pname, sizeof dp_pname, "%s", dw->cont->pname.c_str());
    }
  }
  tbs_fstat_db_t fstat = info.fstat;
  char made[kElemChangeWPnameSize] = "";
  uint32_t status = VER_CONT_NONE;
  // An empty data name tells the store that version 0 has no data of its own. The result goes to
  // the same source pool the old containers are in.
  st = ver_store_data_upd_cont_tsop(v, &ve.oid, &info.oid, ve.branch != nullptr ? &ve.branch->oid
                                                                              : &TBS_OID_NULL,
                                    c.new_type, info.source_pool, number, when, 0, 1,
                                    own_data ? data : "", pred, dp, &dp_oid, dp_num, &dp_branch,
                                    dp_pname, &fstat, sizeof made, made, &status);
  // Placed before the status test so that the fetched copy is gone whether the store worked or
  // not.
  c.drop_local();
  if (st != 0) return t.failed(st, __LINE__);
  switch (status) {
    case VER_CONT_UNUSED:
      if (dp_pname[0] != '\0') c.obsolete.push_back(dp_pname);
      return 0;
    // A separate file was made, so the version gets its own list entry.
    case VER_CONT_NEW:
      c.conts.push_back(NewCont{0, made});
      w.cont = &c.conts.back();
      return 0;
    // The data was added to the predecessor's container. Both versions share one list entry and
    // will be given the same database row; without a predecessor this answer makes no sense.
    case VER_CONT_IN_PLACE:
      if (dw == nullptr) return t.failed(elem_change_w_unexpected(__LINE__), __LINE__);
      w.cont = dw->cont;
      return 0;
    // The predecessor's container was rewritten under a new name together with this version's
    // data. With no predecessor there is nothing to replace, and the case is handled like a new
    // container.
    case VER_CONT_REPLACE:
      if (dw == nullptr) {
        c.conts.push_back(NewCont{0, made});
        w.cont = &c.conts.back();
        return 0;
      }
      // Can be deleted straight away, unlike the element's original containers: this change made
      // the file itself, and the database does not know its name yet.
      if (dp_pname[0] != '\0') (void)pool_delete_container(v, info.source_pool, dp_pname);
      // Renames the shared entry. If versions 1 and 2 pointed to "a" and storing version 3 gives
      // "b", all three are recorded with "b".
      dw->cont->pname = made;
      w.cont = dw->cont;
      return 0;
    default:
      return t.failed(elem_change_w_unexpected(__LINE__), __LINE__);
  }
}

// Whether `type` is "text_file" or has it among its supertypes.
tbs_status_t is_text(vobh_t v, tbs_dbid_t type, tbs_dbid_t text_file, bool *text) {
  // A type is not expected among its own supertypes, so equality is tested first.
  if (type == text_file) {
    *text = true;
    return 0;
  }
  int has = 0;
  const tbs_status_t st = type_has_supertype(v, type, text_file, &has);
  *text = has != 0;
  return st;
}

// The type-manager name of `type` ("" when it has none).
tbs_status_t mgr_name(vobh_t v, tbs_dbid_t type, std::string *name, bool *has) {
  char buf[kElemChangeWPnameSize] = "";
  tbs_dbid_t by = 0;
  const tbs_status_t st = type_find_mgr_name(v, type, &by, sizeof buf, buf);
  *has = st == 0;
  // A type without a manager is a valid answer: `has` is false and `name` keeps its former value,
  // which is empty in the callers here.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st == 0) *name = buf;
  return st;
}

}  // namespace

extern "C" {

// Sets one of the element's three pools. When a file element's source pool changes, its containers
// are copied first and the same container rows are then given the new names, so the versions need
// no update. The other cases change the pool assignment and move no files.
tbs_status_t elem_change_pool(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t pool, int move_data,
                              const vob_event_info_t *event) {
  static constexpr const char kName[] = "elem_change_pool";
  vob::trace_called(kElemC.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kElemC.module)) return TBS_ST_ERROR;
  if (const tbs_status_t st = in_trans(vobh, kName, __LINE__)) return st;
  vob_mtype_t mtype = 0;
  tbs_status_t st = element_kind(vobh, kName, element, &mtype);
  if (st != 0) return st;
  vob::logw::Trans t(vobh, kElemC.subsystem, kName, kElemC.module);
  if ((st = t.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
  char new_name[kElemChangeWNameSize] = "";
  if ((st = t.check(map_obj_get_name(vobh, pool, sizeof new_name, new_name), __LINE__))) return st;
  // The kind of the new pool decides which of the element's pools is replaced; the caller does not
  // name it separately.
  int32_t kind = 0;
  if ((st = t.check(pool_get_poolkind(vobh, pool, &kind), __LINE__)) != 0) return st;
  // A derived-object pool is accepted for directory elements and refused for file elements.
  if (kind == kElemChangeWPoolDerived && mtype != kElemChangeWMtypeDirElem)
    return elem_change_w_refuse(t, kMsgDerivedPoolFile, __LINE__, new_name);
  tbs_dbid_t old_pool = 0;
  if ((st = t.check(elem_get_pool(vobh, element, kind, &old_pool), __LINE__)) != 0) return st;
  if (old_pool == pool) return elem_change_w_refuse(t, kMsgSamePool, __LINE__);
  // Asked now to avoid copying for nothing, and once more in the write transaction, since
  // permissions and pools may change in between.
  if ((st = t.check(acc_check_chpool(vobh, element, old_pool, pool), __LINE__)) != 0) return st;
  const bool moves = kind == kElemChangeWPoolSource && mtype == kElemChangeWMtypeFileElem;
  Snapshots snaps;
  std::vector<std::string> made;
  int use_qlfs = 0;
  std::string mgr;
  char old_dir[kElemChangeWPnameSize] = "", new_dir[kElemChangeWPnameSize] = "";
  if (moves) {
    if ((st = t.check(map_use_qlfs(vobh, &use_qlfs), __LINE__)) != 0) return st;
    // Moving containers can be costly, so the caller must have agreed to it. Changes that move
    // nothing do not ask for this.
    if (!move_data) return elem_change_w_refuse(t, kMsgNeedMove, __LINE__);
    if ((st = elem_change_w_snapshot(t, element, kElemChangeWMaskFirst, &snaps.first)) != 0)
      return st;
    // The form of the two directory paths must suit whoever opens them: the copy service when it
    // is in use, else this host.
    const int rel = use_qlfs ? 1 : 0;
    if ((st = t.check(pool_get_pname(vobh, old_pool, rel, sizeof old_dir, old_dir), __LINE__)))
      return st;
    if ((st = t.check(pool_get_pname(vobh, pool, rel, sizeof new_dir, new_dir), __LINE__)))
      return st;
    bool has = false;
    if ((st = t.check(mgr_name(vobh, snaps.first->eltype, &mgr, &has), __LINE__)) != 0)
      return st;
  }
  // Ends the read transaction because the pool's server is called next, and that has to happen
  // with none held.
  if ((st = t.end(__LINE__)) != 0) return st;
  // From here on a failure removes the copies made in the new pool.
  auto fail = [&](tbs_status_t status, int line) {
    (void)t.failed(status, line);
    remove_made(vobh, pool, made);
    return status;
  };
  if (moves) {
    // Source and target are the same VOB here, so one handle serves for both, and the copies
    // belong to the element's own oid.
    st = copy_containers(vobh, vobh, use_qlfs != 0, *snaps.first, snaps.first->oid, old_dir,
                         pool, new_dir, mgr.c_str(), &made);
    if (st != 0) return fail(st, __LINE__);
  }
  if ((st = t.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return fail(st, __LINE__);
  if ((st = t.check(acc_check_chpool(vobh, element, old_pool, pool), __LINE__)) != 0)
    return fail(st, __LINE__);
  // Just the moving case has copies that could be out of date, so the other cases need no second
  // snapshot.
  if (moves && (st = unchanged(t, element, &snaps)) != 0) return fail(st, __LINE__);
  // One of the three arguments carries the new pool and the others are 0, meaning no change. For a
  // cleartext pool the arguments are 0, pool, 0.
  st = t.check(elem_set_pools(vobh, element, kind == kElemChangeWPoolSource ? pool : 0,
                              kind == kElemChangeWPoolCleartext ? pool : 0,
                              kind == kElemChangeWPoolDerived ? pool : 0),
               __LINE__);
  if (st != 0) return fail(st, __LINE__);
  if (moves) {
    for (uint32_t i = 0; i < snaps.first->cont_count; ++i) {
      // The rows keep their ids and get the name of the copy at the same index. Versions refer to
      // the rows, so they follow the move by themselves.
      st = t.check_db(db_container_set_pname(t.dbh(), uint32_t(snaps.first->conts[i]->dbid),
                                             made[i].c_str()),
                      __LINE__);
      if (st != 0) return fail(st, __LINE__);
    }
  }
  // Shown in the event text when the element had no pool of this kind before.
  char old_name[kElemChangeWNameSize] = "?";
  if (old_pool != 0 &&
      (st = t.check(map_obj_get_name(vobh, old_pool, sizeof old_name, old_name), __LINE__)))
    return fail(st, __LINE__);
  // Room for the pool kind and two names of up to 255 characters, plus the fixed words of the
  // message.
  char comment[3 * kElemChangeWNameSize + 64] = "";
  (void)imsg_snprintf(comment, sizeof comment, elem_change_w_elem_table(), kMsgChangedPool,
                      utl_poolkind_to_str(vob_poolkind_t(kind)), old_name, new_name);
  tbs_dbid_t ev = 0;
  st = t.check(obj_add_event_com(vobh, element, kElemChangeWEvModifyMd, kElemChangeWOpChpool, pool,
                                 event, comment, kElemChangeWCommentMerge, &ev),
               __LINE__);
  if (st != 0) return fail(st, __LINE__);
  // Until this succeeds the old containers are the valid ones and the copies are what a failure
  // removes. Afterwards it is the other way round, and the old files may go.
  if ((st = t.end(__LINE__)) != 0) return fail(st, __LINE__);
  // The old containers stay in the pool they were made in: the element's source pool is the
  // new one by now.
  if (moves)
    for (uint32_t i = 0; i < snaps.first->cont_count; ++i)
      (void)pool_delete_container(vobh, old_pool, snaps.first->conts[i]->pname);
  return 0;
}

// Changes the element type and whatever depends on it. A different type manager means that the
// versions are stored again through the new one; a switch between text and other types means new
// line counts; otherwise the type is changed in the database and nothing more. A log entry
// replaces the element, type and event arguments.
tbs_status_t elem_change_type(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t eltype,
                              int mgr_change, const vob_event_info_t *event,
                              const vob_oplog_ent_t *entry) {
  static constexpr const char kName[] = "elem_change_type";
  vob::trace_called(kElemC.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kElemC.module)) return TBS_ST_ERROR;
  if (const tbs_status_t st = in_trans(vobh, kName, __LINE__)) return st;
  Frame f(vobh, kElemC.subsystem, kName, kElemC.module);
  tbs_status_t st = 0;
  if (entry != nullptr) {
    // Reads and checks the entry in a short write transaction of its own. It is ended before the
    // files are made, so start_write repeats the sequence check later.
    if ((st = f.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return st;
    if ((st = f.replay(entry, kElemChangeWChtypeKinds, 1, __LINE__)) != 0) return st;
    const vob_oplog_chtype_elem_t &p = f.payload().u.chtype_elem;
    if ((st = f.dbid_of(p.elem_oid, &element, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.eltype_oid, &eltype, __LINE__)) != 0) return st;
    event = f.event();
    // A replay has nobody to ask for consent, and the change was already agreed to where it was
    // first made.
    mgr_change = 1;
    if ((st = f.end(__LINE__)) != 0) return st;
  }
  vob_mtype_t mtype = 0;
  if ((st = element_kind(vobh, kName, element, &mtype)) != 0) return f.failed(st, __LINE__);
  TypeChange c;
  c.v = vobh;
  c.element = element;
  c.new_type = eltype;
  // Compared with the new type below to tell a real change from one that has been made already.
  if ((st = f.check(map_obj_get_type(vobh, element, &c.old_type), __LINE__)) != 0) return st;
  Snapshots snaps;
  std::string comment;
  // The write transaction, with the replay's sequence rule again.
  auto start_write = [&]() -> tbs_status_t {
    tbs_status_t s = f.start(MAP_DB_INTENT_WRITE, __LINE__);
    // Between the two transactions another entry could have been applied, in which case this one
    // must not be recorded out of order.
    if (s == 0 && entry != nullptr) s = f.recheck_sequence(__LINE__);
    return s;
  };
  auto fail = [&](tbs_status_t status, int line) {
    (void)f.failed(status, line);
    // No snapshot means that no version was processed and the lists are empty, so the pool id 0 is
    // not used for a deletion.
    remove_made(vobh, snaps.first != nullptr ? snaps.first->source_pool : 0, c.obsolete);
    if (snaps.first != nullptr)
      for (const NewCont &n : c.conts)
        (void)pool_delete_container(vobh, snaps.first->source_pool, n.pname.c_str());
    c.drop_local();
    return status;
  };
  // False when a replay finds the type already set. The type and containers are then left alone,
  // while the event and the log record are still written.
  bool records = true;
  if (c.old_type == eltype) {
    // The same situation is an error for a local request.
    if (entry == nullptr) return elem_change_w_refuse(f, kElemChangeWMsgSameType, __LINE__);
    records = false;
  } else {
    vob_wkobj_t wk = 0;
    int32_t level = 0;
    // The binary delta type is recognised by its well-known number, not by its name, and it needs
    // a minimum feature level. Other types skip the level check.
    if ((st = f.check(obj_find_wkobj(vobh, eltype, &wk), __LINE__)) != 0) return st;
    if (wk == kElemChangeWWkBinaryDelta) {
      if ((st = f.check(map_get_feature_level(vobh, &level), __LINE__)) != 0) return st;
      if (level < kElemChangeWLevelBinaryDelta) {
        imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kElemChangeWVobLevelTooLow,
                   "create binary delta element", int(kElemChangeWLevelBinaryDelta));
        return f.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
      }
    }
    vob_mtype_t for_mtype = 0;
    if ((st = f.check(eltype_get_elem_mtype(vobh, eltype, &for_mtype), __LINE__)) != 0)
      return st;
    char new_name[kElemChangeWNameSize] = "", old_name[kElemChangeWNameSize] = "";
    if ((st = f.check(map_obj_get_name(vobh, eltype, sizeof new_name, new_name), __LINE__)))
      return st;
    // A type made for directories cannot be given to a file element, or the reverse.
    if (for_mtype != mtype) {
      // The texts of meta-types share one buffer.
      const std::string is = utl_mtype_to_str(mtype), is_for = utl_mtype_to_str(for_mtype);
      return elem_change_w_refuse(f, kMsgTypeIsFor, __LINE__, is.c_str(), new_name, is_for.c_str());
    }
    std::string old_mgr, new_mgr;
    bool old_has = false, new_has = false;
    if ((st = f.check(mgr_name(vobh, c.old_type, &old_mgr, &old_has), __LINE__)) != 0) return st;
    if ((st = f.check(mgr_name(vobh, eltype, &new_mgr, &new_has), __LINE__)) != 0) return st;
    // The change is defined between two types that both have a manager or both lack one. A mixed
    // pair gives no way to convert the data and is an internal error.
    if (old_has != new_has) return f.failed(elem_change_w_unexpected(__LINE__), __LINE__);
    // Compares the manager names, so two types served by the same manager need no new containers.
    c.mgr = old_has && new_has && old_mgr != new_mgr;
    int old_lfs = 0;
    if ((st = f.check(vob_ob_eltype_supports_lfs(vobh, c.old_type, &old_lfs), __LINE__)) != 0)
      return st;
    // The versions are examined only if the old type allows large ones and the new type has a
    // manager that may not. The change is refused if that manager lacks support and such a version
    // really exists.
    if (old_lfs && new_has) {
      int new_lfs = 0;
      if ((st = f.check(tbs_mgr_supports_large_versions(new_mgr.c_str(), &new_lfs), __LINE__)))
        return st;
      int large = 0;
      if (!new_lfs &&
          (st = f.check(elem_has_large_versions(vobh, element, &large), __LINE__)) != 0)
        return st;
      if (!new_lfs && large) return elem_change_w_refuse(f, kMsgLargeVersions, __LINE__);
    }
    // In a VOB that does not keep line counts, `lines` and `count` stay false and the stored
    // fields are left as they are.
    if (map_is_pc_line_count(vobh)) {
      tbs_dbid_t text_file = 0;
      bool old_text = false, new_text = false;
      if ((st = f.check(map_get_wk_obj(vobh, kElemChangeWWkTextFile, &text_file), __LINE__)) != 0)
        return st;
      if ((st = f.check(is_text(vobh, c.old_type, text_file, &old_text), __LINE__)) != 0)
        return st;
      if ((st = f.check(is_text(vobh, eltype, text_file, &new_text), __LINE__)) != 0) return st;
      // A count changes only when one type is text and the other is not. Text to text keeps the
      // recorded numbers, as the content does not change.
      c.lines = old_text != new_text;
      c.count = new_text;
    }
    if ((st = f.check(acc_check_chtype(vobh, element, eltype, c.mgr ? 1 : 0), __LINE__)) != 0)
      return st;
    // Storing all versions again is a heavy operation, so a local caller must ask for it
    // explicitly.
    if (c.mgr && !mgr_change) return elem_change_w_refuse(f, kMsgNeedMgrChange, __LINE__);
    if (entry == nullptr) {
      if ((st = f.check(map_obj_get_name(vobh, c.old_type, sizeof old_name, old_name), __LINE__)))
        return st;
      char text[3 * kElemChangeWNameSize + 64] = "";
      (void)imsg_snprintf(text, sizeof text, elem_change_w_elem_table(), kElemChangeWMsgChangedType,
                          old_name, new_name);
      // Set for local changes; a replayed event goes in with an empty text here.
      comment = text;
    }
    if (c.mgr || c.lines) {
      if ((st = f.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
      // Taken with mask 0, the fullest form, because the store needs the branch oids that the
      // other operations leave out.
      if ((st = elem_change_w_snapshot(f, element, 0, &snaps.first)) != 0) return st;
      int old_wc = 0, new_wc = 0;
      if ((st = f.check(tsop_uses_wc_mgr(vobh, c.old_type, &old_wc), __LINE__)) != 0) return st;
      if ((st = f.check(tsop_uses_wc_mgr(vobh, eltype, &new_wc), __LINE__)) != 0) return st;
      if ((st = f.end(__LINE__)) != 0) return st;
      // A warning and no refusal: the new manager keeps whole copies where the old one did not, so
      // the element may take more room.
      if (c.mgr && new_wc && !old_wc)
        imsg_print(IMSG_KIND_WARNING, elem_change_w_elem_table(), kMsgWholeCopy);
      // Must come before the loop, since work_version stores the addresses of these elements in
      // the snapshot.
      c.work.assign(snaps.first->ver_count, ElemChangeWWork{});
      // Going from text to another type with the same manager needs no look at the data, because
      // the counts are set to 0 in the write transaction.
      if (c.mgr || c.count) {
        int use_qlfs = 0;
        if ((st = f.check(map_use_qlfs(vobh, &use_qlfs), __LINE__)) != 0) return st;
        // Goes through the versions in snapshot order, one store after the other, as each store
        // may build on a container made by an earlier one. The first failure removes what has been
        // made so far.
        for (uint32_t i = 0; i < snaps.first->ver_count; ++i)
          if ((st = work_version(f, c, *snaps.first, use_qlfs != 0, i)) != 0)
            return fail(st, __LINE__);
      }
    }
  }
  if ((st = start_write()) != 0) return fail(st, __LINE__);
  if (records) {
    if ((st = f.check(acc_check_chtype(vobh, element, eltype, c.mgr ? 1 : 0), __LINE__)) != 0)
      return fail(st, __LINE__);
    // Guards against versions added or containers changed while the new ones were being made. A
    // change of line counts alone is not compared.
    if (c.mgr && (st = unchanged(f, element, &snaps)) != 0) return fail(st, __LINE__);
    st = f.check_db(db_obj_set_type(f.dbh(), uint32_t(element), uint32_t(eltype)), __LINE__);
    if (st != 0) return fail(st, __LINE__);
    if (c.lines) {
      for (uint32_t i = 0; i < snaps.first->ver_count; ++i) {
        const elem_info_ver_t &ve = *snaps.first->vers[i];
        tbs_fstat_db_t fs{};
        st = f.check_db(db_obj_get_fstat_db(f.dbh(), uint32_t(ve.dbid), &fs), __LINE__);
        if (st != 0) return fail(st, __LINE__);
        const ElemChangeWWork *w = static_cast<const ElemChangeWWork *>(ve.user);
        // Three cases: 0 if the new type is not counted, the prepared number if the version was
        // processed, and 1, the stored form of no lines, for one that was skipped for want of
        // data.
        const uint64_t words = !c.count ? 0 : w != nullptr ? w->lines : 1;
        // The 64-bit number is split over two fields of the version's status: 11 gives mode 11 and
        // link count 0, and 4294967301 gives mode 5 and link count 1.
        fs.mode = tbs_fmode_t(uint32_t(words));
        fs.nlink = uint32_t(words >> 32);
        st = f.check_db(db_obj_set_fstat_db(f.dbh(), uint32_t(ve.dbid), &fs), __LINE__);
        if (st != 0) return fail(st, __LINE__);
      }
    }
    // The type was set directly in the database, so cached object types must be dropped or later
    // lookups could still answer with the old one.
    if ((st = f.check(map_objtype_cache_action(vobh, VOB_CACHE_CLEAR), __LINE__)) != 0)
      return fail(st, __LINE__);
    if (c.mgr) {
      // The rows are created after all stores are finished, when the names are final. A container
      // that was replaced several times gets one row with its last name.
      for (NewCont &n : c.conts) {
        db_dbid_t made = 0;
        st = f.check_db(db_container_create(f.dbh(), n.pname.c_str(), &made), __LINE__);
        if (st != 0) return fail(st, __LINE__);
        n.dbid = made;
      }
      for (uint32_t i = 0; i < snaps.first->ver_count; ++i) {
        const elem_info_ver_t &ve = *snaps.first->vers[i];
        const ElemChangeWWork *w = static_cast<const ElemChangeWWork *>(ve.user);
        // Versions skipped for want of data have no work attached, and their container is left as
        // recorded.
        if (w == nullptr) continue;
        // A version the new manager answered "no new container" for has nothing to record.
        if (w->cont == nullptr) return fail(elem_change_w_unexpected(__LINE__), __LINE__);
        // Versions that share a list entry receive the same row id, which reproduces the sharing
        // the new manager chose.
        st = f.check_db(db_ver_set_container(f.dbh(), uint32_t(ve.dbid), uint32_t(w->cont->dbid)),
                        __LINE__);
        if (st != 0) return fail(st, __LINE__);
      }
    }
  }
  tbs_dbid_t ev = 0;
  st = f.check(obj_add_event_com(vobh, element, kElemChangeWEvModifyMd, kElemChangeWOpChtype,
                                 eltype, event, comment.c_str(), kElemChangeWCommentMerge, &ev),
               __LINE__);
  if (st != 0) return fail(st, __LINE__);
  // No log flag: a replicated VOB always logs the change.
  vob_oplog_data_t payload{};
  // The record holds just the two oids, because database ids have no meaning in another replica.
  // The replay branch at the top turns them back into ids.
  payload.op = kLogChtypeElem;
  if ((st = f.oid_of(element, &payload.u.chtype_elem.elem_oid, __LINE__)) != 0)
    return fail(st, __LINE__);
  if ((st = f.oid_of(eltype, &payload.u.chtype_elem.eltype_oid, __LINE__)) != 0)
    return fail(st, __LINE__);
  if ((st = f.log(&payload, ev, __LINE__)) != 0) return fail(st, __LINE__);
  // The turning point: up to here a failure removes the new files, and from here the old ones are
  // superseded.
  if ((st = f.end(__LINE__)) != 0) return fail(st, __LINE__);
  if (c.mgr) {
    // Deletes the containers of the first snapshot, but only if the manager changed; a change of
    // line counts leaves them in use.
    for (uint32_t i = 0; i < snaps.first->cont_count; ++i)
      (void)pool_delete_container(vobh, snaps.first->source_pool, snaps.first->conts[i]->pname);
    remove_made(vobh, snaps.first->source_pool, c.obsolete);
  }
  return 0;
}

// Gives the versions of `target` the data of the versions of `source` with the same oids, possibly
// in another VOB. The source's containers are copied into the target's source pool, the target's
// versions are pointed to the copies, and the target's containers that are no longer used are
// removed.
tbs_status_t elem_change_ver_data(vobh_t vobh, tbs_dbid_t source, vobh_t target_vobh,
                                  tbs_dbid_t target) {
  static constexpr const char kName[] = "elem_change_ver_data";
  vob::trace_called(kElemC.subsystem, kName);
  if (!VOB_CHECK_HANDLE(vobh, kElemC.module)) return TBS_ST_ERROR;
  if (!VOB_CHECK_HANDLE(target_vobh, kElemC.module)) return TBS_ST_ERROR;
  if (const tbs_status_t st = in_trans(vobh, kName, __LINE__)) return st;
  // Every version's containers are rewritten with no access check of the element's own: only
  // a privileged caller of the target VOB may do that.
  tbs_status_t st = map_is_privileged(target_vobh, 0);
  if (st != 0) return st;
  vob_mtype_t mtype = 0;
  // Both elements are checked through their own handles. The kind returned is not needed further.
  if ((st = element_kind(vobh, kName, source, &mtype)) != 0) return st;
  if ((st = element_kind(target_vobh, kName, target, &mtype)) != 0) return st;
  const bool same = target_vobh == vobh;
  vob::logw::Trans s(vobh, kElemC.subsystem, kName, kElemC.module);
  vob::logw::Trans h(target_vobh, kElemC.subsystem, kName, kElemC.module);
  // With one VOB for both, the target's steps must run in the source's transaction object, because
  // a second one would work on the same handle. With two VOBs each handle has its own.
  vob::logw::Trans &ht = same ? s : h;
  Snapshots src, dst;
  char src_dir[kElemChangeWPnameSize] = "", dst_dir[kElemChangeWPnameSize] = "";
  std::string mgr;
  tbs_dbid_t dst_pool = 0;
  if ((st = s.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
  if ((st = elem_change_w_snapshot(s, source, kElemChangeWMaskFirst, &src.first)) != 0) return st;
  // The path is asked for in its local form, matching the copy below, which works on this host
  // without the copy service.
  if ((st = s.check(pool_get_pname(vobh, src.first->source_pool, 0, sizeof src_dir, src_dir),
                    __LINE__)) != 0)
    return st;
  bool has = false;
  if ((st = s.check(mgr_name(vobh, src.first->eltype, &mgr, &has), __LINE__)) != 0) return st;
  // In one VOB the read transaction simply goes on through the target's lookups and is ended
  // further down. With two VOBs the source's is ended before the target's begins.
  if (!same) {
    if ((st = s.end(__LINE__)) != 0) return st;
    if ((st = h.start(MAP_DB_INTENT_READ, __LINE__)) != 0) return st;
  }
  if ((st = ht.check(elem_get_pool(target_vobh, target, kElemChangeWPoolSource, &dst_pool),
                     __LINE__)) != 0)
    return st;
  if ((st = ht.check(pool_get_pname(target_vobh, dst_pool, 0, sizeof dst_dir, dst_dir),
                     __LINE__)) != 0)
    return st;
  // Shows which containers the target uses now; it is needed to map oids to versions and to find
  // the files left over at the end.
  if ((st = elem_change_w_snapshot(ht, target, kElemChangeWMaskFirst, &dst.first)) != 0) return st;
  if ((st = ht.end(__LINE__)) != 0) return st;
  std::vector<std::string> made;
  // Cleans up in the target VOB, as that is where the copies are made; the source is only read.
  auto fail = [&](tbs_status_t status, int line) {
    (void)ht.failed(status, line);
    remove_made(target_vobh, dst_pool, made);
    return status;
  };
  // The copies are made under the source element's oid and type manager name, and their names come
  // back in the order of the source's containers.
  st = copy_containers(vobh, target_vobh, false, *src.first, src.first->oid, src_dir, dst_pool,
                       dst_dir, mgr.c_str(), &made);
  if (st != 0) return fail(st, __LINE__);
  if ((st = ht.start(MAP_DB_INTENT_WRITE, __LINE__)) != 0) return fail(st, __LINE__);
  // The target containers still named once the copies are recorded stay.
  std::vector<bool> still_named(dst.first->cont_count, false);
  // One flag for each target version, set when it is given a copied container. What stays false
  // afterwards still depends on an old one.
  std::vector<bool> repointed(dst.first->ver_count, false);
  for (uint32_t i = 0; i < src.first->cont_count; ++i) {
    const elem_info_cont_t &c = *src.first->conts[i];
    db_dbid_t cont = 0;
    // Unlike a pool change, this makes new rows: the target's old rows may still be needed by
    // versions that the source does not have.
    st = ht.check_db(db_container_create(ht.dbh(), made[i].c_str(), &cont), __LINE__);
    if (st != 0) return fail(st, __LINE__);
    for (uint32_t k = 0; k < c.ver_count; ++k) {
      tbs_dbid_t ver = 0;
      st = map_obj_oid_to_dbid(target_vobh, &c.vers[k]->oid, &ver);
      // An oid that resolves to 0 is treated as unknown. A source version that the target lacks
      // thus fails the whole operation, and the copies are removed.
      if (st == 0 && ver == 0) st = TBS_ST_NOT_FOUND;
      // The oid must name a version of the target element: in one VOB another element's
      // versions (the source's own) answer too, and must not be repointed.
      elem_info_ver_t *tv = nullptr;
      if (st == 0 && elem_info_get_ver(dst.first, ver, &tv) != 0) st = TBS_ST_NOT_FOUND;
      if ((st = ht.check(st, __LINE__)) != 0) return fail(st, __LINE__);
      st = ht.check_db(db_ver_set_container(ht.dbh(), uint32_t(ver), uint32_t(cont)), __LINE__);
      if (st != 0) return fail(st, __LINE__);
      // Finds the version's index by comparing pointers, which works because the lookup returns an
      // entry of this same snapshot.
      for (uint32_t j = 0; j < dst.first->ver_count; ++j)
        if (dst.first->vers[j] == tv) repointed[j] = true;
    }
  }
  for (uint32_t j = 0; j < dst.first->ver_count; ++j) {
    const elem_info_ver_t &tv = *dst.first->vers[j];
    // Looks for versions that were not repointed and have a container. If versions 1 and 2 shared
    // a container and just version 1 was repointed, the file has to stay for version 2.
    if (repointed[j] || tv.cont == nullptr) continue;
    for (uint32_t k = 0; k < dst.first->cont_count; ++k)
      if (dst.first->conts[k] == tv.cont) still_named[k] = true;
  }
  if ((st = ht.end(__LINE__)) != 0) return fail(st, __LINE__);
  // Runs after the commit, so a failure before it leaves the old files in place. A file that
  // cannot be removed does not change the result, as the database no longer needs it for this
  // element.
  for (uint32_t k = 0; k < dst.first->cont_count; ++k) {
    if (still_named[k]) continue;
    std::string path;
    if (elem_change_w_join(dst_dir, dst.first->conts[k]->pname, &path) == 0)
      (void)fileutl_rm(path.c_str(), kRemoveFlags);
  }
  return 0;
}

}  // extern "C"
