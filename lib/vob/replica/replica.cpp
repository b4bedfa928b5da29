// Replica reads: epoch rows and their entries, the replica flags the replay needs, the guard
// against work on a deleted replica, and the oid a replay missed.
#include <cstring>

#include "obj_logw_priv.h"
#include "replica_priv.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"

namespace {

using vob::logw::Trans;
using vob::replica::kReadFacility;

constexpr const char kModule[] = "replica";
constexpr int32_t kMtypeReplica = 24;
constexpr uint32_t kFlagDeleted = 1024;
// Replicas fetched per batch while looking for a live one.
constexpr int32_t kReplicaBatch = 16;
constexpr uint32_t kFlagAwaitingRecovery = 2048;
constexpr uint32_t kFlagImportSwitch = 0x1000000;
constexpr vob_wkobj_t kWkVob = 1;
// Index of "Operation "%s" not supported for object of type "%s".\n" in the general table.
constexpr int kVobNotSupported = 0;

// The oid the last replay refused with 1028 named.
tbs_oid_t g_missing = TBS_OID_NULL;

// The stored row of `replica` (procedure 227), copied into `out`.
tbs_status_t read_row(Trans &t, tbs_dbid_t replica, std::vector<vob_epoch_row_entry_t> *out,
                      int line) {
  vob_epoch_row_entry_t *entries = nullptr;
  int32_t count = 0;
  const int32_t db = db_replica_get_epoch_row(t.dbh(), uint32_t(replica), &entries, &count);
  if (entries != nullptr) {
    // A refusal hands its entries over too.  They go back before the failure path, which
    // aborts the transaction whose handle the release goes through; an interrupt between the
    // copy and the release would lose the database's row.
    vob::Inhibit bracket;
    if (db == 0) out->assign(entries, entries + (count > 0 ? count : 0));
    (void)db_replica_free_epoch_row(t.dbh(), entries, count);
  }
  return t.check_db(db, line);
}

tbs_status_t flag_of(vobh_t vobh, tbs_dbid_t replica, uint32_t mask, int *set) {
  return obj_get_flag(vobh, replica, mask, set);
}

}  // namespace

namespace vob::replica {
tbs_status_t typed(Trans &t, tbs_dbid_t replica, const char *facility, int line) {
  if (!imsg_should_trace(facility, 1)) return 0;
  if (replica == 0) return t.failed(vob::logw::invalid(t.routine(), "replica", line, TBS_ST_ERROR), line);
  int32_t mtype = 0;
  const tbs_status_t st = map_obj_get_mtype(t.vobh(), replica, &mtype);
  if (st != 0) return t.failed(st, line);
  if (mtype != kMtypeReplica) {
    tbs_log_int_error(vob::kVobSubsystem, vob::vob_table(), kVobNotSupported, "replica", line,
                      nullptr, t.routine(), utl_mtype_to_str(mtype));
    return t.failed(TBS_ST_ERROR, line);
  }
  return 0;
}

const tbs_oid_t &missing_oid() { return g_missing; }
}  // namespace vob::replica

