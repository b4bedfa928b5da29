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
#include "vob/session/oplog.h"
#include "vob/session/utl.h"

namespace {

using vob::replica::kReadFacility;

constexpr const char kReplicaModule[] = "replica";
// The object type code that typed compares against and that replica_disable_is_allowed walks; both
// have to mean the same kind of object.
constexpr int32_t kMtypeReplica = 24;
using vob::replica::kFlagAwaitingRecovery;
using vob::replica::kFlagDeleted;
using vob::replica::kFlagDisconnected;
using vob::replica::kFlagImportSwitch;
using vob::replica::kFlagMarkedForDelete;
// Replicas fetched per batch while looking for a live one.
constexpr int32_t kReplicaBatch = 16;
// Slot passed to map_get_wk_obj to find the object whose import switch replica_ensure_not_removed
// reads.
constexpr vob_wkobj_t kReplicaWkVob = 1;
// Index of "Operation "%s" not supported for object of type "%s".\n" in the general table.
constexpr int kReplicaVobNotSupported = 0;

// The oid the last replay refused with 1028 named.
tbs_oid_t g_missing = TBS_OID_NULL;

// The stored row of `replica` (procedure 227), copied into `out`.
tbs_status_t read_row(vob::logw::Trans &t, tbs_dbid_t replica,
                      std::vector<vob_epoch_row_entry_t> *out, int line) {
  // Both start empty so that the test below can tell whether the client handed anything over,
  // whatever status it returned.
  vob_epoch_row_entry_t *entries = nullptr;
  int32_t count = 0;
  const int32_t db = db_replica_get_epoch_row(t.dbh(), uint32_t(replica), &entries, &count);
  if (entries != nullptr) {
    // A refusal hands its entries over too.  They go back before the failure path, which
    // aborts the transaction whose handle the release goes through; an interrupt between the
    // copy and the release would lose the database's row.
    vob::Inhibit bracket;
    // On a failure `out` is left as it was. A negative count is taken as an empty row.
    if (db == 0) out->assign(entries, entries + (count > 0 ? count : 0));
    (void)db_replica_free_epoch_row(t.dbh(), entries, count);
  }
  // Checked last because a failing check aborts the transaction, and the release above still needs
  // its handle.
  return t.check_db(db, line);
}

tbs_status_t flag_of(vobh_t vobh, tbs_dbid_t replica, uint32_t mask, int *set) {
  return obj_get_flag(vobh, replica, mask, set);
}

// The read transaction of an operation on `replica`, with the traced kind check.
tbs_status_t start_read(vob::logw::Trans &t, tbs_dbid_t replica) {
  const tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  return st != 0 ? st : vob::replica::typed(t, replica, kReadFacility, __LINE__);
}

// One flag of a replica in a read transaction of its own: 1 in *flag when the bit is set (with
// `clear_means_set`, when it is clear).
tbs_status_t read_flag(vobh_t vobh, tbs_dbid_t replica, uint32_t mask, bool clear_means_set,
                       const char *routine, int *flag) {
  // Arguments are checked before the transaction is opened, so a bad handle or a null `flag` costs
  // no database work.
  vob::trace_called(kReadFacility, routine);
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (flag == nullptr) return vob::logw::invalid(routine, kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, routine, kReplicaModule);
  tbs_status_t st = start_read(t, replica);
  if (st != 0) return st;
  int set = 0;
  st = t.check(flag_of(vobh, replica, mask, &set), __LINE__);
  if (st != 0) return st;
  // `*flag` is written after the transaction has ended well, so a failing call leaves it
  // untouched. The comparison flips the bit on request: with `clear_means_set` true and the bit
  // clear, `set != 0` is false, which differs from true, and the answer is 1; with the bit set the
  // two are equal and the answer is 0.
  st = t.end(__LINE__);
  if (st != 0) return st;
  *flag = (set != 0) != clear_means_set ? 1 : 0;
  return 0;
}

// The op time of the local log's entry (replica, id): 0 for one trimmed away.
tbs_status_t op_time_of(vob::logw::Trans &t, tbs_dbid_t replica, vob_oplog_id_t id, int64_t *time,
                        int line) {
  *time = 0;
  vob_oplog_order_t order = 0;
  // The log is read by order, not by id, so the id has to be translated first.
  tbs_status_t st = oplog_id_to_order(t.vobh(), replica, id, &order);
  // Returned without t.failed, which leaves the caller's transaction usable. One trimmed entry
  // therefore gives a time of 0 instead of failing the whole wide row.
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return t.failed(st, line);
  vob_oplog_cursor_t *cursor = nullptr;
  vob_oplog_ent_t entry{};
  vob_event_legacy_info_t event{};
  int32_t got = 0;
  st = oplog_next_entries(t.vobh(), 0, order, order, 0, nullptr, 1, 1, 1, &event, &cursor, &entry,
                          &got);
  // The time is taken just when an entry really came back; a successful read that finds none
  // leaves the 0 set at the start.
  if (st == 0 && got == 1) *time = entry.time;
  // Entries and cursor are released separately, and whatever the status, because a call may leave
  // one without the other. Both go before t.check, which may abort the transaction they were read
  // in.
  if (got > 0) (void)oplog_free_entries(t.vobh(), &cursor, got, &entry);
  if (cursor != nullptr) (void)oplog_close_cursor(t.vobh(), &cursor);
  return t.check(st, line);
}

}  // namespace

