// Storage-pool writes: the parameter check, a pool's directory (in the storage or through a
// link), creation, parameter changes, deletion, renaming, the predefined pools and the
// directory alone.  Pools are per replica, so nothing here is logged.
#include "vob/object/pool_w.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ks/credutl.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "map_stg_parse.h"
#include "nt/unixemu.h"
#include "obj_priv.h"
#include "tbs/tbs_fstat.h"
#include "vob/access/acc.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_stg.h"
#include "vob/session/pool.h"
#include "vob/session/pool_maint.h"
#include "vob/session/utl_name.h"
#include "vob/session/utl_obj.h"
#include "vob/session/vobsvr.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;

constexpr Facility kPoolWPool{"vob/pool", "pool_w"};

constexpr vob_mtype_t kPoolWMtypePool = 12;
constexpr int32_t kPoolWOpMkpool = 28;
constexpr int32_t kPoolWOpModpool = 36;
constexpr int32_t kPoolWOpRmpool = 40;
constexpr vob_evkind_t kPoolWEvDestroySub = 2;
constexpr vob_evkind_t kPoolWEvModify = 6;
constexpr int kPoolWCommentPrepend = 2;
constexpr int32_t kPoolWDefaultAge = 96;
constexpr int kDirMode = 0755;
constexpr int kRemoveOnCreate = 18;
constexpr int kRemoveOnDelete = 27;
constexpr vob_cache_actn_t kPoolWCacheEmpty = vob_cache_actn_t(3);
constexpr vob_wkobj_t kPoolWWkVob = 1;
constexpr int32_t kPoolWAclLevel = 8;
constexpr size_t kPoolWPname = POOL_W_PNAME_SIZE;
constexpr size_t kRelPname = 256;
constexpr size_t kPoolWTextSize = 1024;

// Indexes of the pool table.
enum {
  kInvalidSize = 1,
  kReclaimTooLarge = 2,
  kDefaultSource = 3,
  kDefaultDerived = 4,
  kDefaultCleartext = 5,
  kPoolWChanged = 6,
  kSourceFixed = 7,
  kRemoveLock = 10,
  kPoolWDestroyed = 11,
  kMustUnlock = 13,
  kLinkNotAbsolute = 14,
  kLinkNotGlobal = 15,
  kNoRefresh = 20,
  kLockRefused = 26,
};
// Indexes of the common table.
enum {
  kPoolWCommonRemove = 23,
  kPoolWCommonAccess = 25,
  kPoolWCommonCreateDir = 26,
  kPoolWCommonOpFailed = 46,
  kPoolWCommonRename = 49,
};
// Indexes of the general table.
enum {
  kPoolWVobTransInProgress = 16,
  kVobNoFsAcls = 120,
};

const imsg_msg_table_t *pool_w_pool_table() { return _pool_vob_msg_table_adr(); }
const imsg_msg_table_t *pool_w_common_table() { return _tbs_cmsg_tbs_msg_table_adr(); }

const char *errno_text(int e) { return tbs_strerror(tbs_errno2status(e)); }

// Argument faults of this module are 1001, not the object layer's usual 1072.
tbs_status_t pool_w_invalid(const char *routine, int line) {
  return vob::objr::invalid(kPoolWPool, routine, line, TBS_ST_ERROR);
}

tbs_status_t pool_w_refuse_in_trans(vobh_t v, const char *routine, int line) {
  if (map_db_trans_in_progress(v) == 0) return 0;
  tbs_log_int_error(kPoolWPool.subsystem, vob::vob_table(), kPoolWVobTransInProgress,
                    kPoolWPool.module, line, nullptr, routine);
  return TBS_ST_ERROR;
}

tbs_status_t user_error(int index) {
  imsg_print(IMSG_KIND_ERROR, pool_w_pool_table(), index);
  return TBS_ST_ERROR;
}

void pool_w_copy_out(char *out, const char *text) {
  if (out != nullptr) snprintf(out, kPoolWPname, "%s", text);
}

