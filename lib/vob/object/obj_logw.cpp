// The frame of every logged write: the replay prologue, the logging epilogue with its epoch
// rows, and the failure path.
#include "obj_logw_priv.h"

#include "vob/object/event.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace vob::logw {

namespace {

// Indexes of the general table ("vob").
constexpr int kObjLogwVobNonsequential = 65;
constexpr int kVobNotFoundAbort = 1;
// Index of the operation-log table: the comment of an entry recorded as skipped.
constexpr int kObjLogwOplogSkipped = 19;
constexpr vob_wkobj_t kObjLogwWkVob = 1;
constexpr vob_evkind_t kObjLogwEvModify = 6;
constexpr vob_op_t kObjLogwOpImportsync = 51;
// Merge mode of event comments: the skipped text before the event's own comment.
constexpr int kObjLogwCommentAppend = 2;
constexpr size_t kObjLogwOidTextSize = 64;
constexpr size_t kObjLogwCommentSize = 256 + kObjLogwOidTextSize + 64;

tbs_status_t obj_logw_missing(const tbs_oid_t &oid) {
  oplog_save_missing_oid(&oid);
  return TBS_ST_REPLAY_MISSING_INPUT;
}

// The dbid of an oid in `t`'s transaction, 1002 for one the VOB does not know.  The database
// is asked directly: the cached lookup ends the whole nest on an unknown oid, which here is an
// answer (an exporter unknown here, a list entry left out).
tbs_status_t obj_logw_lookup(Trans &t, const tbs_oid_t &oid, tbs_dbid_t *dbid, int line) {
  db_dbid_t found = 0;
  const int32_t db = db_obj_oid_to_dbid(t.dbh(), &oid, &found);
  *dbid = 0;
  // Both statuses mean an unknown oid. They bypass check_db, so the transaction stays open and the
  // caller decides whether this is a failure.
  if (db == DB_S_DBID_NOT_FOUND || db == DB_S_NOT_FOUND) return TBS_ST_NOT_FOUND;
  if (db != 0) return t.check_db(db, line);
  *dbid = found;
  return 0;
}

}  // namespace

tbs_status_t invalid(const char *routine, const char *module, int line, tbs_status_t st) {
  tbs_log_int_error(kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs, module,
                    line, nullptr, routine);
  return st;
}

tbs_status_t unexpected(const char *module, int line) {
  tbs_log_int_error(kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(), COMMON_MSG_UNEXPECTED, module,
                    line, nullptr);
  return TBS_ST_ERROR;
}

// The raw database status is compared with kDbNotFound before the mapping hides it, so failed()
// prints the not-found line whatever status the mapping yields.
tbs_status_t Trans::check_db(int32_t db_status, int line) {
  if (db_status == 0) return 0;
  const tbs_status_t st = map_db_report_error_trace(v_, db_status, facility_, module_, line);
  return failed(st, line, db_status == kDbNotFound);
}

// The common way out for failures: it traces, aborts an open transaction and hands back the status
// it was given, so a caller can write `return failed(...)`. It does not test `st` for 0; check()
// and check_db() do so first.
tbs_status_t Trans::failed(tbs_status_t st, int line, bool not_found) {
  if (imsg_should_trace(facility_, 1)) {
    imsg_print(IMSG_KIND_TRACE, vob_table(), VOB_MSG_FAILURE_IN, routine_, module_, line);
    if (not_found || st == TBS_ST_NOT_FOUND)
      imsg_print(IMSG_KIND_TRACE, vob_table(), kVobNotFoundAbort, routine_);
  }
  if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
  return st;
}

// The body runs before the base destructor, so the payloads are released before ~Trans aborts a
// transaction that is still open.
Frame::~Frame() {
  (void)oplog_encode_free(&encoded_);
  (void)oplog_decode_free(&decoded_);
}

// Asks once per frame. have_local_ is a separate flag because 0 is a legitimate answer, a VOB
// without a local replica. recheck_sequence and advance_epochs read local_ directly, so this must
// have run before them; origin() sees to that.
tbs_status_t Frame::local_replica(tbs_dbid_t *local, int line) {
  if (!have_local_) {
    const tbs_status_t st = map_get_wk_obj(vobh(), kWkLocalReplica, &local_);
    if (st != 0) return failed(st, line);
    have_local_ = true;
  }
  *local = local_;
  return 0;
}

tbs_status_t Frame::local_preservation(int32_t *mode, int line) {
  *mode = 1;
  tbs_dbid_t local = 0;
  // One return for two cases: a failed lookup passes its status on, and a missing local replica
  // returns 0 with the mode left at 1.
  if (tbs_status_t st = local_replica(&local, line); st != 0 || local == 0) return st;
  return check(map_replica_get_td_preserve(vobh(), local, mode), line);
}

