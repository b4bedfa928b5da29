// Replica writes: epoch rows and their entries, export rows, the replica flags, the import
// switch and the events recording an export or import of synchronisation data.  None of them
// is logged: they are this replica's own bookkeeping.
#include <cstdio>
#include <string>

#include "obj_logw_priv.h"
#include "replica_priv.h"
#include "vob/access/acc.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_modes.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/utl.h"

namespace {
namespace replica_w {

using vob::logw::Trans;
using vob::replica::kWriteFacility;

constexpr const char kModule[] = "replica_w";
constexpr vob_evkind_t kEvModify = 6;
constexpr vob_op_t kOpModifyData = 3, kOpChreplica = 47, kOpExportsync = 50,
                   kOpImportsync = 51, kOpChepoch = 52;
constexpr int kMergeOwnFirst = 2;
// Must equal the id under which replica_set_recovery_epoch_row appends its pending entry; with
// another value replica_waiting_for_recovery would find nothing to delete and the entry would
// outlive the recovery.
constexpr uint32_t kPendingRestoreId = 0xFFFFFFFFu;
// A row's text (old or new) holds at most this many characters before its newline; the whole
// comment fits a buffer of kCommentSize bytes.
constexpr size_t kRowTextMax = 510;
// Two full rows take 2 * (510 + 1) = 1022 characters, which leaves one character beside the
// terminator. A longer heading with two full rows therefore overflows, and replica_set_epoch_row
// cuts the joined text.
constexpr size_t kCommentSize = 1024;
constexpr size_t kNameSize = 256;

// The replica's name for a message (kNameSize bytes).
tbs_status_t name_of(Trans &t, tbs_dbid_t replica, std::string *name, int line) {
  char buffer[kNameSize] = "";
  const tbs_status_t st = map_obj_get_name(t.vobh(), replica, sizeof buffer, buffer);
  if (st != 0) return t.failed(st, line);
  *name = buffer;
  return 0;
}

// A message of the replica table with one text argument.
std::string text_of(int index, const std::string &arg) {
  // The format's result is ignored, so the buffer starts out empty: a format that writes nothing
  // gives an empty string, not stray bytes.
  char buffer[kCommentSize] = "";
  (void)imsg_snprintf(buffer, sizeof buffer, vob::replica::table(), index, arg.c_str());
  return buffer;
}

// "Old row was: B=3 C=7\n": each entry appended whole while the text stays within
// kRowTextMax characters; the first that does not fit is cut there and ends the entries.
tbs_status_t row_text(Trans &t, int heading, const vob_epoch_row_entry_t *entries, int32_t count,
                      std::string *out, int line) {
  // One buffer serves the heading and then each entry, so its content is copied into a string
  // before the next format overwrites it.
  char buffer[kCommentSize] = "";
  (void)imsg_snprintf(buffer, sizeof buffer, vob::replica::table(), heading);
  std::string text = buffer;
  // With a count of 0 the result is the heading and a newline. A replica whose name cannot be read
  // ends the call with `out` untouched.
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    if (tbs_status_t st = name_of(t, entries[i].replica_dbid, &name, line); st != 0) return st;
    (void)imsg_snprintf(buffer, sizeof buffer, vob::replica::table(),
                        vob::replica::REPLICA_MSG_ROW_ENTRY, name.c_str(),
                        unsigned(entries[i].oplog_id));
    const std::string piece = buffer;
    // With 505 characters held and a piece of 9, 514 exceeds 510, so 5 characters of the piece go
    // in and the row ends at 510 plus its newline. Text grows here only while it stays within the
    // limit, which keeps the subtraction below from wrapping as long as the heading itself fits.
    if (text.size() + piece.size() > kRowTextMax) {
      text.append(piece, 0, kRowTextMax - text.size());
      break;
    }
    text += piece;
  }
  *out = text + "\n";
  return 0;
}

// The write of a replica flag: set when `on`, else cleared.
tbs_status_t set_flag(Trans &t, tbs_dbid_t obj, uint32_t mask, bool on, int line) {
  return t.check(obj_set_flag(t.vobh(), obj, mask, on ? 1 : 0), line);
}

// The "modify" event of a replica change with `text` before the caller's comment.
tbs_status_t record(Trans &t, tbs_dbid_t obj, vob_op_t op, tbs_dbid_t related,
                    const vob_event_info_t *event, const char *text, int line) {
  // The new event's id is required by the call but dropped: these writes are not logged, while the
  // recovery functions pass theirs on to the log entry.
  tbs_dbid_t recorded = 0;
  // `text` may be null, as from replica_set_connected, when there is nothing to put before the
  // caller's comment.
  return t.check(obj_add_event_com(t.vobh(), obj, kEvModify, op, related, event, text,
                                   kMergeOwnFirst, &recorded),
                 line);
}

// The write transaction of a row's change: the traced kind check, the VOB owner or a
// privileged user (unless `*privileged` says the caller's run has found so already), and
// (with `check_removed`) a replica that is not deleted.
tbs_status_t start_row_write(Trans &t, tbs_dbid_t row_replica, bool check_removed,
                             bool *privileged = nullptr) {
  // On success the transaction is left open and the caller must finish it with t.end; on a nonzero
  // status the caller returns at once. The line numbers reported for failures are those of this
  // helper, not of its caller.
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  st = vob::replica::typed(t, row_replica, kWriteFacility, __LINE__);
  if (st != 0) return st;
  // A null pointer means the check is made on each call. Otherwise the flag is raised only after
  // the check has passed, so a refusal leaves it false and the next call asks again. The answer
  // holds for this VOB handle, so a flag must not be carried over to another one.
  if (privileged == nullptr || !*privileged) {
    st = t.check(map_is_privileged(t.vobh(), 0), __LINE__);
    if (st != 0) return st;
    if (privileged != nullptr) *privileged = true;
  }
  if (!check_removed) return st;
  return t.check(replica_ensure_not_removed(t.vobh(), row_replica), __LINE__);
}

// The write transaction of a flag's change, for the VOB owner or a privileged user only.
tbs_status_t start_privileged(Trans &t) {
  // As with start_row_write, success leaves the transaction open for the caller to end. The
  // privilege is asked only once the transaction has started.
  const tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  return st != 0 ? st : t.check(map_is_privileged(t.vobh(), 0), __LINE__);
}

}  // namespace replica_w
}  // namespace