extern "C" {

void oplog_save_missing_oid(const tbs_oid_t *oid) {
  if (oid != nullptr) std::memcpy(&g_missing, oid, sizeof g_missing);
}

tbs_status_t replica_get_epoch_row(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                                   vob_epoch_row_entry_t **entries, int32_t *count) {
  vob::trace_called(kReadFacility, "replica_get_epoch_row");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  if (entries == nullptr || count == nullptr)
    return vob::logw::invalid("replica_get_epoch_row", kModule, __LINE__);
  Trans t(vobh, kReadFacility, "replica_get_epoch_row", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  st = vob::replica::typed(t, replica, kReadFacility, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  std::vector<vob_epoch_row_entry_t> row;
  st = read_row(t, replica, &row, __LINE__);
  if (st != 0) return st;
  if (replica == local) {
    uint32_t current = 0;
    st = t.check_db(db_oplog_get_info(t.dbh(), &current), __LINE__);
    if (st != 0) return st;
    row.push_back({local, current});
  }
  auto *out = static_cast<vob_epoch_row_entry_t *>(
      stg_alloc(area, (row.empty() ? 1 : row.size()) * sizeof(vob_epoch_row_entry_t)));
  if (out == nullptr) return t.failed(TBS_ST_ENOMEM, __LINE__);
  if (!row.empty()) std::memcpy(out, row.data(), row.size() * sizeof row[0]);
  st = t.end(__LINE__);
  if (st != 0) {
    if (area == STG_AREA_HEAP) stg_free(out);
    return st;
  }
  *entries = out;
  *count = int32_t(row.size());
  return 0;
}

tbs_status_t replica_free_epoch_row(vobh_t, tbs_dbid_t, vob_epoch_row_entry_t *entries,
                                    int32_t) {
  stg_free(entries);
  return 0;
}

tbs_status_t replica_get_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                         tbs_dbid_t entry_replica, vob_epoch_row_entry_t *pair) {
  vob::trace_called(kReadFacility, "replica_get_epoch_row_entry");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  if (pair == nullptr) return vob::logw::invalid("replica_get_epoch_row_entry", kModule, __LINE__);
  Trans t(vobh, kReadFacility, "replica_get_epoch_row_entry", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  st = vob::replica::typed(t, row_replica, kReadFacility, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  tbs_dbid_t searched = row_replica;
  if (row_replica == entry_replica) {
    if (row_replica == local) {
      uint32_t current = 0;
      st = t.check_db(db_oplog_get_info(t.dbh(), &current), __LINE__);
      if (st != 0) return st;
      st = t.end(__LINE__);
      if (st != 0) return st;
      *pair = {local, current};
      return 0;
    }
    // A replica's own entry is kept in the local row.
    searched = local;
  }
  std::vector<vob_epoch_row_entry_t> row;
  st = read_row(t, searched, &row, __LINE__);
  if (st != 0) return st;
  const vob_epoch_row_entry_t *found = nullptr;
  for (const auto &e : row)
    if (e.replica_dbid == entry_replica) found = &e;
  st = t.end(__LINE__);
  if (st != 0) return st;
  if (found == nullptr) return TBS_ST_NOT_FOUND;
  *pair = *found;
  return 0;
}

tbs_status_t replica_is_awaiting_recovery(vobh_t vobh, tbs_dbid_t replica, int *flag) {
  vob::trace_called(kReadFacility, "replica_is_awaiting_recovery");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  if (flag == nullptr) return vob::logw::invalid("replica_is_awaiting_recovery", kModule, __LINE__);
  Trans t(vobh, kReadFacility, "replica_is_awaiting_recovery", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  st = vob::replica::typed(t, replica, kReadFacility, __LINE__);
  if (st != 0) return st;
  int set = 0;
  st = t.check(flag_of(vobh, replica, kFlagAwaitingRecovery, &set), __LINE__);
  if (st != 0) return st;
  st = t.end(__LINE__);
  if (st != 0) return st;
  *flag = set != 0 ? 1 : 0;
  return 0;
}

tbs_status_t replica_ensure_not_removed(vobh_t vobh, tbs_dbid_t replica) {
  vob::trace_called(kReadFacility, "replica_ensure_not_removed");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  int deleted = 0;
  tbs_status_t st = flag_of(vobh, replica, kFlagDeleted, &deleted);
  if (st != 0 || deleted == 0) return st;
  if (map_is_replaying(vobh) == 0) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_DELETED);
    return TBS_ST_ERROR;
  }
  tbs_dbid_t vob_object = 0;
  int on = 0;
  st = map_get_wk_obj(vobh, kWkVob, &vob_object);
  if (st == 0) st = obj_get_flag(vobh, vob_object, kFlagImportSwitch, &on);
  if (st != 0) return st;
  char name[256] = "unknown";
  if (map_obj_get_name(vobh, replica, 255, name) != 0) std::strcpy(name, "unknown");
  if (on != 0) {
    imsg_print(IMSG_KIND_WARNING, vob::replica::table(), vob::replica::REPLICA_MSG_REPLAY_DELETED,
               name);
    return 0;
  }
  imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_IMPORT_DELETED,
             name);
  return TBS_ST_ERROR;
}

tbs_status_t replica_get_feature_level(vobh_t vobh, tbs_dbid_t replica,
                                       vob_feature_level_t *level) {
  vob::trace_called(kReadFacility, "replica_get_feature_level");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  if (level == nullptr)
    return vob::logw::invalid("replica_get_feature_level", kModule, __LINE__);
  Trans t(vobh, kReadFacility, "replica_get_feature_level", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  st = vob::replica::typed(t, replica, kReadFacility, __LINE__);
  if (st != 0) return st;
  vob_feature_level_t got = 0;
  const int32_t db = db_replica_get_feature_level(t.dbh(), uint32_t(replica), &got);
  // A replica that never recorded a level is an answer, not a failure.
  if (db == vob::logw::kDbNotFound) {
    got = -1;
  } else if ((st = t.check_db(db, __LINE__)) != 0) {
    return st;
  }
  st = t.end(__LINE__);
  if (st != 0) return st;
  *level = got;
  return 0;
}

tbs_status_t replica_disable_is_allowed(vobh_t vobh, tbs_dbid_t ignored, int *allowed) {
  vob::trace_called(kReadFacility, "replica_disable_is_allowed");
  if (!VOB_CHECK_HANDLE(vobh, kModule)) return TBS_ST_ERROR;
  if (allowed == nullptr)
    return vob::logw::invalid("replica_disable_is_allowed", kModule, __LINE__);
  Trans t(vobh, kReadFacility, "replica_disable_is_allowed", kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kReplicaBatch];
  bool live = false;
  do {
    int32_t count = 0;
    st = ob_next_objs(vobh, kMtypeReplica, &cursor, kReplicaBatch, batch, &count);
    if (st != 0) break;
    for (int32_t i = 0; cursor != nullptr && i < count && !live; ++i) {
      if (batch[i] == local || batch[i] == ignored) continue;
      int deleted = 0;
      if ((st = flag_of(vobh, batch[i], kFlagDeleted, &deleted)) != 0) break;
      live = deleted == 0;
    }
  } while (st == 0 && !live && cursor != nullptr);
  if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  if (st != 0) return t.failed(st, __LINE__);
  st = t.end(__LINE__);
  if (st != 0) return st;
  *allowed = live ? 0 : 1;
  return 0;
}

}  // extern "C"