tbs_status_t Frame::keeps_identities(int32_t entry_mode, bool *keep, int line) {
  *keep = true;
  if (!replaying()) return 0;
  tbs_dbid_t local = 0;
  if (tbs_status_t st = local_replica(&local, line); st != 0) return st;
  int32_t local_mode = 0;
  if (tbs_status_t st = local_preservation(&local_mode, line); st != 0) return st;
  // With modes 1 and 1 the identities are kept at once. With a local mode 1 and an entry mode 0
  // the answer depends on where the entry came from.
  if (local_mode == 1 && entry_mode == 1) return 0;
  // Only the local replica's own entries are recovered as they were made, so the origin is
  // tested before the recovery flag is read.
  *keep = false;
  if (entry_replica() != local) return 0;
  int awaiting = 0;
  if (tbs_status_t st = check(replica_is_awaiting_recovery(vobh(), local, &awaiting), line);
      st != 0)
    return st;
  *keep = awaiting != 0;
  return 0;
}

tbs_status_t Frame::replay(const vob_oplog_ent_t *entry, const Kind *kinds, size_t count,
                           int line) {
  // Set first because origin() reads it. The payload is decoded last, so an entry that is already
  // applied, out of sequence or above the feature level is turned away with its payload undecoded.
  entry_ = entry;
  tbs_status_t st = oplog_get_event(vobh(), entry, &event_);
  if (st != 0) return failed(st, line);
  const Kind *kind = nullptr;
  for (size_t i = 0; i < count && kind == nullptr; ++i)
    if (kinds[i].op == entry->op) kind = &kinds[i];
  if (kind == nullptr) return failed(unexpected(module(), line), line);
  if (kind->min_level > 0) {
    int32_t level = 0;
    st = map_get_feature_level(vobh(), &level);
    if (st != 0) return failed(st, line);
    if (level < kind->min_level) {
      const char *label = kind->label != nullptr ? kind->label : utl_oplog_op_to_str(kind->op);
      imsg_print(IMSG_KIND_ERROR, vob_table(), kVobLevelTooLow, label, int(kind->min_level));
      return failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
    }
  }
  st = origin(line);
  if (st != 0) return st;
  st = oplog_decode_data(entry->payload, entry->payload_length, &payload_, &decoded_);
  if (st != 0) return failed(st, line);
  // The payload is outside input: reading another kind's record would misread its fields, so
  // the kinds are compared whether or not the facility traces; only the report is traced.
  if (entry->op != kind->op || payload_.op != kind->op) {
    if (imsg_should_trace(facility(), 1)) (void)invalid(routine(), module(), line);
    return failed(TBS_ST_EINVAL, line);
  }
  return 0;
}

tbs_status_t Frame::origin(int line) {
  tbs_dbid_t local = 0;
  tbs_status_t st = local_replica(&local, line);
  if (st != 0) return st;
  if (!is_null(entry_->replica_oid)) {
    // The cached lookup serves here, although it ends the nest on an unknown oid, because an
    // unknown replica fails the entry anyway. An entry with a null replica oid skips this and
    // leaves replica_ at 0.
    st = map_obj_oid_to_dbid(vobh(), &entry_->replica_oid, &replica_);
    if (st == TBS_ST_NOT_FOUND) return failed(obj_logw_missing(entry_->replica_oid), line);
    if (st != 0) return failed(st, line);
  }
  return recheck_sequence(line);
}

tbs_status_t Frame::adopt(const vob_oplog_ent_t *entry, int line) {
  entry_ = entry;
  return origin(line);
}

tbs_status_t Frame::skipped_event(const tbs_oid_t &missing, tbs_dbid_t *event, int line) {
  vobh_t v = vobh();
  tbs_dbid_t vob_obj = 0;
  tbs_status_t st = check(map_get_wk_obj(v, kObjLogwWkVob, &vob_obj), line);
  if (st != 0) return st;
  char oid_text[kObjLogwOidTextSize] = "";
  (void)tbs_oid_to_str(&missing, oid_text);
  char comment[kObjLogwCommentSize] = "";
  (void)imsg_snprintf(comment, sizeof comment, _oplog_vob_msg_table_adr(), kObjLogwOplogSkipped,
                      utl_oplog_op_to_str(entry_->op), oid_text);
  vob_event_info_t info{};
  if ((st = check(event_info_get_def_or_curr(v, STG_AREA_HEAP, &info), line)) != 0) return st;
  // The status is held in `st` until the event info is freed; checking it at once would return
  // past the free.
  st = obj_add_event_com(v, vob_obj, kObjLogwEvModify, kObjLogwOpImportsync, 0, &info, comment,
                         kObjLogwCommentAppend, event);
  (void)event_info_free(v, &info);
  return check(st, line);
}

