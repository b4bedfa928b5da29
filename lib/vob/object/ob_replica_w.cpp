// The three steps that make a new replica's storage from an existing VOB: the dump of the
// existing database (with the "-mkreplica" switch of the dump program), its load into the new
// storage, and the finish in the loaded database, which makes the new replica the local one.
#include "vob/object/ob_replica_w.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/server_id_nt.h"
#include "ks/stg.h"
#include "ob_dbprog_priv.h"
#include "ob_vobj_lock_priv.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "vob/object/event.h"
#include "vob/object/ob.h"
#include "vob/object/ob_create_w.h"
#include "vob/object/ob_d.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/obj.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/pool_maint.h"
#include "vob/session/utl.h"
#include "vob/session/utl_obj.h"

namespace {

namespace dbprog = vob::dbprog;

constexpr const char kObReplicaWFacility[] = "vob/ob";
constexpr const char kObReplicaWModule[] = "ob_replica_w";

// Indexes of the VOB module's table.
enum {
  kObReplicaWNotLocal = 20,
  kObReplicaWNoDumper = 27,
  kObReplicaWDumpFailed = 30,
  kObReplicaWLoadFailed = 31,
  kObReplicaWLoading = 32,
  kObReplicaWDumping = 33,
  kOwnerCannotCreate = 49,
  kReplicaUnlockAfterLoad = 63,
  kLockedForReplicaDump = 64,
  kSyncLockUnknown = 82,
  kSyncLockedElement = 83,
  kSyncScanFailed = 84,
  kObReplicaWUnsupportedSchema = 94,
};

constexpr vob_mtype_t kObReplicaWMtypeFileElement = 5;
constexpr int32_t kElementBatch = 50;
// An element whose containers are being relocated; a copy made now would miss them.
constexpr uint32_t kSyncLockedFlag = 0x80000;

constexpr size_t kFinishArea = 512;
// Source, derived-object and cleartext pools.
constexpr int32_t kObReplicaWPoolKinds[] = {1, 2, 3};

// The pools of one kind, as the finish gave them new oids.
struct PoolList {
  int32_t count = 0;
  tbs_dbid_t *pools = nullptr;
};

const imsg_msg_table_t *ob_replica_w_ob_table() { return _ob_vob_msg_table_adr(); }

tbs_status_t ob_replica_w_failed(const char *routine, tbs_status_t st, int line) {
  if (st != 0 && imsg_trace_wanted(kObReplicaWFacility, 1))
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, routine,
               kObReplicaWModule, line);
  return st;
}

tbs_status_t not_local(const char *routine, int line) {
  imsg_print(IMSG_KIND_ERROR, ob_replica_w_ob_table(), kObReplicaWNotLocal);
  return ob_replica_w_failed(routine, TBS_ST_ERROR, line);
}

// The database's pathname as this host names it.
tbs_status_t db_pname(vobh_t v, std::string *out) {
  const char *name = nullptr;
  const tbs_status_t st = map_get_stg_item_name(v, VOB_STG_ITEM_DB, 0, 1, &name);
  if (st == 0) *out = name != nullptr ? name : "";
  return st;
}

// --- The dump ---

// What the dump has done so far, undone by a failure after the dump directory is made.
struct DumpMade {
  vobh_t v;
  std::string dir;
  vob::vobj::VobObjectLock lock{v, kLockedForReplicaDump};

  void undo() {
    (void)server_remove_tree(dir.c_str(), dbprog::kRemoveWholeTree);
    lock.undo();
    lock.release();
  }
};

