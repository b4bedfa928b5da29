// Replica writes: entries of an epoch row.
#include "obj_logw_priv.h"
#include "replica_priv.h"
#include "vob/replica/replica.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl.h"

namespace {

using vob::logw::Trans;
using vob::replica::kWriteFacility;

constexpr const char kModule[] = "replica_w";

// The write transaction of a row's change: the traced kind check, the VOB owner or a
// privileged user, and (with `check_removed`) a replica that is not deleted.
tbs_status_t start_row_write(Trans &t, tbs_dbid_t row_replica, bool check_removed) {
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  st = vob::replica::typed(t, row_replica, kWriteFacility, __LINE__);
  if (st != 0) return st;
  st = t.check(map_is_privileged(t.vobh(), 0), __LINE__);
  if (st != 0 || !check_removed) return st;
  return t.check(replica_ensure_not_removed(t.vobh(), row_replica), __LINE__);
}

}  // namespace

extern "C" {

tbs_status_t replica_set_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                         const vob_epoch_row_entry_t *pair, int skip_removed) {
  vob::trace_called(kWriteFacility, "replica_set_epoch_row_entry");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  if (pair == nullptr) return vob::logw::invalid("replica_set_epoch_row_entry", kModule, __LINE__);
  Trans t(vobh, kWriteFacility, "replica_set_epoch_row_entry", kModule);
  tbs_status_t st = start_row_write(t, row_replica, skip_removed == 0);
  if (st != 0) return st;
  if (row_replica == pair->replica_dbid) {
    tbs_dbid_t local = 0;
    st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
    if (st != 0) return st;
    if (row_replica == local) {
      // The local replica's own entry is the log's current id, which only a recovery moves.
      int awaiting = 0;
      st = t.check(replica_is_awaiting_recovery(vobh, local, &awaiting), __LINE__);
      if (st != 0) return st;
      if (awaiting == 0) {
        imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_OWN_ENTRY);
        return t.failed(TBS_ST_ERROR, __LINE__);
      }
      st = t.check_db(db_oplog_reset_oplog_id(t.dbh(), pair->oplog_id), __LINE__);
      if (st != 0) return st;
      return t.end(__LINE__);
    }
    st = t.check_db(db_replica_set_epoch_row_entry(t.dbh(), uint32_t(row_replica), pair),
                    __LINE__);
    if (st != 0) return st;
    st = t.check_db(db_replica_set_epoch_row_entry(t.dbh(), uint32_t(local), pair), __LINE__);
    if (st != 0) return st;
    return t.end(__LINE__);
  }
  st = t.check_db(db_replica_set_epoch_row_entry(t.dbh(), uint32_t(row_replica), pair), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t replica_restore_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                             const vob_epoch_row_entry_t *pair) {
  vob::trace_called(kWriteFacility, "replica_restore_epoch_row_entry");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  if (pair == nullptr)
    return vob::logw::invalid("replica_restore_epoch_row_entry", kModule, __LINE__);
  Trans t(vobh, kWriteFacility, "replica_restore_epoch_row_entry", kModule);
  tbs_status_t st = start_row_write(t, row_replica, true);
  if (st != 0) return st;
  if (row_replica == pair->replica_dbid) {
    tbs_dbid_t local = 0;
    st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
    if (st != 0) return st;
    // The local replica's own entry is the log's current id; a stored copy would go stale.
    if (row_replica == local)
      return t.failed(vob::logw::invalid("replica_restore_epoch_row_entry", kModule, __LINE__,
                                         TBS_ST_ERROR),
                      __LINE__);
  }
  st = t.check_db(db_replica_set_epoch_row_entry(t.dbh(), uint32_t(row_replica), pair), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"
