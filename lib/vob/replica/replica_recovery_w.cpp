// The restore and recovery exchange between a replica restored from a backup and its partners:
// the marks of a restoration's start and finish, the propagation of the restored epoch row
// under a new incarnation time, its acknowledgement, and the warning of a partner that is
// itself being restored and so cannot acknowledge.  The restored replica's propagation is kept
// in the logs as the pending entry numbered 0xFFFFFFFF until the recovery ends.
#include <algorithm>
#include <string>
#include <vector>

#include "nt/unixemu.h"
#include "obj_logw_priv.h"
#include "replica_priv.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl_obj.h"

namespace {
namespace replica_recovery_w {

using vob::logw::Frame;
using vob::logw::Kind;
using vob::logw::Trans;

constexpr const char kModule[] = "replica_recovery_w";
constexpr vob_evkind_t kEvModify = 6;
constexpr vob_op_t kOpChepoch = 52, kOpRestorereplica = 53;
constexpr vob_oplog_op_t kOpRestoreEntry = 56, kOpAckEntry = 57, kOpCompleteEntry = 79;
constexpr uint32_t kPendingRestoreId = 0xFFFFFFFFu;
constexpr int kMergeOwnFirst = 2;
constexpr size_t kNameSize = 256;
constexpr size_t kCommentSize = 4096;
// Index of "Can't perform operation "%s" while transaction in progress.\n" in the general
// table.
constexpr int kVobTransInProgress = 16;

// A replica's pending restore entry in the local log: whether the log holds one (and its order,
// for a deletion), and whether the entry read at it is the pending one (and its op time).
struct Pending {
  bool found = false;
  uint32_t order = 0;
  bool read = false;
  int64_t time = 0;
};

// Looks for `replica`'s entry numbered 0xFFFFFFFF; with `read`, reads the one entry there.
// The database is asked directly: "none" is an answer here, not a failure of the transaction.
tbs_status_t find_pending(Trans &t, tbs_dbid_t replica, bool read, Pending *p, int line) {
  *p = Pending{};
  uint32_t order = 0, read_order = 0;
  const int32_t db =
      db_oplog_find_entry(t.dbh(), uint32_t(replica), kPendingRestoreId, &order, &read_order);
  if (db == vob::logw::kDbNotFound) return 0;
  if (tbs_status_t st = t.check_db(db, line); st != 0) return st;
  p->found = true;
  p->order = order;
  if (!read) return 0;
  db_oplog_entry_t e{};
  int32_t got = 0;
  if (tbs_status_t st = t.check_db(db_oplog_next_entries(t.dbh(), 0, read_order, 1, &e, &got), line);
      st != 0)
    return st;
  if (got == 1 && e.oplog_id == kPendingRestoreId && e.replica_dbid == uint32_t(replica)) {
    p->read = true;
    p->time = e.op_time;
  }
  if (got > 0) (void)db_oplog_free_entries(t.dbh(), &e, got);
  return 0;
}

tbs_status_t drop_pending(Trans &t, const Pending &p, int line) {
  return t.check_db(db_oplog_delete_entries(t.dbh(), &p.order, 1), line);
}

// The replica's stored info record, released with the holder.
class Info {
 public:
  explicit Info(Trans &t) : t_(t) {}
  Info(const Info &) = delete;
  Info &operator=(const Info &) = delete;
  ~Info() { release(); }
  tbs_status_t read(tbs_dbid_t replica, int line) {
    release();
    dbh_ = t_.dbh();
    const tbs_status_t st = t_.check_db(db_replica_get_info(dbh_, uint32_t(replica), &info_), line);
    read_ = st == 0;
    return st;
  }
  // Frees through the handle the record was read with: the transaction may be over by now
  // (an early end or a failed check), and with it the frame's handle.
  void release() {
    if (read_ && dbh_ != nullptr) (void)db_replica_free_info(dbh_, &info_);
    read_ = false;
    dbh_ = nullptr;
    info_ = vob_replica_info_t{};
  }
  const vob_replica_info_t &info() const { return info_; }