// A copy of the caller's event record with its comment replaced.
vob_event_info_t pool_w_with_comment(const vob_event_info_t &event, const char *comment) {
  vob_event_info_t copy = event;
  copy.comment = const_cast<char *>(comment);
  return copy;
}

std::string pool_w_table_text(int index) {
  char buf[kPoolWTextSize] = "";
  (void)imsg_snprintf(buf, sizeof buf, pool_w_pool_table(), index);
  return buf;
}

// What pool_make_pool_dir made, for the undo of a failed or interrupted creation.
struct Made {
  int stg = 0;
  int target = 0;
  char pool_pname[kPoolWPname] = "";
  char target_pname[kPoolWPname] = "";
};

void undo_made(vobh_t v, const Made &m) {
  if (m.stg) (void)ob_stg_rmdir(v, m.pool_pname);
  if (m.target) {
    if (const int e = server_remove_tree(m.target_pname, kRemoveOnCreate); e != 0)
      imsg_print(IMSG_KIND_WARNING, pool_w_common_table(), kPoolWCommonRemove, m.target_pname,
                 errno_text(e));
  }
}

tbs_status_t caller_sids(credutl_sid_credentials_t *me) {
  if (credutl_get_sid_credentials(me) == 0) return 0;
  const int e = errno;
  imsg_print(IMSG_KIND_ERROR, pool_w_common_table(), kPoolWCommonOpFailed,
             "credutl_get_sid_credentials", errno_text(e));
  return TBS_ST_ERROR;
}

// The caller's identity as a new pool object's file status.
tbs_status_t caller_fstat(tbs_fstat_db_t *fstat) {
  credutl_sid_credentials_t me{};
  if (tbs_status_t st = caller_sids(&me); st != 0) return st;
  memset(fstat, 0, sizeof *fstat);
  fstat->usid = me.usid;
  fstat->gsid = me.gsid;
  return 0;
}

// The warning of a pool whose file system cannot take ACLs.  The creation has committed by
// now, so nothing here fails it: a vob server that cannot be asked is reported the same way.
void check_fs_acls(vobh_t v, tbs_dbid_t pool) {
  vobsvr_handle_t *h = nullptr;
  if (map_get_vobsvrh(v, &h) != 0 || h == nullptr) return;
  char pname[kRelPname];
  if (pool_get_pname(v, pool, 0, sizeof pname, pname) != 0) return;
  int32_t answer = 0;
  const tbs_status_t st = vobsvr_check_fs_acls(h, pname, nullptr, &answer);
  const tbs_status_t problem = st != 0 ? st : answer;
  if (problem != 0)
    imsg_print(IMSG_KIND_WARNING, vob::vob_table(), kVobNoFsAcls, pname, tbs_strerror(problem));
}

// The database part of a creation: the object, its file status and its record.
tbs_status_t create_record(vobh_t v, const char *name, vob_poolkind_t kind, int32_t max_size,
                           int32_t reclaim_size, int32_t age, const char *alert_cmd,
                           const vob_event_info_t *event, tbs_dbid_t *pool, int32_t *level) {
  static const char kName[] = "pool_create";
  Read w(v, kName, kPoolWPool);
  tbs_status_t st = w.check(w.start_write(), __LINE__);
  if (st != 0) return st;
  vob_event_info_t ev{};
  if (event != nullptr) {
    ev = *event;
    ev.op = kPoolWOpMkpool;
  }
  tbs_dbid_t dbid = 0;
  st = w.check(
      obj_create(v, name, kPoolWMtypePool, 0, 0, event != nullptr ? &ev : nullptr, &dbid, nullptr),
      __LINE__);
  if (st != 0) return st;
  tbs_fstat_db_t fstat{};
  if ((st = w.check(caller_fstat(&fstat), __LINE__)) != 0) return st;
  if ((st = w.check(obj_set_fstat_db(v, dbid, &fstat), __LINE__)) != 0) return st;
  vob_pool_info_t info{};
  st = pool_setup_params(&info, kind, max_size, reclaim_size, age, alert_cmd);
  if ((st = w.check(st, __LINE__)) != 0) return st;
  if ((st = w.check_db(db_pool_set_info(w.dbh(), dbid, &info), __LINE__)) != 0) return st;
  if ((st = w.check(map_get_feature_level(v, level), __LINE__)) != 0) return st;
  if ((st = w.finish(__LINE__)) != 0) return st;
  *pool = dbid;
  return 0;
}