// A file element under relocation refuses the copy: its containers are on their way.
tbs_status_t refuse_sync_locked(vobh_t v) {
  static const char kRoutine[] = "ob_replica_dump";
  ob_cursor_t *cursor = nullptr;
  struct Close {
    vobh_t v;
    ob_cursor_t **c;
    ~Close() {
      if (*c != nullptr) (void)ob_cursor_close(v, c);
    }
  } close{v, &cursor};
  tbs_dbid_t batch[kElementBatch];
  do {
    int32_t n = 0;
    const tbs_status_t walk =
        ob_next_objs(v, kObReplicaWMtypeFileElement, &cursor, kElementBatch, batch, &n);
    if (walk != 0) {
      imsg_print(IMSG_KIND_ERROR, ob_replica_w_ob_table(), kSyncScanFailed);
      return ob_replica_w_failed(kRoutine, walk, __LINE__);
    }
    if (cursor == nullptr) break;
    for (int32_t i = 0; i < n; ++i) {
      int set = 0;
      const tbs_status_t st = obj_get_flag(v, batch[i], kSyncLockedFlag, &set);
      if (st != 0) {
        imsg_print(IMSG_KIND_ERROR, ob_replica_w_ob_table(), kSyncLockUnknown, int(batch[i]));
        return ob_replica_w_failed(kRoutine, st, __LINE__);
      }
      if (set != 0) {
        imsg_print(IMSG_KIND_ERROR, ob_replica_w_ob_table(), kSyncLockedElement, int(batch[i]));
        return ob_replica_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
      }
    }
  } while (cursor != nullptr);
  return 0;
}

// The dump's work once its directory is made: the lock, the relocation check and the dump
// program's run.
tbs_status_t dump_into(DumpMade &made, const std::string &db) {
  static const char kRoutine[] = "ob_replica_dump";
  vobh_t v = made.v;
  tbs_status_t st = made.lock.lock();
  if (st != 0) return ob_replica_w_failed(kRoutine, st, __LINE__);
  if ((st = refuse_sync_locked(v)) != 0) return st;

  std::string dumper;
  int e = 0;
  const dbprog::Found found = dbprog::find_dumper(-1, &dumper, &e);
  if (found == dbprog::Found::unreadable) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), dbprog::kCommonAccess,
               dumper.c_str(), dbprog::error_text(e));
    return ob_replica_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  }
  if (found == dbprog::Found::missing) {
    imsg_print(IMSG_KIND_ERROR, ob_replica_w_ob_table(), kObReplicaWNoDumper);
    return ob_replica_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
  }
  imsg_print(IMSG_KIND_OUT, ob_replica_w_ob_table(), kObReplicaWDumping);
  const std::string shown = dumper + " -mkreplica " + made.dir + " " + db;
  st = dbprog::run(nullptr, {dumper, "-mkreplica", made.dir, db}, shown, kObReplicaWDumpFailed);
  return ob_replica_w_failed(kRoutine, st, __LINE__);
}

// --- The load ---

tbs_status_t load_from(vobh_t v, const char *dump_dir, int32_t schema) {
  static const char kRoutine[] = "ob_replica_load";
  tbs_status_t st = map_is_privileged_anywhere(v, 0);
  if (st != 0) return ob_replica_w_failed(kRoutine, st, __LINE__);
  std::string db;
  const char *host = nullptr, *local = nullptr;
  if ((st = db_pname(v, &db)) != 0 || (st = map_get_fsname(v, &host, &local)) != 0)
    return ob_replica_w_failed(kRoutine, st, __LINE__);
  if (map_is_local_vob(v) == 0) return not_local(kRoutine, __LINE__);
  if (schema != OB_NOT_GIVEN) {
    tbs_boolean_t supported = 0;
    int32_t number = 0, further = 0;
    if (db_get_schema_versions(host != nullptr ? host : "", schema, &supported, 0, nullptr,
                               &number, &further) != 0)
      return ob_replica_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    if (!supported) {
      imsg_print(IMSG_KIND_ERROR, ob_replica_w_ob_table(), kObReplicaWUnsupportedSchema,
                 int(schema), host != nullptr ? host : "");
      return ob_replica_w_failed(kRoutine, TBS_ST_ERROR, __LINE__);
    }
  }
  if ((st = dbprog::change_dir(dump_dir)) != 0) return ob_replica_w_failed(kRoutine, st, __LINE__);
  std::string loader;
  int e = 0;
  (void)dbprog::find_loader(&loader, &e);
  std::vector<std::string> argv{loader};
  if (schema != OB_NOT_GIVEN) {
    argv.push_back("-schema");
    argv.push_back(std::to_string(schema));
  }
  argv.push_back(db);
  imsg_print(IMSG_KIND_OUT, ob_replica_w_ob_table(), kObReplicaWLoading);
  st = dbprog::run(nullptr, argv, loader + " " + db, kObReplicaWLoadFailed);
  return ob_replica_w_failed(kRoutine, st, __LINE__);
}

}  // namespace