 private:
  Trans &t_;
  db_db_h_t dbh_ = nullptr;
  vob_replica_info_t info_{};
  bool read_ = false;
};

// Stores `time` as the replica's incarnation through the replica's redefinition, which logs
// nothing and checks no access; below feature level 1 a VOB keeps no incarnations.  With
// `only_raise` an incarnation already at `time` or later stays.
tbs_status_t set_incarnation(Frame &f, tbs_dbid_t replica, int64_t time, bool only_raise,
                             const vob_event_info_t *event, int line) {
  vobh_t v = f.vobh();
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(v, &level), line); st != 0) return st;
  if (level < 1) return 0;
  Info held(f);
  if (tbs_status_t st = held.read(replica, line); st != 0) return st;
  if (only_raise && held.info().time >= time) return 0;
  vob_td_preserve_t mode = 0;
  if (tbs_status_t st = f.check(map_replica_get_td_preserve(v, replica, &mode), line); st != 0)
    return st;
  vob_replica_info_t info = held.info();
  info.time = time_t(time);
  return f.check(replica_redefine(v, replica, &info, mode, event, nullptr, 0, 0), line);
}

// The replica's name for a message (kNameSize bytes).
tbs_status_t name_of(Trans &t, tbs_dbid_t replica, std::string *name, int line) {
  char buffer[kNameSize] = "";
  const tbs_status_t st = map_obj_get_name(t.vobh(), replica, sizeof buffer, buffer);
  if (st != 0) return t.failed(st, line);
  *name = buffer;
  return 0;
}

// "Restore propagation started on replica\nNew row is: A=3 B=7\n": whole entries are taken
// while the comment, its newline included, stays within kCommentSize bytes; the first that does
// not fit ends the list, so the comment always ends with the row's newline.
tbs_status_t propagation_comment(Trans &t, const vob_epoch_row_entry_t *entries, int32_t count,
                                 std::string *out, int line) {
  const std::string frame = vob::replica::text(vob::replica::REPLICA_MSG_PROPAGATION_STARTED, "");
  const size_t room = kCommentSize - 1 - frame.size() - 1;  // the terminator and the newline
  std::string row = text(vob::replica::REPLICA_MSG_NEW_ROW);
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    if (tbs_status_t st = name_of(t, entries[i].replica_dbid, &name, line); st != 0) return st;
    const std::string item =
        text(vob::replica::REPLICA_MSG_ROW_ENTRY, name.c_str(), unsigned(entries[i].oplog_id));
    if (row.size() + item.size() > room) break;
    row += item;
  }
  *out = frame + row + "\n";
  return 0;
}

}  // namespace replica_recovery_w
}  // namespace

