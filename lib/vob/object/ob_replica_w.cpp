// The three steps that make a new replica's storage from an existing VOB: the dump of the
// existing database (with the "-mkreplica" switch of the dump program), its load into the new
// storage, and the finish in the loaded database, which makes the new replica the local one.
#include "vob/object/ob_replica_w.h"

#include <vector>

#include "db_server/dbrpc.h"
#include "ks/stg.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/pool_maint.h"
#include "vob/session/utl.h"
#include "vob/session/utl_obj.h"

namespace {

using vob::logw::Trans;

constexpr const char kFacility[] = "vob/ob";
constexpr const char kModule[] = "ob_replica_w";

constexpr size_t kFinishArea = 512;
// Source, derived-object and cleartext pools.
constexpr int32_t kPoolKinds[] = {1, 2, 3};

// The pools of one kind, as the finish gave them new oids.
struct PoolList {
  int32_t count = 0;
  tbs_dbid_t *pools = nullptr;
};

}  // namespace

extern "C" {

tbs_status_t ob_replica_finish(vobh_t v, const tbs_oid_t *replica_oid) {
  static const char kName[] = "ob_replica_finish";
  vob::trace_called(kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  if (replica_oid == nullptr) return vob::logw::invalid(kName, kModule, __LINE__);
  ks::AreaGuard area(stg_create_area(kFinishArea));
  if (area.get() == STG_AREA_NULL) return TBS_ST_ENOMEM;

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
  Trans t(v, kFacility, kName, kModule);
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
  PoolList lists[std::size(kPoolKinds)];
  for (size_t k = 0; k < std::size(kPoolKinds); ++k) {
    if ((st = t.check(utl_get_all_pools(v, area.get(), kPoolKinds[k], &lists[k].count,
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
  // outside any transaction.
  for (const PoolList &list : lists) {
    for (int32_t i = 0; i < list.count; ++i) {
      if ((st = pool_refresh_id_info(v, list.pools[i], 1, 1)) != 0) return st;
    }
  }
  return 0;
}

}  // extern "C"