extern "C" {

tbs_status_t ob_replica_dump(vobh_t v, const char *dump_dir) {
  static const char kName[] = "ob_replica_dump";
  vob::trace_called(kObReplicaWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObReplicaWModule)) return TBS_ST_ERROR;
  if (dump_dir == nullptr) return vob::logw::invalid(kName, kObReplicaWModule, __LINE__);
  tbs_status_t st = map_is_privileged(v, 0);
  if (st != 0) return ob_replica_w_failed(kName, st, __LINE__);
  credutl_sid_credentials_t me{};
  if (credutl_get_sid_credentials(&me) != 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), vob::COMMON_MSG_OPERATION_FAILED,
               "credutl_get_sid_credentials", dbprog::error_text(errno != 0 ? errno : EIO));
    return ob_replica_w_failed(kName, TBS_ST_ERROR, __LINE__);
  }
  std::string db;
  if ((st = db_pname(v, &db)) != 0) return ob_replica_w_failed(kName, st, __LINE__);
  if (map_is_local_vob(v) == 0) return not_local(kName, __LINE__);

  if (const int e = server_create_fsobj(dump_dir, &me, dbprog::masked_mode(0777), 1); e != 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), dbprog::kCommonCreateDir, dump_dir,
               dbprog::error_text(e));
    if (e == EACCES) {
      credutl_string_credentials_t names{};
      (void)credutl_sid_credentials_to_string_credentials(&me, &names);
      imsg_print(IMSG_KIND_ERROR, ob_replica_w_ob_table(), kOwnerCannotCreate,
                 names.user != nullptr ? names.user : "",
                 names.group != nullptr ? names.group : "");
      credutl_free_string_credentials(&names);
    }
    return ob_replica_w_failed(kName, tbs_errno2status(e), __LINE__);
  }

  // From here on a failure, or a fault passing through, takes back what the dump made.
  DumpMade made{v, dump_dir};
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0, [&] { st = dump_into(made, db); }, [&](int) { made.undo(); });
  if (st != 0) {
    made.undo();
    return st;
  }
  made.lock.release();
  return 0;
}

tbs_status_t ob_replica_load(vobh_t v, const char *dump_dir, int32_t schema) {
  static const char kName[] = "ob_replica_load";
  vob::trace_called(kObReplicaWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObReplicaWModule)) return TBS_ST_ERROR;
  if (dump_dir == nullptr) return vob::logw::invalid(kName, kObReplicaWModule, __LINE__);
  std::string back;
  tbs_status_t st = dbprog::current_dir(&back);
  if (st != 0) return ob_replica_w_failed(kName, st, __LINE__);
  // The caller's working directory comes back on every way out, a fault's included.
  cl_rec_t rec{};
  ks::pfm_protect(
      rec, 0, [&] { st = load_from(v, dump_dir, schema); },
      [&](int) { (void)dbprog::change_dir(back); });
  (void)dbprog::change_dir(back);
  return st;
}