extern "C" {

tbs_status_t replica_mark_recovery(vobh_t v, tbs_dbid_t replica, int finished,
                                   const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "replica_mark_recovery";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_recovery_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::replica::kWriteFacility, kName, replica_recovery_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const bool replaying = entry != nullptr;
  int64_t recovery = 0;
  std::string comment;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {
        {replica_recovery_w::kOpCompleteEntry, 1, "v3 recovery complete"}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.restore_complete;
    if ((st = f.dbid_of(p.replica_oid, &replica, __LINE__)) != 0) return st;
    recovery = p.recovery_time;
    finished = 1;
    event = f.event();
  } else {
    replica_recovery_w::Info held(f);
    if ((st = held.read(replica, __LINE__)) != 0) return st;
    recovery = held.info().time;
    comment = vob::replica::text(finished != 0 ? vob::replica::REPLICA_MSG_RESTORE_FINISHED
                                               : vob::replica::REPLICA_MSG_RESTORE_STARTED);
  }
  tbs_dbid_t recorded = 0;
  if ((st = f.check(
           obj_add_event_com(v, replica, replica_recovery_w::kEvModify,
                             replica_recovery_w::kOpRestorereplica, 0, event, comment.c_str(),
                             replica_recovery_w::kMergeOwnFirst, &recorded),
           __LINE__)) != 0)
    return st;
  if (replaying) {
    // The partner's copy of the restoration: dropped unless it belongs to a later restoration;
    // an older one also leaves the incarnation behind, which the recovery time then raises.
    replica_recovery_w::Pending p;
    if ((st = replica_recovery_w::find_pending(f, replica, true, &p, __LINE__)) != 0) return st;
    bool raise = !p.found;
    if (p.found && p.read && p.time <= recovery) {
      if ((st = replica_recovery_w::drop_pending(f, p, __LINE__)) != 0) return st;
      raise = p.time < recovery;
    }
    if (raise && (st = replica_recovery_w::set_incarnation(f, replica, recovery, true, event,
                                                           __LINE__)) != 0)
      return st;
  }
  int32_t level = 0;
  if ((st = f.check(map_get_feature_level(v, &level), __LINE__)) != 0) return st;
  if (finished != 0 && level >= 1) {
    vob_oplog_data_t d{};
    if (!replaying) {
      d.op = replica_recovery_w::kOpCompleteEntry;
      if ((st = f.oid_of(replica, &d.u.restore_complete.replica_oid, __LINE__)) != 0) return st;
      d.u.restore_complete.recovery_time = time_t(recovery);
    }
    if ((st = f.log(replaying ? nullptr : &d, recorded, __LINE__)) != 0) return st;
  }
  return f.end(__LINE__);
}

tbs_status_t replica_set_recovery_epoch_row(vobh_t v, tbs_dbid_t replica, int32_t count,
                                            const vob_epoch_row_entry_t *entries,
                                            const vob_event_info_t *event,
                                            const vob_oplog_ent_t *entry) {
  static const char kName[] = "replica_set_recovery_epoch_row";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_recovery_w::kModule)) return TBS_ST_ERROR;
  const bool replaying = entry != nullptr;
  if (!replaying && (count < 0 || (count > 0 && entries == nullptr)))
    return vob::logw::invalid(kName, replica_recovery_w::kModule, __LINE__);
  vob::logw::Frame f(v, vob::replica::kWriteFacility, kName, replica_recovery_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = f.check(map_is_privileged(v, 0), __LINE__)) != 0) return st;
  tbs_dbid_t local = 0;
  if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
  std::vector<vob_epoch_row_entry_t> received;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{replica_recovery_w::kOpRestoreEntry, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.restorereplica;
    if ((st = f.dbid_of(p.replica_oid, &replica, __LINE__)) != 0) return st;
    event = f.event();
    const int32_t n = p.epoch_pairs != nullptr ? std::max(p.count, 0) : 0;
    received.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
      tbs_dbid_t dbid = 0;
      bool known = false;
      if ((st = f.dbid_if_known(p.epoch_pairs[i].replica_oid, &dbid, &known, __LINE__)) != 0)
        return st;
      if (known && dbid != 0) received.push_back({dbid, p.epoch_pairs[i].oplog_id});
    }
  } else if (replica != local) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(),
               vob::replica::REPLICA_MSG_RECOVERY_NOT_LOCAL);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  if ((st = vob::replica::typed(f, replica, vob::replica::kWriteFacility, __LINE__)) != 0)
    return st;
  int deleted = 0;
  if ((st = f.check(obj_get_flag(v, replica, vob::replica::kFlagDeleted, &deleted), __LINE__)) != 0)
    return st;
  if (deleted != 0) {
    if (replaying) return f.end(__LINE__);
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_DELETED);
    return f.failed(TBS_ST_ERROR, __LINE__);
  }
  const bool own = replica == local;
  replica_recovery_w::Pending p;
  if ((st = replica_recovery_w::find_pending(f, replica, replaying && !own, &p, __LINE__)) != 0)
    return st;
  // A received restoration no newer than the copy kept here is superseded by it.
  const bool superseded = replaying && !own && p.read && p.time >= int64_t(entry->time);
  const bool drop = p.found && (!replaying || (!own && p.read && !superseded));
  if (replaying) {
    replica_recovery_w::Info held(f);
    if ((st = held.read(replica, __LINE__)) != 0) return st;
    const int64_t incarnation = held.info().time;
    if (incarnation >= int64_t(entry->time)) {
      // Nothing changes, the pending copy included: it is dropped only for a newer restoration.
      if (imsg_should_trace(vob::replica::kWriteFacility, 2))
        imsg_print(IMSG_KIND_TRACE, vob::replica::table(),
                   incarnation == int64_t(entry->time) ? vob::replica::REPLICA_MSG_DUPLICATE_RESTORE
                                                       : vob::replica::REPLICA_MSG_STALE_RESTORE);
      return f.end(__LINE__);
    }
  }
  if (drop && (st = replica_recovery_w::drop_pending(f, p, __LINE__)) != 0) return st;
  if (replaying && !superseded && !own) {
    // R's row here becomes the received row: its entries as they came, every other replica of
    // the row at nothing received.
    for (const vob_epoch_row_entry_t &pair : received)
      if ((st = f.check(replica_restore_epoch_row_entry(v, replica, &pair), __LINE__)) != 0)
        return st;
    vob_epoch_row_entry_t *row = nullptr;
    int32_t row_count = 0;
    if ((st = f.check(replica_get_epoch_row(v, replica, STG_AREA_HEAP, &row, &row_count),
                      __LINE__)) != 0)
      return st;
    for (int32_t i = 0; i < row_count && st == 0; ++i) {
      const tbs_dbid_t r = row[i].replica_dbid;
      if (std::any_of(received.begin(), received.end(),
                      [r](const vob_epoch_row_entry_t &e) { return e.replica_dbid == r; }))
        continue;
      const vob_epoch_row_entry_t zero{r, 0};
      st = f.check(replica_restore_epoch_row_entry(v, replica, &zero), __LINE__);
    }
    (void)replica_free_epoch_row(v, replica, row, row_count);
    if (st != 0) return st;
  }
  std::string comment;
  if (!replaying &&
      (st = replica_recovery_w::propagation_comment(f, entries, count, &comment, __LINE__)) != 0)
    return st;
  tbs_dbid_t recorded = 0;
  if (!superseded &&
      (st = f.check(obj_add_event_com(v, replica, replica_recovery_w::kEvModify,
                                      replica_recovery_w::kOpChepoch, 0, event, comment.c_str(),
                                      replica_recovery_w::kMergeOwnFirst, &recorded),
                    __LINE__)) != 0)
    return st;
  const int64_t incarnation = replaying ? int64_t(entry->time) : unix_nt_time(nullptr);
  if ((st = replica_recovery_w::set_incarnation(f, replica, incarnation, false, event, __LINE__)) !=
      0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  if (replicated == 0 || (replaying && own)) return f.end(__LINE__);
  if (!replaying) {
    std::vector<vob_oplog_epoch_pair_t> pairs(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      if ((st = f.oid_of(entries[i].replica_dbid, &pairs[size_t(i)].replica_oid, __LINE__)) != 0)
        return st;
      pairs[size_t(i)].oplog_id = entries[i].oplog_id;
    }
    vob_oplog_data_t d{};
    d.op = replica_recovery_w::kOpRestoreEntry;
    if ((st = f.oid_of(replica, &d.u.restorereplica.replica_oid, __LINE__)) != 0) return st;
    d.u.restorereplica.count = count;
    d.u.restorereplica.epoch_pairs = pairs.empty() ? nullptr : pairs.data();
    if ((st = f.append_pending(&d, recorded, replica_recovery_w::kPendingRestoreId, incarnation,
                               __LINE__)) != 0)
      return st;
    return f.end(__LINE__);
  }
  if (superseded) return f.end(__LINE__);
  if ((st = f.append_pending(nullptr, recorded, replica_recovery_w::kPendingRestoreId, incarnation,
                             __LINE__)) != 0)
    return st;
  // The acknowledgement, unless this replica is being restored itself: then the transaction
  // ends first and the warning says why none comes.
  int awaiting = 0;
  if ((st = f.check(obj_get_flag(v, local, vob::replica::kFlagAwaitingRecovery, &awaiting),
                    __LINE__)) != 0)
    return st;
  if (awaiting != 0) {
    if ((st = f.end(__LINE__)) != 0) return st;
    (void)replica_report_cant_ack(v, replica);
    return 0;
  }
  if ((st = f.check(replica_ack_recovery_epoch_row(v, replica, incarnation, nullptr), __LINE__)) !=
      0)
    return st;
  return f.end(__LINE__);
}