// The steps of a creation after the transaction check; `made` is what to undo.
tbs_status_t create_pool(vobh_t v, const char *name, vob_poolkind_t kind, const char *linktext,
                         const char *extra_dir, int32_t max_size, int32_t reclaim_size,
                         int32_t age, const char *alert_cmd, const vob_event_info_t *event,
                         tbs_dbid_t *pool, Made *made) {
  tbs_status_t st = acc_check_simple_create(kPoolWOpMkpool, v, 0);
  if (st == 0) st = utl_check_obj_name(v, kPoolWMtypePool, name, 0, 0, 0, 0, nullptr);
  if (st != 0) return st;
  st = pool_make_pool_dir(v, name, kind, linktext, extra_dir, &made->stg, made->pool_pname,
                          &made->target, made->target_pname);
  if (st != 0) return st;
  tbs_dbid_t dbid = 0;
  int32_t level = 0;
  st = create_record(v, name, kind, max_size, reclaim_size, age, alert_cmd, event, &dbid,
                     &level);
  if (st != 0) return st;
  // From here the pool exists in the database: its directory stays whatever follows.
  *made = Made{};
  *pool = dbid;
  if (pool_refresh_id_info(v, dbid, 1, 1) != 0)
    imsg_print(IMSG_KIND_WARNING, pool_w_pool_table(), kNoRefresh);
  if (level >= kPoolWAclLevel) check_fs_acls(v, dbid);
  return 0;
}

// The status of a pathname: 0, 1 when it does not exist, or the error after its message.
tbs_status_t pool_w_probe(const char *path, bool *missing) {
  tbs_fstat_db_t fs{};
  int e = 0;
  *missing = false;
  if (tbs_get_fstat_db(path, 0, &fs, &e) == 0) return 0;
  if (e == ENOENT) {
    *missing = true;
    return 0;
  }
  imsg_print(IMSG_KIND_ERROR, pool_w_common_table(), kPoolWCommonAccess, path, errno_text(e));
  return TBS_ST_ERROR;
}

// Deletion after the pool was locked for it: the directories, then the object and the event on
// the VOB object, each database step in a transaction of its own.
tbs_status_t delete_locked(vobh_t v, tbs_dbid_t pool, const vob_event_info_t *event,
                           const char *entry, bool entry_missing, const char *target) {
  static const char kName[] = "pool_delete";
  if (target != nullptr) {
    if (unix_nt_access(target, 0) != 0) {
      const int e = errno;
      imsg_print(IMSG_KIND_WARNING, pool_w_common_table(), kPoolWCommonAccess, target,
                 errno_text(e));
    } else if (const int e = server_remove_tree(target, kRemoveOnDelete); e != 0) {
      imsg_print(IMSG_KIND_ERROR, pool_w_common_table(), kPoolWCommonRemove, target, errno_text(e));
      return TBS_ST_ERROR;
    }
  }
  tbs_status_t st = 0;
  if (!entry_missing && (st = ob_stg_rmdir(v, entry)) != 0) return st;
  char name[kPoolWTextSize] = "";
  if ((st = map_obj_get_name(v, pool, sizeof name, name)) != 0) return st;
  {
    Read w(v, kName, kPoolWPool);
    if ((st = w.check(w.start_write(), __LINE__)) != 0) return st;
    if ((st = w.check(obj_delete(v, pool, event), __LINE__)) != 0) return st;
    if ((st = w.finish(__LINE__)) != 0) return st;
  }
  tbs_dbid_t vob_object = 0;
  if ((st = map_get_wk_obj(v, kPoolWWkVob, &vob_object)) != 0) return st;
  char text[kPoolWTextSize] = "";
  (void)imsg_snprintf(text, sizeof text, pool_w_pool_table(), kPoolWDestroyed, name);
  Read w(v, kName, kPoolWPool);
  if ((st = w.check(w.start_write(), __LINE__)) != 0) return st;
  st = obj_add_event_com(v, vob_object, kPoolWEvDestroySub, kPoolWOpRmpool, 0, event, text,
                         kPoolWCommentPrepend, nullptr);
  if ((st = w.check(st, __LINE__)) != 0) return st;
  return w.finish(__LINE__);
}