// Where the entry goes depends on whose it is. Another replica's entry is written to the row
// alone. The row replica's own entry is written to its row and to the local replica's row too:
// with local 3, row 7 and the pair {7, 40}, rows 7 and 3 both get 40 for replica 7. The local
// replica's own entry is stored in no row; it moves the log's id instead.
tbs_status_t vob::replica::set_epoch_row_entry_in_run(vobh_t vobh, tbs_dbid_t row_replica,
                                                      const vob_epoch_row_entry_t *pair,
                                                      int skip_removed, bool *privileged) {
  // Traced and reported under the exported function's name, since that function is a thin wrapper
  // over this one.
  vob::trace_called(kWriteFacility, "replica_set_epoch_row_entry");
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  if (pair == nullptr)
    return vob::logw::invalid("replica_set_epoch_row_entry", replica_w::kModule, __LINE__);
  vob::logw::Trans t(vobh, kWriteFacility, "replica_set_epoch_row_entry", replica_w::kModule);
  // The sense is inverted: a `skip_removed` of 0 asks for the check that refuses a removed
  // replica, and a nonzero value lets its row be written.
  tbs_status_t st = replica_w::start_row_write(t, row_replica, skip_removed == 0, privileged);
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
      // Outside a recovery the request is refused before anything is written.
      if (awaiting == 0) {
        imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_OWN_ENTRY);
        return t.failed(TBS_ST_ERROR, __LINE__);
      }
      // The log's id itself is reset to the given value, and the function ends the transaction
      // here without touching a stored row.
      st = t.check_db(db_oplog_reset_oplog_id(t.dbh(), pair->oplog_id), __LINE__);
      if (st != 0) return st;
      return t.end(__LINE__);
    }
    st = t.check_db(db_replica_set_epoch_row_entry(t.dbh(), uint32_t(row_replica), pair),
                    __LINE__);
    if (st != 0) return st;
    // The second copy, in the local row. Both writes belong to the one transaction, which is ended
    // only after both have succeeded.
    st = t.check_db(db_replica_set_epoch_row_entry(t.dbh(), uint32_t(local), pair), __LINE__);
    if (st != 0) return st;
    return t.end(__LINE__);
  }
  st = t.check_db(db_replica_set_epoch_row_entry(t.dbh(), uint32_t(row_replica), pair), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

extern "C" {

tbs_status_t replica_set_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                         const vob_epoch_row_entry_t *pair, int skip_removed) {
  // A fresh flag for each call, so the privilege is always checked here. A caller setting many
  // entries can use set_epoch_row_entry_in_run with one flag and pay for the check once.
  bool privileged = false;
  return vob::replica::set_epoch_row_entry_in_run(vobh, row_replica, pair, skip_removed,
                                                  &privileged);
}

// Writes one entry into one row and nothing else: unlike replica_set_epoch_row_entry it never
// copies a replica's own entry to the local row, and it refuses the local replica's own entry even
// during a recovery. replica_set_epoch_row and replica_set_recovery_epoch_row call it for each
// entry while their own transaction is open.
tbs_status_t replica_restore_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                             const vob_epoch_row_entry_t *pair) {
  vob::trace_called(vob::replica::kWriteFacility, "replica_restore_epoch_row_entry");
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  if (pair == nullptr)
    return vob::logw::invalid("replica_restore_epoch_row_entry", replica_w::kModule, __LINE__);
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, "replica_restore_epoch_row_entry",
                     replica_w::kModule);
  tbs_status_t st = replica_w::start_row_write(t, row_replica, true);
  if (st != 0) return st;
  // The local replica is looked up only when the entry is the row replica's own, the one case in
  // which the answer matters.
  if (row_replica == pair->replica_dbid) {
    tbs_dbid_t local = 0;
    st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
    if (st != 0) return st;
    // The local replica's own entry is the log's current id; a stored copy would go stale.
    if (row_replica == local)
      return t.failed(vob::logw::invalid("replica_restore_epoch_row_entry", replica_w::kModule,
                                         __LINE__, TBS_ST_ERROR),
                      __LINE__);
  }
  st = t.check_db(db_replica_set_epoch_row_entry(t.dbh(), uint32_t(row_replica), pair), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

// Only the entries passed in are written; the others in the row keep their values, whereas
// replica_set_recovery_epoch_row sets them to 0. With an old row of B=3 C=7 and the one entry B=5,
// the row becomes B=5 C=7, while the event shows B=3 C=7 as old and just B=5 as new. If one entry
// is refused, the call fails and records no event.
tbs_status_t replica_set_epoch_row(vobh_t vobh, tbs_dbid_t replica, int32_t count,
                                   const vob_epoch_row_entry_t *entries,
                                   const vob_event_info_t *event) {
  static const char kName[] = "replica_set_epoch_row";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  // A count of 0 is accepted, with or without an array: no entry changes, but the event is still
  // recorded.
  if (count < 0 || (count > 0 && entries == nullptr) || event == nullptr)
    return vob::logw::invalid(kName, replica_w::kModule, __LINE__);
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  tbs_status_t st = replica_w::start_row_write(t, replica, true);
  if (st != 0) return st;
  vob_epoch_row_entry_t *old = nullptr;
  int32_t old_count = 0;
  // Read before the first write, since the writes below replace the values that the event must
  // show as old.
  st = t.check(replica_get_epoch_row(vobh, replica, STG_AREA_HEAP, &old, &old_count), __LINE__);
  if (st != 0) return st;
  // From here until the old row is freed, failures are kept in `st` instead of being returned; an
  // early return would leak the heap copy.
  for (int32_t i = 0; st == 0 && i < count; ++i)
    st = t.check(replica_restore_epoch_row_entry(vobh, replica, &entries[i]), __LINE__);
  std::string old_text, new_text, name;
  if (st == 0)
    st = replica_w::row_text(t, vob::replica::REPLICA_MSG_OLD_ROW, old, old_count, &old_text,
                             __LINE__);
  // Reached on success and on failure alike. The old row's text has been built by now, so nothing
  // needs the array any more.
  stg_free(old);
  if (st == 0)
    st = replica_w::row_text(t, vob::replica::REPLICA_MSG_NEW_ROW, entries, count, &new_text,
                             __LINE__);
  if (st != 0) return st;
  char heading[replica_w::kCommentSize] = "";
  (void)imsg_snprintf(heading, sizeof heading, vob::replica::table(),
                      vob::replica::REPLICA_MSG_CHEPOCH);
  std::string comment = std::string(heading) + old_text + new_text;
  // A text of exactly 1024 characters is too long as well, because the terminator needs a byte.
  // Two full rows and a heading of 20 make 1042, cut to 1023: the heading and the old row come
  // first, so the loss falls on the end of the new row.
  if (comment.size() >= replica_w::kCommentSize) {
    comment.resize(replica_w::kCommentSize - 1);
    if (imsg_should_trace(vob::replica::kWriteFacility, 1))
      imsg_print(IMSG_KIND_TRACE, vob::replica::table(),
                 vob::replica::REPLICA_MSG_CHEPOCH_TRUNCATED, int(replica_w::kCommentSize),
                 int(old_text.size()), int(new_text.size()));
  }
  tbs_dbid_t recorded = 0;
  // Called directly and not through `record`, so that a failure can be traced before it is passed
  // to the transaction.
  st = obj_add_event_com(vobh, replica, replica_w::kEvModify, replica_w::kOpChepoch, 0, event,
                         comment.c_str(), replica_w::kMergeOwnFirst, &recorded);
  if (st != 0) {
    if (imsg_should_trace(vob::replica::kWriteFacility, 1))
      imsg_print(IMSG_KIND_TRACE, vob::replica::table(), vob::replica::REPLICA_MSG_EVENT_FAILED);
    return t.failed(st, __LINE__);
  }
  return t.end(__LINE__);
}

tbs_status_t replica_set_export_row(vobh_t vobh, tbs_dbid_t replica, time_t export_time,
                                    int32_t count, const vob_epoch_row_entry_t *entries) {
  static const char kName[] = "replica_set_export_row";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && entries == nullptr))
    return vob::logw::invalid(kName, replica_w::kModule, __LINE__);
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  // A removed replica gets no new export row, though replica_delete_export_row still accepts one.
  tbs_status_t st = replica_w::start_row_write(t, replica, true);
  if (st != 0) return st;
  st = t.check_db(
      db_replica_set_exprt_row(t.dbh(), uint32_t(replica), export_time, count, entries), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t replica_delete_export_row(vobh_t vobh, tbs_dbid_t replica, time_t export_time) {
  static const char kName[] = "replica_delete_export_row";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  // The check for a removed replica is left out, so export rows kept for a replica can still be
  // deleted after the replica itself has been removed.
  tbs_status_t st = replica_w::start_row_write(t, replica, false);
  if (st != 0) return st;
  st = t.check_db(db_replica_delete_exprt_row(t.dbh(), uint32_t(replica), export_time), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t replica_mark_for_delete(vobh_t vobh, tbs_dbid_t replica) {
  static const char kName[] = "replica_mark_for_delete";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  tbs_status_t st = replica_w::start_privileged(t);
  if (st != 0) return st;
  tbs_dbid_t master = 0, local = 0;
  st = t.check(obj_get_master(vobh, replica, 0, &master), __LINE__);
  if (st == 0) st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  // The replica must be mastered here or by itself. With local 3 and replica 7, a master of 3 or 7
  // passes and a master of 5 is refused.
  if (master != local && master != replica) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_NOT_MASTERED);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  std::string name;
  st = replica_w::set_flag(t, replica, vob::replica::kFlagMarkedForDelete, true, __LINE__);
  if (st == 0) st = replica_w::name_of(t, replica, &name, __LINE__);
  if (st != 0) return st;
  vob_event_info_t current{};
  // The caller supplies no event, so the current event information is fetched. It is on the heap
  // and is freed below before the status of `record` is looked at, which covers both outcomes.
  st = t.check(event_info_get_curr(vobh, STG_AREA_HEAP, &current), __LINE__);
  if (st != 0) return st;
  st = replica_w::record(t, replica, replica_w::kOpModifyData, 0, &current,
                         replica_w::text_of(vob::replica::REPLICA_MSG_MARKED, name).c_str(),
                         __LINE__);
  (void)event_info_free(vobh, &current);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t replica_waiting_for_recovery(vobh_t vobh, tbs_dbid_t replica, int on) {
  static const char kName[] = "replica_waiting_for_recovery";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  tbs_status_t st = replica_w::start_privileged(t);
  // Applies to clearing the flag as well as to setting it.
  if (st == 0) st = t.check(replica_ensure_not_removed(vobh, replica), __LINE__);
  if (st == 0)
    st = replica_w::set_flag(t, replica, vob::replica::kFlagAwaitingRecovery, on != 0, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  // Clearing another replica's flag leaves the log alone, and so does setting the flag. Flag and
  // entry go in one transaction. Once the entry is gone, replica_ack_recovery_epoch_row has no
  // pending time to compare with, so a late acknowledgement clears no partner's flag.
  if (on == 0 && replica == local) {
    // The recovery is over: the pending entry a restore left in the local log goes.
    uint32_t order = 0, read_order = 0;
    const int32_t db = db_oplog_find_entry(t.dbh(), uint32_t(local), replica_w::kPendingRestoreId,
                                           &order, &read_order);
    // Having no entry is normal, for instance when the flag is cleared a second time. Other
    // database failures still reach check_db and end the call.
    if (db != vob::logw::kDbNotFound) {
      st = t.check_db(db, __LINE__);
      // The deletion goes by the entry's order in the log, not by its id; `read_order` is needed
      // only for reading an entry, which is not done here.
      if (st == 0) st = t.check_db(db_oplog_delete_entries(t.dbh(), &order, 1), __LINE__);
      if (st != 0) return st;
    }
  }
  return t.end(__LINE__);
}

tbs_status_t replica_set_connected(vobh_t vobh, tbs_dbid_t replica, int connected,
                                   const vob_event_info_t *event) {
  static const char kName[] = "replica_set_connected";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::logw::invalid(kName, replica_w::kModule, __LINE__);
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0) st = vob::replica::typed(t, replica, vob::replica::kWriteFacility, __LINE__);
  if (st != 0) return st;
  int deleted = 0;
  st = t.check(obj_get_flag(vobh, replica, vob::replica::kFlagDeleted, &deleted), __LINE__);
  if (st != 0) return st;
  if (deleted != 0) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_DELETED);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  tbs_dbid_t local = 0;
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  // Connectivity describes a partner as seen from here, so the local replica has none to set.
  if (replica == local) {
    imsg_print(IMSG_KIND_ERROR, vob::replica::table(), vob::replica::REPLICA_MSG_OWN_CONNECTIVITY);
    return t.failed(TBS_ST_ERROR, __LINE__);
  }
  // Access to the chreplica operation decides here, in place of the owner or privileged user check
  // that the other flag setters make through start_privileged.
  st = t.check(
      acc_check_simple_modify_perm_opt_master_opt(replica_w::kOpChreplica, vobh, replica, 0, 1),
      __LINE__);
  // The stored flag has the opposite sense: `connected` of 0 sets it and any other value clears
  // it. The event follows even when the flag already had that value.
  if (st == 0)
    st = replica_w::set_flag(t, replica, vob::replica::kFlagDisconnected, connected == 0, __LINE__);
  if (st == 0)
    st = replica_w::record(t, replica, replica_w::kOpChreplica, 0, event, nullptr, __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t replica_set_import_switch(vobh_t vobh, tbs_dbid_t object, int on) {
  static const char kName[] = "replica_set_import_switch";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  // The switch lets a replay take a deleted replica's operations: replication tools run
  // privileged, nobody else turns it.
  tbs_status_t st = replica_w::start_privileged(t);
  // No event is recorded for the switch; the flag is the only thing written.
  if (st == 0)
    st = replica_w::set_flag(t, object, vob::replica::kFlagImportSwitch, on != 0, __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t replica_exportsync(vobh_t vobh, tbs_dbid_t replica, const vob_event_info_t *event) {
  static const char kName[] = "replica_exportsync";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  // An export needs a named target, so 0 is refused here, while replica_importsync accepts it as
  // an unknown source.
  if (replica == 0 || event == nullptr)
    return vob::logw::invalid(kName, replica_w::kModule, __LINE__);
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  std::string name;
  // The event is attached to the target replica with the local one as the related object.
  // replica_importsync does the reverse: its event sits on the local replica and relates to the
  // source.
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st == 0) st = replica_w::name_of(t, replica, &name, __LINE__);
  if (st == 0)
    st = replica_w::record(t, replica, replica_w::kOpExportsync, local, event,
                           replica_w::text_of(vob::replica::REPLICA_MSG_EXPORTED, name).c_str(),
                           __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t replica_importsync(vobh_t vobh, tbs_dbid_t replica, const vob_event_info_t *event) {
  static const char kName[] = "replica_importsync";
  vob::trace_called(vob::replica::kWriteFacility, kName);
  if (!VOB_CHECK_HANDLE(vobh, replica_w::kModule)) return TBS_ST_ERROR;
  if (event == nullptr) return vob::logw::invalid(kName, replica_w::kModule, __LINE__);
  vob::logw::Trans t(vobh, vob::replica::kWriteFacility, kName, replica_w::kModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_dbid_t local = 0;
  st = t.check(map_get_wk_obj(vobh, vob::logw::kWkLocalReplica, &local), __LINE__);
  if (st != 0) return st;
  std::string name;
  // A replica of 0 has no name to look up, so a fixed text from the message table stands in. The
  // import is still recorded, with 0 as the related object.
  if (replica != 0) {
    st = replica_w::name_of(t, replica, &name, __LINE__);
    if (st != 0) return st;
  } else {
    char buffer[replica_w::kNameSize] = "";
    (void)imsg_snprintf(buffer, sizeof buffer, vob::replica::table(),
                        vob::replica::REPLICA_MSG_NAME_UNAVAILABLE);
    name = buffer;
  }
  st = replica_w::record(t, local, replica_w::kOpImportsync, replica, event,
                         replica_w::text_of(vob::replica::REPLICA_MSG_IMPORTED, name).c_str(),
                         __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

}  // extern "C"