tbs_status_t replica_ack_recovery_epoch_row(vobh_t v, tbs_dbid_t replica, int64_t time,
                                            const vob_oplog_ent_t *entry) {
  static const char kName[] = "replica_ack_recovery_epoch_row";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_recovery_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Frame f(v, vob::replica::kWriteFacility, kName, replica_recovery_w::kModule);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if ((st = f.check(map_is_privileged(v, 0), __LINE__)) != 0) return st;
  const bool replaying = entry != nullptr;
  if (replaying) {
    static constexpr vob::logw::Kind kKinds[] = {{replica_recovery_w::kOpAckEntry, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.ackrestorereplica;
    if ((st = f.dbid_of(p.replica_oid, &replica, __LINE__)) != 0) return st;
    time = p.op_time;
  }
  if ((st = vob::replica::typed(f, replica, vob::replica::kWriteFacility, __LINE__)) != 0)
    return st;
  tbs_dbid_t local = 0;
  if ((st = f.local_replica(&local, __LINE__)) != 0) return st;
  if (replaying && replica == local) {
    // A partner has taken note of this replica's restoration: the current one only, the one
    // whose time the pending entry carries, clears its flag.
    replica_recovery_w::Pending p;
    if ((st = replica_recovery_w::find_pending(f, local, true, &p, __LINE__)) != 0) return st;
    if (p.read && p.time == time) {
      const tbs_dbid_t partner = f.entry_replica();
      if (partner != 0 &&
          (st = f.check(obj_set_flag(v, partner, vob::replica::kFlagAwaitingRecovery, 0),
                        __LINE__)) != 0)
        return st;
    }
  }
  vob_oplog_data_t d{};
  if (!replaying) {
    d.op = replica_recovery_w::kOpAckEntry;
    if ((st = f.oid_of(replica, &d.u.ackrestorereplica.replica_oid, __LINE__)) != 0) return st;
    d.u.ackrestorereplica.op_time = time_t(time);
  }
  if ((st = f.log(replaying ? nullptr : &d, 0, __LINE__)) != 0) return st;
  return f.end(__LINE__);
}

tbs_status_t replica_report_cant_ack(vobh_t v, tbs_dbid_t replica) {
  static const char kName[] = "replica_report_cant_ack";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(v, replica_recovery_w::kModule)) return TBS_ST_ERROR;
  if (map_db_trans_in_progress(v) != 0) {
    tbs_log_int_error(vob::replica::kWriteFacility, vob::vob_table(),
                      replica_recovery_w::kVobTransInProgress, replica_recovery_w::kModule,
                      __LINE__, nullptr, kName);
    return TBS_ST_ERROR;
  }
  vob::logw::Trans t(v, vob::replica::kWriteFacility, kName, replica_recovery_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // The name is asked of the database: a replica it cannot name is still reported.
  char buffer[replica_recovery_w::kNameSize] = "";
  const std::string name = db_obj_get_name(t.dbh(), uint32_t(replica), sizeof buffer, buffer) == 0
                               ? std::string(buffer)
                               : vob::replica::text(vob::replica::REPLICA_MSG_DBID_NAME,
                                                    static_cast<unsigned long>(replica));
  imsg_print(IMSG_KIND_WARNING, vob::replica::table(), vob::replica::REPLICA_MSG_CANT_ACK,
             name.c_str());
  tbs_dbid_t local = 0;
  if ((st = t.check(map_get_wk_obj(v, vob::logw::kWkLocalReplica, &local), __LINE__)) != 0)
    return st;
  // The row is printed from a read of its own, which refuses to run inside a transaction.
  if ((st = t.end(__LINE__)) != 0) return st;
  return utl_print_epoch_row(v, local);
}

}  // extern "C"