// The pools of a new VOB.
struct DefaultPool {
  const char *name;
  vob_poolkind_t kind;
  int32_t age;
  vob_wkobj_t wk;
  int comment;
};
constexpr DefaultPool kDefaults[] = {
    {"sdft", vob_poolkind_t(1), 0, 14, kDefaultSource},
    {"ddft", vob_poolkind_t(2), 96, 15, kDefaultDerived},
    {"cdft", vob_poolkind_t(3), 96, 16, kDefaultCleartext},
};

}  // namespace

extern "C" {

tbs_status_t pool_setup_params(vob_pool_info_t *info, vob_poolkind_t kind, int32_t max_size,
                               int32_t reclaim_size, int32_t age, const char *alert_cmd) {
  static const char kName[] = "pool_setup_params";
  vob::trace_called(kPoolWPool.subsystem, kName);
  if (info == nullptr || int32_t(kind) < 1 || int32_t(kind) > 3)
    return pool_w_invalid(kName, __LINE__);
  if (max_size < 0 || reclaim_size < 0 || age < 0) return user_error(kInvalidSize);
  if (reclaim_size > max_size) return user_error(kReclaimTooLarge);
  info->kind = kind;
  info->max_size = max_size;
  info->reclaim_size = reclaim_size;
  info->age = age == 0 ? kPoolWDefaultAge : age;
  info->alert_cmd = const_cast<char *>(alert_cmd);
  return 0;
}

tbs_status_t pool_make_pool_dir(vobh_t v, const char *name, vob_poolkind_t kind,
                                const char *linktext, const char *extra_dir, int *stg_made,
                                char *pool_pname, int *target_made, char *target_pname) {
  static const char kName[] = "pool_make_pool_dir";
  vob::trace_called(kPoolWPool.subsystem, kName);
  if (stg_made != nullptr) *stg_made = 0;
  if (target_made != nullptr) *target_made = 0;
  pool_w_copy_out(pool_pname, "");
  pool_w_copy_out(target_pname, "");
  if (!VOB_CHECK_HANDLE(v, kPoolWPool.module)) return TBS_ST_ERROR;
  // The name becomes one pathname component below the pool-kind directory.
  if (name == nullptr || !vob::plain_pool_name(name) || stg_made == nullptr ||
      pool_pname == nullptr || target_made == nullptr || target_pname == nullptr)
    return pool_w_invalid(kName, __LINE__);
  if (linktext != nullptr) {
    if (!fileutl_is_abspn(linktext)) return user_error(kLinkNotAbsolute);
    char dir[kPoolWPname] = "";
    if (fileutl_strip_leaf(linktext, sizeof dir, dir, kPoolWPname, nullptr) != 0) dir[0] = '\0';
    if (dir[0] == '\0') snprintf(dir, sizeof dir, ".");
    char host[kPoolWPname], local[kPoolWPname], global[kPoolWPname];
    if (fileutl_path_locate(dir, host, sizeof host, local, sizeof local, global,
                            sizeof global) != 0) {
      const int e = errno;
      imsg_print(IMSG_KIND_WARNING, pool_w_common_table(), kPoolWCommonAccess, dir, errno_text(e));
    } else if (strncmp(dir, global, kPoolWPname) != 0) {
      imsg_print(IMSG_KIND_WARNING, pool_w_pool_table(), kLinkNotGlobal);
    }
  }
  const char *kind_dir = nullptr;
  tbs_status_t st = map_get_pool_dir_pname(v, kind, 0, &kind_dir);
  if (st != 0) return st;
  char pname[kPoolWPname];
  const int n = snprintf(pname, sizeof pname, "%s%c%s", kind_dir, '\\', name);
  if (n < 0 || size_t(n) >= sizeof pname) return TBS_ST_ENAMETOOLONG;
  const char *target = nullptr;
  if (linktext != nullptr) {
    if ((st = ob_stg_symlink(v, linktext, pname)) != 0) return st;
    target = linktext;
  } else {
    if ((st = ob_stg_mkdir(v, pname, pname, 0)) != 0) return st;
    target = extra_dir;
  }
  *stg_made = 1;
  pool_w_copy_out(pool_pname, pname);
  if (target == nullptr) {
    pool_w_copy_out(target_pname, pname);
    return 0;
  }
  credutl_sid_credentials_t me{};
  if ((st = caller_sids(&me)) != 0) return st;
  if (const int e = server_create_fsobj(target, &me, kDirMode, 1); e != 0) {
    imsg_print(IMSG_KIND_ERROR, pool_w_common_table(), kPoolWCommonCreateDir, target,
               errno_text(e));
    return TBS_ST_ERROR;
  }
  *target_made = 1;
  pool_w_copy_out(target_pname, target);
  return 0;
}

tbs_status_t pool_create(vobh_t v, const char *name, vob_poolkind_t kind, const char *linktext,
                         const char *extra_dir, int32_t max_size, int32_t reclaim_size,
                         int32_t age, const char *alert_cmd, const vob_event_info_t *event,
                         tbs_dbid_t *pool) {
  static const char kName[] = "pool_create";
  vob::trace_called(kPoolWPool.subsystem, kName);
  if (pool != nullptr) *pool = 0;
  if (!VOB_CHECK_HANDLE(v, kPoolWPool.module)) return TBS_ST_ERROR;
  if (tbs_status_t st = pool_w_refuse_in_trans(v, kName, __LINE__); st != 0) return st;
  if (name == nullptr || name[0] == '\0' || pool == nullptr) return pool_w_invalid(kName, __LINE__);
  Made made;
  tbs_status_t result = 0;
  cl_rec_t rec;
  // A fault passing through takes the directories made so far with it.
  ks::pfm_protect(
      rec, 0,
      [&] {
        result = create_pool(v, name, kind, linktext, extra_dir, max_size, reclaim_size, age,
                             alert_cmd, event, pool, &made);
        if (result != 0) {
          undo_made(v, made);
          made = Made{};
          *pool = 0;
        }
      },
      [&](int) { undo_made(v, made); });
  return result;
}

tbs_status_t pool_update(vobh_t v, tbs_dbid_t pool, int32_t max_size, int32_t reclaim_size,
                         int32_t age, const char *alert_cmd, const vob_event_info_t *event) {
  static const char kName[] = "pool_update";
  vob::trace_called(kPoolWPool.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPoolWPool.module)) return TBS_ST_ERROR;
  if (pool == 0) return pool_w_invalid(kName, __LINE__);
  Read w(v, kName, kPoolWPool);
  tbs_status_t st = w.check(w.start_write(), __LINE__);
  if (st != 0) return st;
  // The meta-type check is a debugging aid, made only while the module is traced.
  if (imsg_trace_wanted(kPoolWPool.subsystem, 1)) {
    int32_t mtype = 0;
    if ((st = w.check(map_obj_get_mtype(v, pool, &mtype), __LINE__)) != 0) return st;
    if (mtype != kPoolWMtypePool)
      return w.failed(vob::objr::not_supported(kPoolWPool, kName, mtype, __LINE__), __LINE__);
  }
  int32_t kind = 0;
  if ((st = w.check(map_pool_get_poolkind(v, pool, &kind), __LINE__)) != 0) return st;
  if (kind == 1) return w.failed(user_error(kSourceFixed), __LINE__);
  if ((st = w.check(acc_check_simple_modify(kPoolWOpModpool, v, pool, 0), __LINE__)) != 0)
    return st;
  vob_pool_info_t info{};
  st = pool_setup_params(&info, vob_poolkind_t(kind), max_size, reclaim_size, age, alert_cmd);
  if ((st = w.check(st, __LINE__)) != 0) return st;
  if ((st = w.check_db(db_pool_set_info(w.dbh(), pool, &info), __LINE__)) != 0) return st;
  st = obj_add_event_com(v, pool, kPoolWEvModify, kPoolWOpModpool, 0, event,
                         pool_w_table_text(kPoolWChanged).c_str(), kPoolWCommentPrepend, nullptr);
  if ((st = w.check(st, __LINE__)) != 0) return st;
  return w.finish(__LINE__);
}