namespace vob::replica {
// Checks that `replica` names a replica object, but does so just when `facility` is traced at
// level 1. With tracing off it returns 0 for any id, so a caller must still handle a wrong id
// through the status of its own database calls. Failures have already gone through t.failed, so
// the caller simply returns the status.
tbs_status_t typed(vob::logw::Trans &t, tbs_dbid_t replica, const char *facility, int line) {
  if (!imsg_should_trace(facility, 1)) return 0;
  // Id 0 is refused as an invalid argument before any lookup is made.
  if (replica == 0) return t.failed(vob::logw::invalid(t.routine(), "replica", line, TBS_ST_ERROR), line);
  int32_t mtype = 0;
  const tbs_status_t st = map_obj_get_mtype(t.vobh(), replica, &mtype);
  if (st != 0) return t.failed(st, line);
  if (mtype != kMtypeReplica) {
    tbs_log_int_error(vob::kVobSubsystem, vob::vob_table(), kReplicaVobNotSupported, "replica",
                      line, nullptr, t.routine(), utl_mtype_to_str(mtype));
    return t.failed(TBS_ST_ERROR, line);
  }
  return 0;
}

// Returns a reference to the stored oid, not a copy: a later oplog_save_missing_oid changes what
// an earlier caller sees. It holds TBS_OID_NULL until the first save.
const tbs_oid_t &missing_oid() { return g_missing; }
}  // namespace vob::replica