tbs_status_t Frame::recheck_sequence(int line) {
  if (entry_ == nullptr || entry_->oplog_id == 0) return 0;
  vob_epoch_row_entry_t held{};
  tbs_status_t st = replica_get_epoch_row_entry(vobh(), local_, replica_, &held);
  if (st != 0) return failed(st, line);
  const uint32_t id = entry_->oplog_id;
  // With 41 held, ids up to 41 are already done, 42 is next, and 44 is refused with a message
  // naming 42 and 41. UINT32_MAX passes over any gap. Past this test the id exceeds held.oplog_id,
  // so held.oplog_id + 1 cannot wrap.
  if (id <= held.oplog_id) return failed(TBS_ST_REPLAY_ALREADY_DONE, line);
  if (id != held.oplog_id + 1 && id != UINT32_MAX) {
    imsg_print(IMSG_KIND_ERROR, vob_table(), kObjLogwVobNonsequential,
               static_cast<unsigned long>(held.oplog_id + 1),
               static_cast<unsigned long>(held.oplog_id));
    return failed(TBS_ST_ERROR, line);
  }
  return 0;
}

tbs_status_t Frame::dbid_of(const tbs_oid_t &oid, tbs_dbid_t *dbid, int line) {
  *dbid = 0;
  if (is_null(oid)) return 0;
  const tbs_status_t st = map_obj_oid_to_dbid(vobh(), &oid, dbid);
  if (st == TBS_ST_NOT_FOUND) return failed(obj_logw_missing(oid), line);
  return check(st, line);
}

tbs_status_t Frame::dbid_if_known(const tbs_oid_t &oid, tbs_dbid_t *dbid, bool *known,
                                  int line) {
  *known = true;
  *dbid = 0;
  if (is_null(oid)) return 0;
  const tbs_status_t st = obj_logw_lookup(*this, oid, dbid, line);
  // Passes on success and also other errors, whose abort check_db has already done. *known is
  // still true on such an error, so the caller must test the status first.
  if (st != TBS_ST_NOT_FOUND) return st;
  oplog_save_missing_oid(&oid);
  *known = false;
  return 0;
}

// Null oids are left out as well, so the result may be shorter than the input and positions do not
// correspond: a known oid, a null, an unknown one and a known one give two dbids. A second call
// overwrites the list of the first.
tbs_status_t Frame::dbids_of(const tbs_oid_t *oids, size_t count,
                             const std::vector<tbs_dbid_t> **out, int line) {
  list_.clear();
  try {
    // Reserving for the largest possible result means that push_back below does not allocate, so
    // running out of memory is handled here alone.
    list_.reserve(count);
  } catch (const std::bad_alloc &) {
    return failed(TBS_ST_ENOMEM, line);
  }
  for (size_t i = 0; i < count; ++i) {
    if (is_null(oids[i])) continue;
    tbs_dbid_t dbid = 0;
    const tbs_status_t st = obj_logw_lookup(*this, oids[i], &dbid, line);
    if (st == TBS_ST_NOT_FOUND) {
      oplog_save_missing_oid(&oids[i]);
      continue;
    }
    if (st != 0) return st;
    list_.push_back(dbid);
  }
  *out = &list_;
  return 0;
}

tbs_status_t Frame::creation_master(tbs_dbid_t *master, int line) {
  // An entry that names no replica cannot come from one: the object would have no master.
  if (replica_ == 0) return failed(unexpected(module(), line), line);
  *master = replica_;
  return 0;
}

// Works without a frame and so without the failure path, which Frame::oid_of adds. For meta-type 8
// the oid is read through when from_db is 0 and by the ordinary lookup when it is 1; meta-type 11
// uses the ordinary lookup in both cases.
tbs_status_t oid_for_payload(vobh_t v, tbs_dbid_t obj, tbs_oid_t *oid) {
  *oid = TBS_OID_NULL;
  if (obj == 0) return 0;
  int32_t mtype = 0;
  int from_db = 0;
  const tbs_status_t st = map_obj_get_mtype_general(v, obj, &mtype, &from_db);
  if (st != 0) return st;
  return reads_oid_through(mtype) && from_db == 0 ? map_obj_get_oid_readthru(v, obj, oid)
                                                  : map_obj_get_oid(v, obj, oid);
}

tbs_status_t Frame::oid_of(tbs_dbid_t obj, tbs_oid_t *oid, int line) {
  return check(oid_for_payload(vobh(), obj, oid), line);
}

tbs_status_t Frame::log(const vob_oplog_data_t *fresh, tbs_dbid_t event, int line) {
  int replicated = 0;
  const tbs_status_t st = map_is_replicated(vobh(), &replicated);
  if (st != 0) return failed(st, line);
  if (replicated == 0) return 0;
  return append(fresh, event, line);
}