tbs_status_t pool_delete(vobh_t v, tbs_dbid_t pool, const vob_event_info_t *event) {
  static const char kName[] = "pool_delete";
  vob::trace_called(kPoolWPool.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPoolWPool.module)) return TBS_ST_ERROR;
  if (pool == 0 || event == nullptr) return pool_w_invalid(kName, __LINE__);
  if (tbs_status_t st = pool_w_refuse_in_trans(v, kName, __LINE__); st != 0) return st;
  tbs_status_t st = acc_check_simple_modify(kPoolWOpRmpool, v, pool, 0);
  if (st != 0) return st;
  int used = 0;
  if ((st = pool_check_used(v, pool, 0, &used)) != 0) return st;
  // The entry in the storage, and where the pool's data really live (elsewhere under a pool
  // map, when the two differ).
  const char *stg = nullptr;
  if ((st = map_get_stg_pname(v, &stg)) != 0) return st;
  char rel[kRelPname], entry[kPoolWPname], real[kPoolWPname];
  if ((st = pool_get_pname(v, pool, 1, sizeof rel, rel)) != 0) return st;
  if ((st = utl_concat_pname(stg, rel, sizeof entry, entry)) != 0) return st;
  if ((st = pool_get_pname(v, pool, 0, sizeof real, real)) != 0) return st;
  bool real_missing = false, entry_missing = false;
  if ((st = pool_w_probe(real, &real_missing)) != 0) return st;
  const bool has_target = strcmp(entry, real) != 0;
  if (!has_target)
    entry_missing = real_missing;
  else if ((st = pool_w_probe(entry, &entry_missing)) != 0)
    return st;

  // Held on every way out, so that an interrupt waits until database and directory agree.
  vob::Inhibit bracket;
  vob_lock_info_t lock{};
  st = obj_get_lock(v, pool, STG_AREA_HEAP, &lock);
  if (st == 0) {
    (void)ob_free_lock_info(v, &lock);
    imsg_print(IMSG_KIND_ERROR, pool_w_pool_table(), kMustUnlock);
    return TBS_ST_LOCKS_PREVENT;
  }
  if (st != TBS_ST_NOT_FOUND) return st;
  const std::string comment = pool_w_table_text(kRemoveLock);
  const vob_event_info_t lock_event = pool_w_with_comment(*event, comment.c_str());
  if ((st = obj_lock(v, pool, 0, 0, nullptr, 0, &lock_event, 0, nullptr)) != 0) {
    imsg_print(IMSG_KIND_ERROR, pool_w_pool_table(), kLockRefused);
    return st;
  }
  st = delete_locked(v, pool, event, entry, entry_missing, has_target ? real : nullptr);
  if (st != 0) {
    (void)obj_unlock(v, pool, &lock_event, 0, nullptr);
    return st;
  }
  (void)map_name_cache_action(v, kPoolWCacheEmpty);
  return 0;
}