extern "C" {

// Overwrites the previous oid, so the last save wins. A null pointer is ignored and keeps the old
// value; it does not clear it.
void oplog_save_missing_oid(const tbs_oid_t *oid) {
  if (oid != nullptr) std::memcpy(&g_missing, oid, sizeof g_missing);
}

// Builds the row in a local vector first, then copies it to a block from `area` and hands that
// block to the caller. `*entries` and `*count` are set on success alone, so on an error the caller
// has nothing to free.
tbs_status_t replica_get_epoch_row(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                                   vob_epoch_row_entry_t **entries, int32_t *count) {
  vob::trace_called(kReadFacility, "replica_get_epoch_row");
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (entries == nullptr || count == nullptr)
    return vob::logw::invalid("replica_get_epoch_row", kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, "replica_get_epoch_row", kReplicaModule);
  tbs_status_t st = start_read(t, replica);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  std::vector<vob_epoch_row_entry_t> row;
  st = read_row(t, replica, &row, __LINE__);
  if (st != 0) return st;
  // The stored row of the local replica is completed with its own entry, whose id comes from the
  // log itself. If that row has 3 stored entries the caller gets 4, the local one last; for
  // another replica 3 stored entries stay 3.
  if (replica == local) {
    uint32_t current = 0;
    st = t.check_db(db_oplog_get_info(t.dbh(), &current), __LINE__);
    if (st != 0) return st;
    row.push_back({local, current});
  }
  // Room for at least one entry is requested, so an empty row gives a real pointer with a count of
  // 0, and a null result here means that memory ran out.
  auto *out = static_cast<vob_epoch_row_entry_t *>(
      stg_alloc(area, (row.empty() ? 1 : row.size()) * sizeof(vob_epoch_row_entry_t)));
  if (out == nullptr) return t.failed(TBS_ST_ENOMEM, __LINE__);
  if (!row.empty()) std::memcpy(out, row.data(), row.size() * sizeof row[0]);
  st = t.end(__LINE__);
  if (st != 0) {
    // Just a heap block is freed by hand; a block from another area is left to that area.
    if (area == STG_AREA_HEAP) stg_free(out);
    return st;
  }
  *entries = out;
  *count = int32_t(row.size());
  return 0;
}

// Frees with stg_free alone and needs neither the handle nor the count. It matches rows obtained
// with STG_AREA_HEAP.
tbs_status_t replica_free_epoch_row(vobh_t, tbs_dbid_t, vob_epoch_row_entry_t *entries,
                                    int32_t) {
  stg_free(entries);
  return 0;
}

// Finds one entry without building the row for the caller. Which row is searched depends on the
// two ids. With local replica 5: (5, 5) is answered from the log, (7, 7) is searched in the row of
// 5, and (7, 5) is searched in the row of 7. So (7, 7) and (5, 7) give the same entry.
tbs_status_t replica_get_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                         tbs_dbid_t entry_replica, vob_epoch_row_entry_t *pair) {
  vob::trace_called(kReadFacility, "replica_get_epoch_row_entry");
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (pair == nullptr)
    return vob::logw::invalid("replica_get_epoch_row_entry", kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, "replica_get_epoch_row_entry", kReplicaModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  st = vob::replica::typed(t, row_replica, kReadFacility, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  tbs_dbid_t searched = row_replica;
  if (row_replica == entry_replica) {
    // The local replica's own position is in no stored row; it is read from the log, as
    // replica_get_epoch_row does for its extra entry.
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
  // Points into `row`, so the vector must stay alive and unchanged until the entry is copied out.
  // Should an id occur twice, the later entry is used.
  const vob_epoch_row_entry_t *found = nullptr;
  for (const auto &e : row)
    if (e.replica_dbid == entry_replica) found = &e;
  // The transaction is ended before the result is judged: an absent entry is a normal answer,
  // TBS_ST_NOT_FOUND, and must not count as a failed transaction.
  st = t.end(__LINE__);
  if (st != 0) return st;
  if (found == nullptr) return TBS_ST_NOT_FOUND;
  *pair = *found;
  return 0;
}

tbs_status_t replica_is_awaiting_recovery(vobh_t vobh, tbs_dbid_t replica, int *flag) {
  return read_flag(vobh, replica, kFlagAwaitingRecovery, false, "replica_is_awaiting_recovery",
                   flag);
}

tbs_status_t replica_is_deleted(vobh_t vobh, tbs_dbid_t replica, int *flag) {
  return read_flag(vobh, replica, kFlagDeleted, false, "replica_is_deleted", flag);
}

tbs_status_t replica_delete_is_inprogress(vobh_t vobh, tbs_dbid_t replica, int *flag) {
  // The routine has always traced under this spelling; tools match it.
  return read_flag(vobh, replica, kFlagMarkedForDelete, false, "replica_detete_is_inprogress",
                   flag);
}

// The stored bit means disconnected, so the reading is inverted: a replica with the bit clear
// reports 1.
tbs_status_t replica_is_connected(vobh_t vobh, tbs_dbid_t replica, int *flag) {
  return read_flag(vobh, replica, kFlagDisconnected, true, "replica_is_connected", flag);
}

// Returns 0 when work on `replica` may go on. A replica that is not deleted passes silently. For a
// deleted one the result depends on the session: outside a replay it is an error; in a replay the
// import switch decides between a warning with status 0 and an error. It opens no transaction of
// its own here, and lookup failures are returned as they come.
tbs_status_t replica_ensure_not_removed(vobh_t vobh, tbs_dbid_t replica) {
  vob::trace_called(kReadFacility, "replica_ensure_not_removed");
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  int deleted = 0;
  tbs_status_t st = flag_of(vobh, replica, kFlagDeleted, &deleted);
  if (st != 0 || deleted == 0) return st;
  if (map_is_replaying(vobh) == 0) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_DELETED);
    return TBS_ST_ERROR;
  }
  tbs_dbid_t vob_object = 0;
  int on = 0;
  // The switch is a flag on one well-known object, not on the replica, so it holds for replays of
  // any deleted replica. It is read just after a deleted replica has been met in a replay.
  st = map_get_wk_obj(vobh, kReplicaWkVob, &vob_object);
  if (st == 0) st = obj_get_flag(vobh, vob_object, kFlagImportSwitch, &on);
  if (st != 0) return st;
  char name[256] = "unknown";
  // The name serves the message alone, so a failed lookup does not change the outcome. The buffer
  // is reset because the failed call may have written to it. The limit of 255 keeps one of the 256
  // bytes back.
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

// Status 0 can come with `*level` at -1, which means that no level is recorded. Callers have to
// test for it before comparing levels.
tbs_status_t replica_get_feature_level(vobh_t vobh, tbs_dbid_t replica,
                                       vob_feature_level_t *level) {
  vob::trace_called(kReadFacility, "replica_get_feature_level");
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (level == nullptr)
    return vob::logw::invalid("replica_get_feature_level", kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, "replica_get_feature_level", kReplicaModule);
  tbs_status_t st = start_read(t, replica);
  if (st != 0) return st;
  vob_feature_level_t got = 0;
  // The raw client code is kept so that not-found can be picked out before check_db, which would
  // treat it as a failure.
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

// Answers 1 when no live replica exists besides the local one and `ignored`. With local 5, 7 live
// and 9 deleted, ignoring 7 gives 1, while ignoring 0 gives 0 because 7 still counts.
tbs_status_t replica_disable_is_allowed(vobh_t vobh, tbs_dbid_t ignored, int *allowed) {
  vob::trace_called(kReadFacility, "replica_disable_is_allowed");
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (allowed == nullptr)
    return vob::logw::invalid("replica_disable_is_allowed", kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, "replica_disable_is_allowed", kReplicaModule);
  // Started without the kind check, since `ignored` is merely compared with ids and need not name
  // a replica.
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
    // A null cursor marks the end of the walk, and the batch is not read then. The loop also stops
    // at the first live replica, as one is enough to settle the answer.
    for (int32_t i = 0; cursor != nullptr && i < count && !live; ++i) {
      if (batch[i] == local || batch[i] == ignored) continue;
      int deleted = 0;
      // The break leaves the inner loop alone; the nonzero `st` then ends the outer one.
      if ((st = flag_of(vobh, batch[i], kFlagDeleted, &deleted)) != 0) break;
      live = deleted == 0;
    }
  } while (st == 0 && !live && cursor != nullptr);
  // Leaving early, on a live replica or an error, can leave the cursor open. It is closed before
  // t.failed ends the transaction, and the close status is dropped so that `st` keeps the first
  // error.
  if (cursor != nullptr) (void)ob_cursor_close(vobh, &cursor);
  if (st != 0) return t.failed(st, __LINE__);
  st = t.end(__LINE__);
  if (st != 0) return st;
  *allowed = live ? 0 : 1;
  return 0;
}

// Who owns the name in `*info` depends on `area`. For STG_AREA_HEAP the client's record is handed
// over as it is and goes back through replica_free_info. For another area the name is a copy
// living in that area, and the client's record is already released.
tbs_status_t replica_get_info(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                              vob_replica_info_t *info, vob_td_preserve_t *mode) {
  static const char kName[] = "replica_get_info";
  vob::trace_called(kReadFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (area == STG_AREA_NULL || info == nullptr || mode == nullptr)
    return vob::logw::invalid(kName, kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, kName, kReplicaModule);
  tbs_status_t st = start_read(t, replica);
  if (st != 0) return st;
  vob_replica_info_t got{};
  st = t.check_db(db_replica_get_info(t.dbh(), uint32_t(replica), &got), __LINE__);
  if (st != 0) return st;
  vob_td_preserve_t preserve = 0;
  st = map_replica_get_td_preserve(vobh, replica, &preserve);
  if (st == 0) st = t.end(__LINE__);
  if (st == 0 && area != STG_AREA_HEAP) {
    // A copy in the caller's area; the client's record goes at once.
    char *copy = nullptr;
    // A null name is valid and stays null; it is not mistaken for a failed copy.
    if (got.name != nullptr && (copy = stg_area_strdup(area, got.name)) == nullptr)
      st = TBS_ST_ENOMEM;
    (void)db_replica_free_info(t.dbh(), &got);
    // Replaced after the release, which has to see the client's own pointer in the record.
    got.name = copy;
  }
  if (st != 0) {
    if (area == STG_AREA_HEAP) (void)db_replica_free_info(t.dbh(), &got);
    return t.failed(st, __LINE__);
  }
  *info = got;
  *mode = preserve;
  return 0;
}

// Counterpart of replica_get_info for STG_AREA_HEAP. A record filled for another area must not
// come here, because its name does not belong to the database client.
tbs_status_t replica_free_info(vobh_t vobh, vob_replica_info_t *info) {
  vob::trace_called(kReadFacility, "replica_free_info");
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (info == nullptr) return vob::logw::invalid("replica_free_info", kReplicaModule, __LINE__);
  db_db_h_t dbh = nullptr;
  // No transaction is opened for the release, so the database handle is fetched from the session
  // directly.
  if (tbs_status_t st = map_get_dbh(vobh, 1, 0, &dbh); st != 0) return st;
  const int db = db_replica_free_info(dbh, info);
  return db != 0 ? map_db_report_error_trace(vobh, db, kReadFacility, kReplicaModule, __LINE__) : 0;
}

// Takes the plain row from replica_get_epoch_row, within a transaction of its own, and adds the op
// time of every entry. The local replica's extra entry is therefore included when the local row is
// asked for.
tbs_status_t replica_get_wide_epoch_row(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                                        vob_wide_epoch_row_entry_t **entries, int32_t *count) {
  static const char kName[] = "replica_get_wide_epoch_row";
  vob::trace_called(kReadFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (area == STG_AREA_NULL || entries == nullptr || count == nullptr)
    return vob::logw::invalid(kName, kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, kName, kReplicaModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  vob_epoch_row_entry_t *plain = nullptr;
  int32_t n = 0;
  // The plain row is scratch data, so it is taken from the heap whatever `area` is, and is freed
  // below.
  st = t.check(replica_get_epoch_row(vobh, replica, STG_AREA_HEAP, &plain, &n), __LINE__);
  if (st != 0) return st;
  auto *wide = static_cast<vob_wide_epoch_row_entry_t *>(
      stg_alloc(area, size_t(n > 0 ? n : 1) * sizeof(vob_wide_epoch_row_entry_t)));
  if (wide == nullptr) st = t.failed(TBS_ST_ENOMEM, __LINE__);
  // The test of `st` also keeps the loop from touching `wide` when its allocation failed.
  for (int32_t i = 0; st == 0 && i < n; ++i) {
    // The fields change order, and the time starts at 0. Id 0 has no log entry to look up: a plain
    // {7, 0} becomes {0, 0, 7} without reading the log.
    wide[i] = {0, plain[i].oplog_id, plain[i].replica_dbid};
    if (plain[i].oplog_id != 0)
      st = op_time_of(t, plain[i].replica_dbid, plain[i].oplog_id, &wide[i].time, __LINE__);
  }
  // Reached on success and failure alike, since the steps after the row was obtained set `st`
  // instead of returning.
  stg_free(plain);
  if (st == 0) st = t.end(__LINE__);
  if (st != 0) {
    if (area == STG_AREA_HEAP) stg_free(wide);
    return st;
  }
  *entries = wide;
  *count = n;
  return 0;
}

tbs_status_t replica_free_wide_epoch_row(vobh_t, vob_wide_epoch_row_entry_t *entries) {
  stg_free(entries);
  return 0;
}

// Hands out the client's own array instead of a copy, which is why there is no `area` argument. It
// must go back through replica_free_export_row, not through replica_free_epoch_row.
tbs_status_t replica_get_export_row(vobh_t vobh, tbs_dbid_t replica, time_t export_time,
                                    vob_epoch_row_entry_t **entries, int32_t *count) {
  static const char kName[] = "replica_get_export_row";
  vob::trace_called(kReadFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (entries == nullptr || count == nullptr)
    return vob::logw::invalid(kName, kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, kName, kReplicaModule);
  tbs_status_t st = start_read(t, replica);
  if (st != 0) return st;
  vob_epoch_row_entry_t *row = nullptr;
  int32_t n = 0;
  const int32_t db = db_replica_get_exprt_row(t.dbh(), uint32_t(replica), export_time, &row, &n);
  if (db != 0) {
    // As in read_row, a refusal may still hand over entries, and they are released before check_db
    // aborts the transaction.
    if (row != nullptr) (void)db_replica_free_export_row(t.dbh(), row, n);
    return t.check_db(db, __LINE__);
  }
  st = t.end(__LINE__);
  if (st != 0) {
    (void)db_replica_free_export_row(t.dbh(), row, n);
    return st;
  }
  *entries = row;
  *count = n;
  return 0;
}

// Needs a usable handle, unlike the two releases that just call stg_free. Failures of the handle
// lookup or of the release are both reported as TBS_ST_ERROR.
tbs_status_t replica_free_export_row(vobh_t vobh, tbs_dbid_t, vob_epoch_row_entry_t *entries,
                                     int32_t count) {
  vob::trace_called(kReadFacility, "replica_free_export_row");
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  if (map_get_dbh(vobh, 1, 0, &dbh) != 0) return TBS_ST_ERROR;
  return db_replica_free_export_row(dbh, entries, count) != 0 ? TBS_ST_ERROR : 0;
}

// Start with `*cursor` null and call again while it stays non-null. If the last batch brings 3
// times, that call returns 3 and keeps the cursor; the next one returns a count of 0 and a null
// cursor. A caller that stops earlier still holds an open cursor.
tbs_status_t replica_next_export_times(vobh_t vobh, tbs_dbid_t replica,
                                       vob_export_times_cursor_t **cursor, int32_t maximum,
                                       time_t *times, int32_t *count) {
  static const char kName[] = "replica_next_export_times";
  vob::trace_called(kReadFacility, kName);
  // Done ahead of the checks so that a failing call also leaves a count of 0.
  if (count != nullptr) *count = 0;
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (cursor == nullptr || count == nullptr || (maximum > 0 && times == nullptr))
    return vob::logw::invalid(kName, kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, kName, kReplicaModule);
  tbs_status_t st = start_read(t, replica);
  if (st != 0) return st;
  // Frees the cursor, clears the caller's pointer and takes it off the session's open cursors. The
  // last step pairs with map_new_open_cursor below, so every path that drops the cursor has to
  // come through here.
  auto release = [&] {
    stg_free(*cursor);
    *cursor = nullptr;
    map_removed_open_cursor(vobh);
  };
  if (*cursor == nullptr) {
    *cursor = static_cast<vob_export_times_cursor_t *>(stg_malloc(sizeof **cursor));
    if (*cursor == nullptr) return t.failed(TBS_ST_ENOMEM, __LINE__);
    **cursor = {0, 0};
    (void)map_new_open_cursor(vobh);
  } else if ((*cursor)->done != 0) {
    release();
    return t.end(__LINE__);
  }
  // A working copy: the cursor's position moves on after a successful fetch alone.
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  st = t.check_db(
      db_replica_next_exprt_times(t.dbh(), uint32_t(replica), &position, maximum, times, &got),
      __LINE__);
  if (st != 0) {
    // The walk cannot go on: its cursor goes rather than being left to the caller.
    release();
    return st;
  }
  (*cursor)->position = position;
  // Position 0 means the walk is finished. With nothing fetched the cursor goes at once; with
  // times to return it is marked done and released by the next call, because position 0 is also
  // the starting value and would begin the walk again.
  if (position == 0) {
    if (got == 0)
      release();
    else
      (*cursor)->done = 1;
  }
  st = t.end(__LINE__);
  if (st != 0) return st;
  *count = got;
  return 0;
}

// The three ids are in and out: a nonzero value is taken as known and kept, a zero is looked up.
// With `*local` 5 and `*master` 0, just the master is queried. `branch` matters when the master or
// the latest version has to be found.
tbs_status_t replica_get_rep_and_latest_ver_info(vobh_t vobh, int want_latest, tbs_dbid_t branch,
                                                 tbs_dbid_t *local, tbs_dbid_t *master,
                                                 tbs_dbid_t *latest) {
  static const char kName[] = "replica_get_rep_and_latest_ver_info";
  vob::trace_called(kReadFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, kReplicaModule)) return TBS_ST_ERROR;
  if (local == nullptr || master == nullptr || (want_latest != 0 && latest == nullptr))
    return vob::logw::invalid(kName, kReplicaModule, __LINE__);
  vob::logw::Trans t(vobh, kReadFacility, kName, kReplicaModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // Results collect in locals and are stored after the transaction has ended, so an error leaves
  // the caller's ids as they were.
  tbs_dbid_t got_local = *local, got_master = *master;
  if (got_local == 0) {
    st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &got_local), __LINE__);
    if (st != 0) return st;
  }
  if (got_master == 0) {
    st = t.check(obj_get_master(vobh, branch, 0, &got_master), __LINE__);
    if (st != 0) return st;
  }
  db_dbid_t version = 0;
  // `latest` may be null when it is not wanted, so `want_latest` has to be tested before the
  // pointer is read.
  const bool fetch = want_latest != 0 && *latest == 0;
  if (fetch) {
    // No time bound: the latest version now.  A zero time would be a bound before every
    // version made.
    tbs_boolean_t flag = 0;
    st = t.check_db(db_branch_get_latest_ver(t.dbh(), uint32_t(branch), nullptr, &version, &flag),
                    __LINE__);
    if (st != 0) return st;
  }
  st = t.end(__LINE__);
  if (st != 0) return st;
  *local = got_local;
  *master = got_master;
  // Without a fetch `*latest` is not touched: it was either not wanted or already known.
  if (fetch) *latest = version;
  return 0;
}

}  // extern "C"
