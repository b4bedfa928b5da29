// Private to objbase: the frame of every logged write.  One write transaction; with a received
// entry, the replay prologue (event, kind, level, replica, sequence, payload); the epilogue
// that appends the entry (the received one as it came, or a new one) and advances the epoch
// rows; the failure path of the operation's facility.  Payloads are freed on every exit and the
// transaction is aborted unless it was ended.
#ifndef VOB_OBJECT_OBJ_LOGW_PRIV_H
#define VOB_OBJECT_OBJ_LOGW_PRIV_H

#include <cstddef>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/oplog_xdr.h"

namespace vob::logw {

// Index of "Invalid input arguments to "%s".\n" in the common table of the basic types.
inline constexpr int kCommonInvalidArgs = 38;
inline constexpr vob_wkobj_t kWkLocalReplica = 21;
// Database status "not found".
inline constexpr int32_t kDbNotFound = 2;
// Index of "Operation "%s" not valid while VOB feature level is less than %d.\n" in the
// general table ("vob").
inline constexpr int kVobLevelTooLow = 81;

// The internal error for invalid arguments of `routine`, then `st`.
tbs_status_t invalid(const char *routine, const char *module, int line,
                     tbs_status_t st = TBS_ST_EINVAL);
// "Unexpected error.\n" as an internal error, then 1001.
tbs_status_t unexpected(const char *module, int line);

// Versions and derived objects: their oid for a payload is read past the cache when their
// meta-type came from it.
inline bool reads_oid_through(int32_t m) {
  return m == 3 || m == 6 || m == 8 || m == 9 || m == 22 || m == 26;
}

// The oid of `obj` for a payload (0: the null oid), read past the cache for a version or
// derived object whose meta-type came from it.
tbs_status_t oid_for_payload(vobh_t v, tbs_dbid_t obj, tbs_oid_t *oid);

// Meta-types whose changes go to the operation log of a replicated VOB; pools, trigger types
// and derived objects stay local.
inline bool logged_kind(int32_t m) {
  return m == 1 || m == 2 || m == 3 || (m >= 5 && m <= 8) || m == 10 || m == 11 ||
         (m >= 13 && m <= 16) || m == 18 || m == 20 || m == 24 || m == 25 || (m >= 27 && m <= 44);
}

// A kind an operation accepts in replay: its minimum feature level (0 none) and the label the
// level rule prints (NULL: the kind's name in the operation vocabulary).
struct Kind {
  vob_oplog_op_t op;
  int32_t min_level;
  const char *label;
};

// The transaction of one operation with the failure path of its facility.
class Trans {
 public:
  Trans(vobh_t v, const char *facility, const char *routine, const char *module)
      : v_(v), facility_(facility), routine_(routine), module_(module) {}
  Trans(const Trans &) = delete;
  Trans &operator=(const Trans &) = delete;
  ~Trans() {
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
  }
  tbs_status_t start(int32_t intent, int line) {
    return check(map_db_start_trans(v_, MAP_DB_AREA_VOB, intent, &dbh_), line);
  }
  // A transaction on another database area (the derived-object reference area).
  tbs_status_t start_in(int32_t area, int32_t intent, int line) {
    return check(map_db_start_trans(v_, area, intent, &dbh_), line);
  }
  db_db_h_t dbh() const { return dbh_; }
  vobh_t vobh() const { return v_; }
  const char *routine() const { return routine_; }
  const char *module() const { return module_; }
  const char *facility() const { return facility_; }
  bool open() const { return dbh_ != nullptr; }
  tbs_status_t end(int line) {
    if (dbh_ == nullptr) return 0;
    return check(map_db_end_trans(v_, &dbh_), line);
  }
  tbs_status_t check(tbs_status_t st, int line) { return st != 0 ? failed(st, line) : 0; }
  // A database status: 0, or its mapped status after the failure path.
  tbs_status_t check_db(int32_t db_status, int line);
  tbs_status_t failed(tbs_status_t st, int line, bool not_found = false);

 private:
  vobh_t v_;
  const char *facility_;
  const char *routine_;
  const char *module_;
  db_db_h_t dbh_ = nullptr;
};

// A logged write: the transaction, the replay state and the payloads it owns.
class Frame : public Trans {
 public:
  using Trans::Trans;
  ~Frame();