tbs_status_t Frame::append(const vob_oplog_data_t *fresh, tbs_dbid_t event, int line,
                          bool encode_unnumbered) {
  // `e` points into this array, which must live until db_oplog_append_entry returns.
  db_dbid_t events[1] = {db_dbid_t(event)};
  db_oplog_entry_t e{};
  e.event_count = 1;
  e.events.events_len = 1;
  e.events.events_val = events;
  tbs_status_t st = 0;
  if (entry_ != nullptr && encode_unnumbered && entry_->oplog_id == 0 && fresh != nullptr) {
    char *bytes = nullptr;
    size_t length = 0;
    (void)oplog_encode_free(&encoded_);
    // encoded_ holds one encoding, so the last one is released first. The new one lives until the
    // next encoding or the destructor, past the append that reads the bytes.
    st = oplog_encode_data(fresh, &bytes, &length, &encoded_);
    if (st != 0) return failed(st, line);
    e.replica_dbid = uint32_t(replica_);
    e.payload_len = uint32_t(length);
    e.payload.payload_len = uint32_t(length);
    e.payload.payload_val = bytes;
  } else if (entry_ != nullptr) {
    // A received entry goes into the log with its bytes unchanged, under its own replica and
    // number, and `fresh` is ignored. Its time is carried only when it has a number.
    e.replica_dbid = uint32_t(replica_);
    e.oplog_id = entry_->oplog_id;
    e.op_time = entry_->oplog_id != 0 ? int32_t(entry_->time) : 0;
    e.payload_len = uint32_t(entry_->payload_length);
    e.payload.payload_len = uint32_t(entry_->payload_length);
    e.payload.payload_val = entry_->payload;
  } else {
    tbs_dbid_t local = 0;
    st = local_replica(&local, line);
    if (st != 0) return st;
    char *bytes = nullptr;
    size_t length = 0;
    (void)oplog_encode_free(&encoded_);
    st = oplog_encode_data(fresh, &bytes, &length, &encoded_);
    if (st != 0) return failed(st, line);
    // The session can be replaying although this frame was given no entry; a new local entry then
    // needs permission before it is stored.
    if (map_is_replaying(vobh()) != 0) {
      st = oplog_ok_to_store_new_entry(vobh(), fresh->op, nullptr, &local);
      if (st != 0) return failed(st, line);
    }
    e.replica_dbid = uint32_t(local);
    if (pending_) {
      e.oplog_id = pending_id_;
      e.op_time = int32_t(pending_time_);
    }
    e.payload_len = uint32_t(length);
    e.payload.payload_len = uint32_t(length);
    e.payload.payload_val = bytes;
  }
  uint32_t order = 0;
  st = check_db(db_oplog_append_entry(dbh(), &e, &order), line);
  if (st != 0 || pending_) return st;
  return advance_epochs(line);
}

tbs_status_t Frame::append_pending(const vob_oplog_data_t *fresh, tbs_dbid_t event, uint32_t id,
                                   int64_t time, int line) {
  pending_ = true;
  pending_id_ = id;
  pending_time_ = time;
  // The flag is cleared whatever append() returns, so it cannot reach a later append on this
  // frame. With a received entry `id` and `time` go unused and the flag only holds back the epoch
  // rows.
  const tbs_status_t st = append(fresh, event, line);
  pending_ = false;
  return st;
}

// Writes the same pair, the entry's replica and id, into the rows of the local replica, the
// exporter and the entry's replica. With local 10, exporter 20 and entry 42 of replica 30, rows
// 10, 20 and 30 each receive {30, 42}.
tbs_status_t Frame::advance_epochs(int line) {
  if (entry_ == nullptr || entry_->oplog_id == 0) return 0;
  const vob_epoch_row_entry_t pair{replica_, entry_->oplog_id};
  tbs_status_t st = replica_set_epoch_row_entry(vobh(), local_, &pair, 0);
  if (st != 0) return failed(st, line);
  tbs_dbid_t exporter = 0;
  tbs_oid_t exporter_oid = TBS_OID_NULL;
  st = map_get_exporter_oid(vobh(), &exporter_oid);
  if (st != 0) return failed(st, line);
  if (!is_null(exporter_oid)) {
    st = obj_logw_lookup(*this, exporter_oid, &exporter, line);
    // An exporter this VOB does not know leaves `exporter` at 0 and its row is passed over.
    if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  }
  if (exporter != 0) {
    st = replica_set_epoch_row_entry(vobh(), exporter, &pair, 0);
    if (st != 0) return failed(st, line);
    // The exporter made the entry itself, so the row below has just been written.
    if (exporter == replica_) return 0;
  }
  st = replica_set_epoch_row_entry(vobh(), replica_, &pair, 0);
  return check(st, line);
}

}  // namespace vob::logw