tbs_status_t ob_replica_finish(vobh_t v, const tbs_oid_t *replica_oid) {
  static const char kName[] = "ob_replica_finish";
  vob::trace_called(kObReplicaWFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kObReplicaWModule)) return TBS_ST_ERROR;
  if (replica_oid == nullptr) return vob::logw::invalid(kName, kObReplicaWModule, __LINE__);
  ks::AreaGuard area(stg_create_area(kFinishArea));
  if (area.get() == STG_AREA_NULL) return TBS_ST_ENOMEM;

  // The loaded copy carries the lock the replica dump left on the VOB object it was made
  // from, which refuses every write of the finish.  The lock is the source's: it goes first,
  // in a transaction of its own and with no entry in the log, which the new replica starts
  // afresh; its removal at the source travels in the source's log.
  if (tbs_status_t st = vob::vobj::VobObjectLock(v, kReplicaUnlockAfterLoad).unlock(true, 0);
      st != 0)
    return ob_replica_w_failed(kName, st, __LINE__);

  // An abort leaves the handle's caches as the transaction saw them, naming the new replica
  // the local one among others: a finish that does not commit empties them (after the abort,
  // a fault included), so that the handle goes on with the database as it stands.
  struct Caches {
    vobh_t v;
    bool committed = false;
    ~Caches() {
      if (!committed) (void)map_all_cache_action(v, VOB_CACHE_CLEAR, 0);
    }
  } caches{v};
  vob::logw::Trans t(v, kObReplicaWFacility, kName, kObReplicaWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;

  // The new replica becomes the database's own; the switch is this database's alone.
  tbs_dbid_t old_local = 0, fresh = 0;
  if ((st = t.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &old_local), __LINE__)) != 0 ||
      (st = t.check(map_obj_oid_to_dbid(v, replica_oid, &fresh), __LINE__)) != 0 ||
      (st = t.check(ob_set_wk_obj(v, vob::logw::kWkLocalReplica, fresh, 0, nullptr), __LINE__)) !=
          0)
    return st;

  // The old local replica's position: the id its log had reached when it was copied.
  uint32_t current = 0;
  if ((st = t.check_db(db_oplog_get_info(t.dbh(), &current), __LINE__)) != 0) return st;

  // The new replica holds what the old local replica held when the copy was made.
  vob_epoch_row_entry_t *row = nullptr;
  int32_t row_count = 0;
  if ((st = t.check(replica_get_epoch_row(v, old_local, STG_AREA_HEAP, &row, &row_count),
                    __LINE__)) != 0)
    return st;
  struct RowFree {
    vobh_t v;
    tbs_dbid_t replica;
    vob_epoch_row_entry_t *row;
    int32_t count;
    ~RowFree() { (void)replica_free_epoch_row(v, replica, row, count); }
  } row_free{v, old_local, row, row_count};
  for (int32_t i = 0; i < row_count; ++i) {
    if (row[i].replica_dbid == fresh) continue;
    if ((st = t.check(replica_restore_epoch_row_entry(v, fresh, &row[i]), __LINE__)) != 0)
      return st;
  }
  // A replica's own position is its log's current id, never an entry of its own row.
  if ((st = t.check_db(db_replica_delete_epoch_row_entry(t.dbh(), uint32_t(fresh),
                                                         uint32_t(fresh)),
                       __LINE__)) != 0)
    return st;
  // Both rows now say that everything of the old local replica up to the copy is held; the
  // entry of another replica's own position goes into the local row too.
  const vob_epoch_row_entry_t reached{old_local, current};
  if ((st = t.check(replica_set_epoch_row_entry(v, old_local, &reached, 0), __LINE__)) != 0)
    return st;
  if ((st = t.check_db(db_oplog_reset_oplog_id(t.dbh(), 0), __LINE__)) != 0) return st;

  // The copied pools must not pass for the original's.
  PoolList lists[std::size(kObReplicaWPoolKinds)];
  for (size_t k = 0; k < std::size(kObReplicaWPoolKinds); ++k) {
    if ((st = t.check(utl_get_all_pools(v, area.get(), kObReplicaWPoolKinds[k], &lists[k].count,
                                        &lists[k].pools, nullptr),
                      __LINE__)) != 0)
      return st;
    for (int32_t i = 0; i < lists[k].count; ++i) {
      tbs_oid_t oid{};
      if ((st = t.check(ob_gen_oid(v, &oid), __LINE__)) != 0 ||
          (st = t.check(obj_set_oid(v, lists[k].pools[i], &oid), __LINE__)) != 0)
        return st;
    }
  }
  if ((st = t.end(__LINE__)) != 0) return st;
  caches.committed = true;

  // Each pool's identity file names its new oid; the files are written only after the commit,
  // outside any transaction.  The new oids are in the database already: a file that cannot be
  // rewritten stops none of the others, and the first failure is the answer.
  tbs_status_t first = 0;
  for (const PoolList &list : lists) {
    for (int32_t i = 0; i < list.count; ++i) {
      st = pool_refresh_id_info(v, list.pools[i], 1, 1);
      if (first == 0 && st != 0) first = ob_replica_w_failed(kName, st, __LINE__);
    }
  }
  return first;
}

}  // extern "C"