tbs_status_t pool_set_name(vobh_t v, tbs_dbid_t pool, const char *name,
                           const vob_event_info_t *event) {
  static const char kName[] = "pool_set_name";
  vob::trace_called(kPoolWPool.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPoolWPool.module)) return TBS_ST_ERROR;
  if (tbs_status_t st = pool_w_refuse_in_trans(v, kName, __LINE__); st != 0) return st;
  if (pool == 0 || name == nullptr) return pool_w_invalid(kName, __LINE__);
  Read w(v, kName, kPoolWPool);
  tbs_status_t st = w.check(w.start_write(), __LINE__);
  if (st != 0) return st;
  // Held on every way out, so that an interrupt waits until name and directory agree.
  vob::Inhibit bracket;
  char old_name[kPoolWTextSize] = "", old_place[kPoolWPname] = "", new_place[kPoolWPname] = "";
  if ((st = w.check(map_obj_get_name(v, pool, sizeof old_name, old_name), __LINE__)) != 0)
    return st;
  if ((st = w.check(pool_get_pname(v, pool, 0, sizeof old_place, old_place), __LINE__)) != 0)
    return st;
  st = obj_set_name(v, pool, name, 0, event, nullptr, 0, 1, 0, 0, nullptr);
  if ((st = w.check(st, __LINE__)) != 0) return st;
  if ((st = w.check(pool_get_pname(v, pool, 0, sizeof new_place, new_place), __LINE__)) != 0)
    return st;
  if ((st = w.finish(__LINE__)) != 0) return st;
  if (unix_nt_rename(old_place, new_place) != 0) {
    const int e = errno;
    st = tbs_errno2status(e);
    imsg_print(IMSG_KIND_ERROR, pool_w_common_table(), kPoolWCommonRename, old_place, new_place,
               tbs_strerror(st));
    (void)obj_set_name(v, pool, old_name, 0, event, nullptr, 0, 1, 0, 0, nullptr);
    return st;
  }
  return 0;
}