  // The replay prologue for `entry`, accepted as one of `kinds`: the entry's event, the kind
  // and its level, the local replica, the entry's replica, the sequence rule, the decoded
  // payload and its kind.  Fails through the failure path.
  tbs_status_t replay(const vob_oplog_ent_t *entry, const Kind *kinds, size_t count, int line);
  // The sequence rule again, in a transaction started anew after the first one ended.
  tbs_status_t recheck_sequence(int line);
  // The prologue of an entry no operation applies but the log records as done: the local
  // replica, the entry's replica (an unknown one remembered as missing, 1028) and the sequence
  // rule; the payload stays unread.
  tbs_status_t adopt(const vob_oplog_ent_t *entry, int line);
  // The event on the VOB object that says the entry was skipped for want of `missing`: kind
  // "modify", operation "importsync", the entry's kind and the oid in its comment.
  tbs_status_t skipped_event(const tbs_oid_t &missing, tbs_dbid_t *event, int line);
  // The local dbid of a payload's object: 0 for the null oid; an unknown oid is remembered as
  // missing, 1028.
  tbs_status_t dbid_of(const tbs_oid_t &oid, tbs_dbid_t *dbid, int line);
  // dbid_of for a batch that skips entries naming objects this VOB lacks: an unknown oid is
  // remembered as missing and answers *known false, and the transaction goes on.
  tbs_status_t dbid_if_known(const tbs_oid_t &oid, tbs_dbid_t *dbid, bool *known, int line);
  // The dbids of a payload's list: unknown oids remembered and left out; the list is the
  // frame's until it returns.
  tbs_status_t dbids_of(const tbs_oid_t *oids, size_t count, const std::vector<tbs_dbid_t> **out,
                        int line);
  // A replayed creation's master: the entry's replica, which must be named.
  tbs_status_t creation_master(tbs_dbid_t *master, int line);
  // The oid for a payload of `obj` (0: the null oid).
  tbs_status_t oid_of(tbs_dbid_t obj, tbs_oid_t *oid, int line);
  // The epilogue, in a replicated VOB only: the received entry, or `fresh` encoded, appended
  // with `event` (0 for none); then the epoch rows of a replayed entry with an id.
  tbs_status_t log(const vob_oplog_data_t *fresh, tbs_dbid_t event, int line);
  // The epilogue without the replicated test (the caller has asked it).  With
  // `encode_unnumbered` a received entry without an id (0) carries `fresh` encoded anew
  // instead of the bytes it came with.
  tbs_status_t append(const vob_oplog_data_t *fresh, tbs_dbid_t event, int line,
                      bool encode_unnumbered = false);
  // The epilogue of a restore's pending entry (the caller has asked the replicated test): the
  // received entry as it came, or `fresh` encoded as an entry of the local replica numbered
  // `id` with op time `time`.  No epoch row advances: the pending number stands outside the
  // sequence of the rows.
  tbs_status_t append_pending(const vob_oplog_data_t *fresh, tbs_dbid_t event, uint32_t id,
                              int64_t time, int line);

  bool replaying() const { return entry_ != nullptr; }
  const vob_oplog_ent_t *entry() const { return entry_; }
  const vob_oplog_data_t &payload() const { return payload_; }
  vob_event_info_t *event() const { return event_; }
  tbs_dbid_t entry_replica() const { return replica_; }
  tbs_status_t local_replica(tbs_dbid_t *local, int line);
  // The local replica's preservation mode: 1 (identities and permissions preserved) for a VOB
  // without a local replica.
  tbs_status_t local_preservation(int32_t *mode, int line);
  // Whether ACLs and role-map settings of the operation keep their identities: always outside
  // replay; in replay when the local replica and the entry's origin (`entry_mode`, the
  // preservation mode the entry carries) both preserve identities and permissions (mode 1), or
  // when the entry was made by the local replica itself while that replica awaits recovery.
  // Otherwise the caller folds the received identities into its own.
  tbs_status_t keeps_identities(int32_t entry_mode, bool *keep, int line);

 private:
  tbs_status_t origin(int line);
  tbs_status_t advance_epochs(int line);

  const vob_oplog_ent_t *entry_ = nullptr;
  vob_event_info_t *event_ = nullptr;
  tbs_dbid_t local_ = 0;
  bool have_local_ = false;
  tbs_dbid_t replica_ = 0;
  vob_oplog_data_t payload_{};
  vob_oplog_data_t *decoded_ = nullptr;
  XDR *encoded_ = nullptr;
  std::vector<tbs_dbid_t> list_;
  // Set by append_pending for the one append it makes.
  bool pending_ = false;
  uint32_t pending_id_ = 0;
  int64_t pending_time_ = 0;
};

}  // namespace vob::logw

#endif