tbs_status_t pool_define_default(vobh_t v, int32_t previous, int32_t level,
                                 const vob_event_info_t *event) {
  static const char kName[] = "pool_define_default";
  vob::trace_called(kPoolWPool.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPoolWPool.module)) return TBS_ST_ERROR;
  if (previous >= 0 || level < 0) return 0;
  if (event == nullptr) return pool_w_invalid(kName, __LINE__);
  tbs_dbid_t made[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    const DefaultPool &d = kDefaults[i];
    const std::string comment = pool_w_table_text(d.comment);
    const vob_event_info_t ev = pool_w_with_comment(*event, comment.c_str());
    const tbs_status_t st =
        pool_create(v, d.name, d.kind, nullptr, nullptr, 0, 0, d.age, nullptr, &ev, &made[i]);
    if (st != 0) return st;
  }
  Read w(v, kName, kPoolWPool);
  tbs_status_t st = w.check(w.start_write(), __LINE__);
  for (size_t i = 0; i < 3 && st == 0; ++i)
    st = w.check(ob_set_wk_obj(v, kDefaults[i].wk, made[i], 0, nullptr), __LINE__);
  return st != 0 ? st : w.finish(__LINE__);
}

tbs_status_t pool_create_pooldir(vobh_t v, const char *name, vob_poolkind_t kind,
                                 const char *linktext) {
  static const char kName[] = "pool_create_pooldir";
  vob::trace_called(kPoolWPool.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kPoolWPool.module)) return TBS_ST_ERROR;
  if (name == nullptr || name[0] == '\0') return pool_w_invalid(kName, __LINE__);
  Made made;
  return pool_make_pool_dir(v, name, kind, linktext, nullptr, &made.stg, made.pool_pname,
                            &made.target, made.target_pname);
}

}  // extern "C"
