// The trim of the operation log: the qualifying entries form a prefix of the log, read and
// deleted batch by batch, each batch committed before the next is read.  The replay of
// received entries: the write operation of each kind in its replay form, retried when it
// reports a concurrent change, and an entry naming an object this VOB lacks recorded as done.
#include "vob/replica/oplog_w.h"

#include <cstdlib>
#include <cstring>

#include "ks/credutl.h"
#include "msg_rows.h"
#include "obj_logw_priv.h"
#include "vob/access/attype.h"
#include "vob/access/brtype.h"
#include "vob/access/domain.h"
#include "vob/access/eltype.h"
#include "vob/access/hltype.h"
#include "vob/access/lbtype.h"
#include "vob/access/policy.h"
#include "vob/access/role.h"
#include "vob/access/rolemap.h"
#include "vob/access/state.h"
#include "vob/access/sttype.h"
#include "vob/activity/act.h"
#include "vob/activity/act_w.h"
#include "vob/activity/actype.h"
#include "vob/activity/chkpnt_w.h"
#include "vob/activity/procdef_w.h"
#include "vob/activity/sfm_activity_w.h"
#include "vob/activity/sfm_baseline_w.h"
#include "vob/activity/sfm_component_w.h"
#include "vob/activity/sfm_folder_w.h"
#include "vob/activity/sfm_project_w.h"
#include "vob/activity/sfm_stream_w.h"
#include "vob/activity/sfm_timeline_w.h"
#include "vob/activity/sfm_view.h"
#include "vob/activity/work.h"
#include "vob/object/event.h"
#include "vob/object/hlink_w.h"
#include "vob/object/ob_create_w.h"
#include "vob/object/ob_protect_w.h"
#include "vob/object/ob_settings_w.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj_assoc_w.h"
#include "vob/object/obj_prot_w.h"
#include "vob/object/obj_w.h"
#include "vob/object/user_w.h"
#include "vob/replica/replica.h"
#include "vob/replica/rptype.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/version/branch.h"
#include "vob/version/branch_w.h"
#include "vob/version/elem_change_w.h"
#include "vob/version/elem_w.h"
#include "vob/version/nsdir.h"
#include "vob/version/slink.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"
#include "vob/version/vermap.h"

namespace {


constexpr const char kOplogWFacility[] = "vob/oplog";
constexpr const char kOplogWModule[] = "lib/vob/oplog_w";
constexpr const char kName[] = "oplog_trim_entries";
// This also sizes the `entries` and `orders` arrays, so a batch may not be asked for more than
// this many entries without overrunning both.
constexpr int32_t kOplogWBatchMax = 100;

// Entries per batch: the environment's setting when it is 1 to 100, else 100.
int32_t oplog_w_batch_size() {
  // `std::atoi` gives 0 for text that does not begin with a number, and 0 is out of range like an
  // unset variable.
  const char *setting = std::getenv("QUILLON_MAX_OPLOG_TRIM_ENTRIES");
  const int n = setting != nullptr ? std::atoi(setting) : 0;
  // A value out of range falls back to the maximum; it is not clamped to the nearer end. "25"
  // gives 25, while "0", "-5", "abc" and "250" all give 100. The result is therefore at least 1,
  // which the end-of-log test in `oplog_trim_entries` relies on: with 0 an empty batch would not
  // count as short.
  return n >= 1 && n <= kOplogWBatchMax ? int32_t(n) : kOplogWBatchMax;
}

// A batch read from the log, given back to the database client when it goes.
struct OplogWBatch {
  // Must be set before `count` becomes positive, because `release` passes it to the client along
  // with the entries.
  db_db_h_t dbh = nullptr;
  db_oplog_entry_t entries[kOplogWBatchMax];
  // Number of entries the client filled in and that still have to be given back; 0 means the batch
  // owns nothing.
  int32_t count = 0;
  OplogWBatch() { std::memset(entries, 0, sizeof entries); }
  // A copy would hold the same client memory, and both destructors would free it.
  OplogWBatch(const OplogWBatch &) = delete;
  OplogWBatch &operator=(const OplogWBatch &) = delete;
  ~OplogWBatch() { release(); }
  // May be called repeatedly: the first call resets `count` to 0, so a later one, or the
  // destructor, frees nothing. The entries are zeroed as well, so whatever is needed from them has
  // to be read before this call.
  void release() {
    if (count > 0) (void)db_oplog_free_entries(dbh, entries, count);
    std::memset(entries, 0, sizeof(db_oplog_entry_t) * size_t(count > 0 ? count : 0));
    count = 0;
  }
};

}  // namespace

extern "C" {

// Deletes the leading entries that meet the limit and reports how many went. The number is stored
// in one place, after the last batch has been committed, so on an error return `*count` is still 0
// although batches committed earlier stay deleted. A caller that gets an error cannot take 0 to
// mean that the log is unchanged.
tbs_status_t oplog_trim_entries(vobh_t vobh, int by_time, time_t time_limit,
                                vob_oplog_order_t order_limit, int32_t *count) {
  const int32_t n_max = oplog_w_batch_size();
  vob::trace_called(kOplogWFacility, kName);
  // Cleared ahead of the handle check so that every later early return leaves a defined value.
  if (count != nullptr) *count = 0;
  if (!VOB_CHECK_HANDLE(vobh, kOplogWModule)) return TBS_ST_ERROR;
  if (count == nullptr) return vob::logw::invalid(kName, kOplogWModule, __LINE__);
  // Declared before `batch`, and so destroyed after it: on any return the entries are freed while
  // this object still exists.
  vob::logw::Trans t(vobh, kOplogWFacility, kName, kOplogWModule);
  int replicated = 0;
  tbs_status_t st = map_is_replicated(vobh, &replicated);
  if (st != 0) return t.failed(st, __LINE__);
  // A VOB that is not replicated is a successful call that trims nothing; no transaction is
  // started for it.
  if (replicated == 0) return 0;
  // Only the low 32 bits of a creation time are kept for the comparison, unsigned.
  const uint32_t limit_low = uint32_t(uint64_t(time_limit));
  // The two limits differ at the edge. By time the comparison is strict, so an entry created
  // exactly at the limit stays; by order it is inclusive, so with `order_limit` 50 entry 50 is
  // deleted too. In the time case a limit of 4294967396, which is 2^32 + 100, is compared as 100.
  auto qualifies = [&](const db_oplog_entry_t &e) {
    return by_time != 0 ? uint32_t(e.create_time) < limit_low : e.oplog_order <= order_limit;
  };
  int32_t deleted = 0;
  // Order of the last entry handled so far, handed to each read as the place to go on from. It is
  // carried from one transaction to the next, since the batch itself is released in between.
  vob_oplog_order_t position = 0;
  OplogWBatch batch;
  // The delete call takes a plain array of orders, so they are gathered here from the entry
  // structures. It has room for the largest batch.
  uint32_t orders[kOplogWBatchMax];
  // Each turn is one complete transaction: read, delete, release, commit. `last` is set either by
  // a short read or by meeting an entry that does not qualify.
  for (bool last = false; !last;) {
    st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
    if (st != 0) return st;
    // Taken anew for each transaction and stored before the read, so that `release` has a handle
    // for whatever the read returns.
    batch.dbh = t.dbh();
    int32_t got = 0;
    const int32_t db = db_oplog_next_entries(t.dbh(), 0, position, n_max, batch.entries, &got);
    // Recorded before the result is checked: if the read fails after returning some entries, the
    // `release` below still gives them back. A negative number is treated as none.
    batch.count = got > 0 ? got : 0;
    if (db != 0) {
      batch.release();
      return t.check_db(db, __LINE__);
    }
    // A batch that is not full means the log ends here. With 250 qualifying entries and a batch
    // size of 100 the reads return 100, 100 and 50. With 200 entries the second batch is full, so
    // a third read is needed, and it returns nothing.
    last = batch.count < n_max;
    // An empty batch has no last entry, so the code below would index `entries[-1]`. The
    // transaction has been started all the same and is ended before leaving the loop.
    if (batch.count == 0) {
      st = t.end(__LINE__);
      if (st != 0) return st;
      break;
    }
    // One test of the last entry decides for the whole batch. This holds because the qualifying
    // entries come first in the log: if the last one qualifies, so do those before it, and a
    // single call can delete them all.
    if (qualifies(batch.entries[batch.count - 1])) {
      for (int32_t i = 0; i < batch.count; ++i) orders[i] = batch.entries[i].oplog_order;
      const int32_t del = db_oplog_delete_entries(t.dbh(), orders, batch.count);
      if (del != 0) {
        // The entries are given back before the error is passed to `check_db`, here as on the
        // other error paths.
        batch.release();
        return t.check_db(del, __LINE__);
      }
      deleted += batch.count;
    } else {
      // The batch holds the boundary: its qualifying entries go one by one up to it.
      last = true;
      // With orders 101 to 200 in the batch and an order limit of 150, entries 101 to 150 are
      // deleted and the loop stops at 151. If the first entry fails the test nothing is deleted,
      // and the transaction still ends normally. All these deletes share the batch's one
      // transaction.
      for (int32_t i = 0; i < batch.count && qualifies(batch.entries[i]); ++i) {
        const uint32_t order = batch.entries[i].oplog_order;
        const int32_t del = db_oplog_delete_entries(t.dbh(), &order, 1);
        if (del != 0) {
          batch.release();
          return t.check_db(del, __LINE__);
        }
        ++deleted;
      }
    }
    // Has to come before `release`, which zeroes the entry this is read from.
    position = batch.entries[batch.count - 1].oplog_order;
    // Done while the transaction is still open, since the entries are given back through its
    // database handle.
    batch.release();
    st = t.end(__LINE__);
    if (st != 0) return st;
  }
  *count = deleted;
  return 0;
}

}  // extern "C"

namespace {

// Names the replay's message table and the trace setting its print switches are read from. The
// calls themselves are traced under "vob/oplog", like the trim.
constexpr const char kOplogWReplayFacility[] = "vob/oplog_replay";
constexpr const char kOplogWReplayEntry[] = "oplog_replay_entry";
constexpr const char kOplogWReplayBatch[] = "oplog_replay_entries_in_batch";
// Index of "Operation not supported: %s.\n" in the operation-log table.
constexpr int kOplogWMsgUnsupported = 9;
// Message kinds of the prints: a full print goes to standard error, a show to the trace.
constexpr int kOplogWKindFull = 7;
constexpr int kOplogWKindShow = 8;
// An operation that reports a concurrent change runs at most this many times.
constexpr uint16_t kOplogWAttempts = 10;
// From this VOB feature level process variables belong to objects, below it to activities.
constexpr int32_t kOplogWLevelObjectVars = 7;
// The two kinds that the batch replay accepts. They are the same numbers as cases 44 and 45 of
// `oplog_w_dispatch`, where a single entry of either kind is replayed by a different routine.
constexpr vob_oplog_op_t kOplogWMklabel = 44;
constexpr vob_oplog_op_t kOplogWRmlabel = 45;
// Index of "\n" in the common table of the basic types.
constexpr int kOplogWCommonNewline = 1;

// The replay's own texts ("vob/oplog_replay").
enum OplogWReplayMsg {
  // These are positions in `kOplogWReplayRows`, not message ids: `OPLOG_W_MSG_UNABLE` is 0 while
  // its row carries id 1. A new row needs a matching value here, and the order of both must stay
  // the same.
  OPLOG_W_MSG_UNABLE = 0,
  OPLOG_W_MSG_CONTINUING = 1,
  OPLOG_W_MSG_MODIFIED = 2,
};
// The formats fix the argument types the callers pass: `%lu` takes the order cast to unsigned
// long, and `%hu` takes the 16-bit attempt count.
constexpr vob::MsgRow kOplogWReplayRows[] = {
    /* 0 */ {1, "Unable to replay oplog entry %lu: %s.\n"},
    /* 1 */ {2, "Continuing replay despite the error.\n"},
    /* 2 */ {3, "Element was modified %hu times during this operation.\n"},
};
constexpr size_t kOplogWReplayCount = sizeof kOplogWReplayRows / sizeof kOplogWReplayRows[0];
// Stops the build if a row is added out of id order.
static_assert(vob::ids_ascending(kOplogWReplayRows));
constexpr vob::MsgColumns<kOplogWReplayCount> kOplogWReplayColumns(kOplogWReplayRows);
// Holds pointers into `kOplogWReplayColumns`, which therefore has to live as long as the table;
// both are at namespace scope.
const imsg_msg_table_t kOplogWReplayTable = {"vob_lib", kOplogWReplayFacility, 0,
                                             kOplogWReplayCount,
                                             kOplogWReplayColumns.texts.data(),
                                             kOplogWReplayColumns.ids.data()};

// The print switches, set once per process from the tracing of "vob/oplog_replay".
struct OplogWSwitches {
  // Set by the first call of `oplog_replay_init_trace`; afterwards the other switches keep their
  // values.
  bool done = false;
  // Print each entry before it is applied, and also the warnings about an entry that the replay
  // passes over.
  bool show = false;
  bool blank_line = false;
  bool long_form = false;
  bool payload = false;
  bool names = false;
  // Print in full any entry whose replay did not return plain success, including those the replay
  // goes on from.
  bool dump_any = false;
  // Print in full just the entries whose replay failed for good. This is the setting when no
  // tracing is asked for.
  bool dump_hard = false;
};
OplogWSwitches oplog_w_switches;

// Both conditions must hold: the general verbosity reaches the level, and this facility is traced
// at that level.
bool oplog_w_traced(int level) {
  return imsg_get_desired_verbosity() >= level && imsg_should_trace(kOplogWReplayFacility, level);
}

// The entry before it is applied, as the switches ask.
void oplog_w_show(vobh_t v, const vob_oplog_ent_t *e, const char *view) {
  (void)oplog_dump_entry_genl(v, e, oplog_w_switches.long_form, oplog_w_switches.payload,
                              oplog_w_switches.names, view, kOplogWKindShow);
}

// The entry in full: the long form with its payload and names, on standard error.
void oplog_w_print_full(vobh_t v, const vob_oplog_ent_t *e, const char *view) {
  (void)oplog_dump_entry_genl(v, e, 1, 1, 1, view, kOplogWKindFull);
}

// Serves for failures and for errors the replay goes on from; `kind` tells the two apart as error
// or warning.
void oplog_w_unable(imsg_kind_t kind, const vob_oplog_ent_t *e, tbs_status_t st) {
  imsg_print(kind, &kOplogWReplayTable, OPLOG_W_MSG_UNABLE, static_cast<unsigned long>(e->order),
             tbs_strerror(st));
}

// 1027 or 1028: the replay goes on, and says so when asked.
void oplog_w_continuing(vobh_t v, const vob_oplog_ent_t *e, tbs_status_t st, const char *view) {
  // With neither switch set, as when nothing is traced, passing over an entry leaves no message at
  // all.
  if (oplog_w_switches.show || oplog_w_switches.dump_any) {
    oplog_w_unable(IMSG_KIND_WARNING, e, st);
    imsg_print(IMSG_KIND_WARNING, &kOplogWReplayTable, OPLOG_W_MSG_CONTINUING);
  }
  if (oplog_w_switches.dump_any) oplog_w_print_full(v, e, view);
}

// The single replay's test for trying again. The batch replay does not use it, because it repeats
// on `TBS_ST_RETRYABLE_IN_REPLAY` alone.
bool oplog_w_retried(tbs_status_t st) {
  return st == TBS_ST_CONTAINER_MODIFIED || st == TBS_ST_RETRYABLE_IN_REPLAY;
}

// The count of the tenth attempt: the change went on all the time.
tbs_status_t oplog_w_gave_up(uint16_t attempts) {
  // The status that asked for a retry is replaced by the general error, so the callers handle the
  // entry as a hard failure and report it as such.
  imsg_print(IMSG_KIND_ERROR, &kOplogWReplayTable, OPLOG_W_MSG_MODIFIED, attempts);
  return TBS_ST_ERROR;
}

tbs_status_t oplog_w_unsupported(vob_oplog_op_t op) {
  // Gives the kind by name; the replay routine then adds its own message with the entry's order.
  // The status returned is not one that is retried, so the operation is refused once.
  imsg_print(IMSG_KIND_ERROR, _oplog_vob_msg_table_adr(), kOplogWMsgUnsupported,
             utl_oplog_op_to_str(op));
  return TBS_ST_ERROR;
}

// The write operation of the entry's kind in its replay form: the handle and the entry, every
// other argument empty but the operation's own constant flags and `text` where it is taken.
tbs_status_t oplog_w_dispatch(vobh_t h, const vob_oplog_ent_t *e, const char *text,
                              int32_t level) {
  // Receives the id of whatever the operation creates. The replay has no use for it, but the
  // create routines take a place to store it.
  tbs_dbid_t made = 0;
  // Operations that take a view's identifier by pointer get the null UUID here instead of a null
  // pointer.
  const tbs_uuid_t *no_view = &TBS_UUID_NULL;
  // Several numbers can lead to one operation; it receives the entry itself, so it can still tell
  // them apart by `e->op`. The numbers are not contiguous, and a gap such as 58, 107 or 212 goes
  // to the default branch. A new kind needs its own case here before it can be replayed.
  switch (e->op) {
    case 1: case 77: case 140: case 169:
      return replica_create(h, nullptr, 0, nullptr, 0, 0, nullptr, e, &made);
    case 2: case 73:
      return replica_delete(h, 0, nullptr, e, 1, 0);
    case 3: case 78: case 138: case 168:
      return replica_redefine(h, 0, nullptr, 0, nullptr, e, 1, 1);
    case 4: case 29: case 71:
      return obj_set_name(h, 0, nullptr, 0, nullptr, e, 1, 1, 1, 0, nullptr);
    case 5: case 81: case 141:
      return attype_create(h, nullptr, 0, 0, 0, 0, nullptr, nullptr, e, 1, &made);
    case 6:
      return attype_delete(h, 0, 0, nullptr, e, 0);
    case 7:
      return attype_delete_attrs(h, 0, nullptr, e, 0, 1);
    case 8: case 87:
      return attype_redefine(h, 0, 0, 3, 0, nullptr, nullptr, e, 0);
    case 9: case 82: case 142:
      return brtype_create(h, nullptr, 0, 0, 0, nullptr, e, &made);
    case 10:
      return brtype_delete(h, 0, 0, nullptr, e, 0);
    case 11:
      return brtype_delete_branches(h, 0, nullptr, e, 0, 1);
    case 12: case 88:
      return brtype_redefine(h, 0, 0, 3, nullptr, e, 0);
    case 13: case 83: case 143: case 160:
      return eltype_create(h, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, nullptr, e, &made);
    case 14:
      return eltype_delete(h, 0, 0, nullptr, nullptr, e, 0);
    case 15:
      return eltype_delete_elems(h, 0, nullptr, nullptr, e, 0, 1);
    case 16: case 89: case 161:
      return eltype_redefine(h, 0, nullptr, 0, 3, nullptr, 0, 0, 0, nullptr, e, 0);
    case 17: case 84: case 144:
      return hltype_create(h, nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr, e, &made);
    case 18:
      return hltype_delete(h, 0, 0, nullptr, e, 0);
    case 19:
      return hltype_delete_hlinks(h, 0, nullptr, e, 0, 1);
    case 20: case 72:
      return hltype_redefine(h, 0, 0, 0, 3, 0, nullptr, 0, nullptr, e, 0);
    case 21: case 85: case 145:
      return lbtype_create(h, nullptr, 0, 0, 0, 0, nullptr, e, &made);
    case 22:
      return lbtype_delete(h, 0, 0, nullptr, e, 0);
    case 23:
      return lbtype_delete_labels(h, 0, nullptr, e, 0, 1);
    case 24: case 90:
      return lbtype_redefine(h, 0, 0, 3, 0, nullptr, e, 0);
    case 25: case 63: case 146:
      return rptype_create(h, nullptr, 0, 0, nullptr, nullptr, e, &made);
    case 26:
      return rptype_delete(h, 0, 0, nullptr, e);
    case 27:
      return rptype_delete_replicas(h, 0, nullptr, e, 0, 1);
    case 28:
      return rptype_redefine(h, 0, nullptr, nullptr, e);
    case 30: case 147:
      return slink_create_cat(h, 0, nullptr, nullptr, 0, 1, nullptr, e, 1, &made);
    case 31: case 76: case 148: case 214:
      return elem_create_cat(h, 0, nullptr, 0, 0, 0, 0, nullptr, 0, e, &made);
    case 32: case 34: case 35:
      return elem_delete_ebv(h, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, e, 1);
    case 33: case 139: case 170:
      // One of two calls that receive `text`; the other is `branch_checkin` below. For every other
      // kind the caller's text has no effect.
      return elem_create_branch(h, 0, 0, 0, nullptr, e, 1, 0, text, 0, 0, &made);
    case 36: case 113: case 134: case 171: case 175:
      return branch_checkout(h, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, e,
                             &made);
    case 37: case 176:
      return branch_uncheckout(h, 0, 0, nullptr, nullptr, nullptr, e);
    case 38: case 39: case 172: case 173:
      return branch_checkin(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, text, 0, 0, 0,
                            nullptr, 0, 0, 0, nullptr, e, &made);
    case 40:
      return branch_reserve(h, 0, nullptr, nullptr, nullptr, nullptr, e);
    case 41:
      return branch_unreserve(h, 0, nullptr, nullptr, nullptr, nullptr, e);
    case 42:
      return nsdir_catalog_obj(h, 0, nullptr, 0, 0, 0, 1, nullptr, e, 1, 1);
    case 43: {
      int adopted = 0;
      return nsdir_uncatalog_obj(h, 0, nullptr, 0, 0, 0, 0, 1, nullptr, e, 1, 1, &made,
                                 &adopted);
    }
    case 44:
      return ver_add_label(h, 0, 0, 0, 0, nullptr, 0, nullptr, e, &made);
    case 45:
      return ver_drop_label(h, 0, 0, nullptr, e, 1);
    case 46:
      return obj_add_attr(h, 0, 0, nullptr, 0, 0, nullptr, e, 1);
    case 47:
      return obj_drop_attr(h, 0, 0, nullptr, e, 1);
    case 48: case 64: case 112: case 159:
      return hlink_create(h, 0, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 1, nullptr, e,
                          &made);
    case 49:
      return hlink_delete(h, 0, 0, 1, 0, 1, 1, nullptr, e, 1);
    case 50:
      return elem_change_type(h, 0, 0, 0, nullptr, e);
    case 51:
      return branch_change_type(h, 0, 0, nullptr, e);
    case 52:
      return obj_lock(h, 0, 0, 1, nullptr, 0, nullptr, 1, e);
    case 53:
      return obj_unlock(h, 0, nullptr, 1, e);
    case 54: case 149:
      return obj_protect(h, 0, nullptr, nullptr, nullptr, &CREDUTL_SID_DONTCARE,
                         &CREDUTL_SID_DONTCARE, -1, -1, nullptr, 0, e, 0);
    case 55: case 75:
      return obj_set_master(h, 0, 0, nullptr, 0, 0, e);
    case 56:
      return replica_set_recovery_epoch_row(h, 0, 0, nullptr, nullptr, e);
    case 57:
      return replica_ack_recovery_epoch_row(h, 0, 0, e);
    case 68:
      return work_set_user(h, 0, nullptr, nullptr, no_view, 0, nullptr, nullptr, e);
    case 74:
      return slink_delete(h, 0, nullptr, e);
    case 79:
      return replica_mark_recovery(h, 0, 0, nullptr, e);
    case 80:
      return event_change_comment(h, 0, nullptr, 0, e);
    case 92: case 150:
      return actype_create(h, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, e, &made);
    case 93:
      return actype_delete(h, 0, 0, nullptr, e);
    case 94: case 156:
      return user_create(h, nullptr, nullptr, nullptr, nullptr, 0, nullptr, e, &made);
    case 95:
      return actype_redefine(h, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, e);
    case 96: case 151:
      return act_create(h, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr, e,
                        &made);
    case 98:
      return act_update(h, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, 0,
                        nullptr, nullptr, nullptr, e, 1);
    case 100: case 152:
      return domain_create(h, nullptr, nullptr, nullptr, e, &made);
    case 101:
      return domain_update(h, 0, nullptr, nullptr, e);
    case 102: case 153:
      return role_create(h, nullptr, nullptr, e, &made);
    case 103: case 154:
      return state_create(h, nullptr, 0, nullptr, e, &made);
    case 104: case 155:
      return sttype_create(h, nullptr, 0, 0, 0, nullptr, e, &made);
    case 105:
      return sttype_delete(h, 0, 0, nullptr, e);
    case 106:
      return sttype_redefine(h, 0, 0, 0, nullptr, e);
    case 108:
      return act_change_type(h, 0, 0, nullptr, e);
    case 109:
      return act_move(h, 0, 0, nullptr, e);
    case 110: case 157: case 167: case 174:
      return chkpnt_create(h, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr,
                           e, &made);
    case 111:
      return chkpnt_update(h, 0, 0, nullptr, 0, nullptr, nullptr, e);
    case 114:
      // The same kind of entry is applied to different objects depending on this VOB's feature
      // level: at level 7 the object routine runs, at level 6 the activity routine. Kind 166,
      // which deletes such a variable, makes the same choice, and the two must agree or a variable
      // would be deleted where it was not set.
      return level >= kOplogWLevelObjectVars
                 ? obj_set_process_var(h, 0, nullptr, nullptr, nullptr, e, 1)
                 : act_set_process_var(h, 0, nullptr, nullptr, nullptr, e, 1);
    case 115:
      return procdef_assoc_with_ver(h, 0, nullptr, nullptr, nullptr, e);
    case 116:
      return act_delete(h, 0, 0, nullptr, 0, nullptr, e);
    case 117:
      return chkpnt_delete(h, 0, nullptr, e, 1);
    case 118:
      return act_change_state(h, 0, 0, 0, nullptr, e);
    case 119:
      return act_change_process(h, 0, 0, nullptr, e, 1);
    case 120:
      return user_update(h, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, e);
    case 121:
      return work_unset_user(h, 0, no_view, 0, nullptr, nullptr, e);
    case 125:
      return domain_delete(h, 0, nullptr, e);
    case 126:
      return user_delete(h, 0, nullptr, e);
    case 127:
      return role_delete(h, 0, nullptr, e);
    case 128:
      return state_delete(h, 0, nullptr, e);
    case 129:
      return act_bump_cset_modcnt(h, 0, nullptr, e, 1, nullptr);
    case 130: case 164:
      return act_cset_add_ent(h, 0, 0, 0, nullptr, 0, 0, nullptr, e);
    case 131:
      return ob_raise_feature_level(h, 0, 0, nullptr, e);
    case 132:
      return replica_raise_feature_level(h, 0, 0, 0, nullptr, e);
    case 133:
      return ob_set_wk_obj(h, 0, 0, 0, e);
    case 135:
      return vermap_create(h, nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr, e, &made);
    case 136:
      return vermap_promote(h, 0, nullptr, nullptr, nullptr, nullptr, e);
    case 137:
      return vermap_import_lbtype(h, 0, 0, nullptr, e, &made);
    case 162:
      return vermap_mklabels(h, 0, 0, nullptr, nullptr, e);
    case 163:
      return vermap_rmlabels(h, 0, 0, nullptr, nullptr, e);
    case 165:
      return elem_set_crde(h, 0, 0, 1, e);
    case 166:
      return level >= kOplogWLevelObjectVars
                 ? obj_delete_process_var(h, 0, nullptr, nullptr, e, 1)
                 : act_delete_process_var(h, 0, nullptr, nullptr, e, 1);
    case 177:
      return sfm_stream_set_cspec(h, 0, nullptr, nullptr, e, 1);
    case 178:
      return sfm_project_create(h, nullptr, 0, nullptr, e, 0, &made);
    case 179:
      return sfm_project_delete(h, 0, nullptr, e);
    case 180:
      return sfm_timeline_create(h, nullptr, 0, nullptr, e, &made);
    case 181:
      return sfm_timeline_delete(h, 0, nullptr, e);
    case 182:
      return sfm_folder_delete(h, 0, nullptr, e);
    case 183:
      return sfm_folder_create(h, nullptr, 0, nullptr, e, &made);
    case 184:
      return sfm_folder_set_parent(h, 0, 0, nullptr, e);
    case 185:
      return sfm_project_set_parent(h, 0, 0, nullptr, e);
    case 186:
      return sfm_activity_create(h, nullptr, nullptr, 0, nullptr, e, &made);
    case 187:
      return sfm_activity_delete(h, 0, nullptr, e);
    case 188:
      return sfm_activity_update(h, 0, nullptr, nullptr, e);
    case 189:
      return sfm_view_set_activity(h, no_view, 0, nullptr, e);
    case 190:
      return sfm_view_unset_activity(h, no_view, nullptr, e);
    case 191:
      return sfm_view_set_stream(h, 0, 0, no_view, nullptr, nullptr, nullptr, e);
    case 192:
      return sfm_view_unset_stream(h, 0, no_view, nullptr, nullptr, nullptr, e, 1);
    case 193:
      return sfm_view_create(h, no_view, nullptr, nullptr, nullptr, e, nullptr, nullptr);
    case 194:
      return sfm_component_create(h, nullptr, nullptr, e, &made);
    case 195:
      return sfm_baseline_create(h, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr,
                                 nullptr, e, &made);
    case 196:
      return sfm_activity_cset_add_ent(h, 0, 0, 0, nullptr, 0, 0, nullptr, e);
    case 197:
      return sfm_component_delete(h, 0, nullptr, e);
    case 198:
      return sfm_baseline_delete(h, 0, nullptr, e);
    case 199:
      return sfm_baseline_set_dep_list(h, 0, nullptr, nullptr, e);
    case 200:
      return sfm_baseline_set_desc(h, 0, nullptr, nullptr, e);
    case 201:
      return obj_update_task(h, 0, nullptr, e);
    case 202:
      return obj_remove_task(h, 0, nullptr, e);
    case 203:
      return ob_evil_twin_set_info(h, 0, 0, e);
    case 204:
      return sfm_stream_create(h, nullptr, 0, 0, nullptr, e, &made);
    case 205:
      return sfm_stream_delete(h, 0, nullptr, e);
    case 206:
      return policy_create(h, nullptr, 0, 0, nullptr, 0, nullptr, e, &made);
    case 207:
      return policy_redefine(h, 0, 0, nullptr, 0, nullptr, e, 0);
    case 209:
      return policy_delete(h, 0, nullptr, e, 0);
    case 210:
      return rolemap_create(h, nullptr, 0, 0, 0, 0, nullptr, nullptr, e, &made);
    case 211:
      return rolemap_redefine(h, 0, 0, 0, 0, nullptr, nullptr, e, 0);
    case 213:
      return obj_set_rolemap(h, 0, 0, nullptr, e);
    case 215:
      return ob_protectvob_set_acl_enforcement(h, 0, e);
    default:
      // Ends as a hard error in the replay routine. The entry is not recorded as done, unlike one
      // that names a missing object.
      return oplog_w_unsupported(e->op);
  }
}

// An entry naming an object this VOB lacks, entered in the local log as done so that its
// replica's sequence goes on: a "modify" event on the VOB object saying what was missing, the
// entry with its own payload, and the epoch rows advanced, in one write transaction.
tbs_status_t oplog_w_record_skipped(vobh_t v, const vob_oplog_ent_t *e) {
  // The oid the operation found missing, before the prologue's own lookups can replace it.
  const tbs_oid_t missing = vob::replica::missing_oid();
  vob::logw::Frame f(v, kOplogWFacility, kOplogWReplayEntry, kOplogWModule);
  // From here each step runs only if those before it succeeded, so the first status that is not 0
  // is the one returned.
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st == 0) st = f.adopt(e, __LINE__);
  tbs_dbid_t ev = 0;
  if (st == 0) st = f.skipped_event(missing, &ev, __LINE__);
  // Needs the event made in the step before, whose id it stores with the entry; the two steps
  // cannot change places.
  if (st == 0) st = f.append(nullptr, ev, __LINE__);
  if (st == 0) st = f.end(__LINE__);
  // If a step finds that the entry has already been done there is nothing left to record, and the
  // caller sees success.
  return st == TBS_ST_REPLAY_ALREADY_DONE ? 0 : st;
}

// Trace, switches and feature level of both replay routines.
tbs_status_t oplog_w_replay_start(vobh_t v, const char *routine, int32_t *level) {
  vob::trace_called(kOplogWFacility, routine);
  // Comes before the handle check, so the print switches are settled even when the call is then
  // rejected.
  oplog_replay_init_trace();
  *level = 0;
  if (!VOB_CHECK_HANDLE(v, kOplogWModule)) return TBS_ST_ERROR;
  // Read once per call, before anything is applied; `oplog_w_dispatch` uses the level to choose
  // between object and activity variables.
  const tbs_status_t st = map_get_feature_level(v, level);
  return st == TBS_ST_REPLAY_ALREADY_DONE ? 0 : st;
}

void oplog_w_blank_line() {
  if (oplog_w_switches.blank_line)
    imsg_print(IMSG_KIND_TRACE, _tbs_cmsg_tbs_msg_table_adr(), kOplogWCommonNewline);
}

}  // namespace

extern "C" {

// Turns the trace level into print switches. Both replay routines call it on every entry, and
// after the first call it returns at once.
void oplog_replay_init_trace(void) {
  OplogWSwitches &s = oplog_w_switches;
  // A change of the trace setting later in the process therefore has no effect on the replay's
  // prints.
  if (s.done) return;
  s.done = true;
  // The levels are tested from the highest down because a verbosity of 4 also satisfies the tests
  // for 3, 2 and 1; in the opposite order level 1 would win each time. Level 4 leaves both dump
  // switches off: each entry has then already been shown in long form with payload and names, and
  // is not printed a second time on failure.
  if (oplog_w_traced(4)) {
    s.show = s.blank_line = s.long_form = s.payload = s.names = true;
  } else if (oplog_w_traced(3)) {
    // The long form without payload or names before the entry is applied; the complete print
    // follows only if the replay does not return plain success.
    s.show = s.blank_line = s.long_form = s.dump_any = true;
  } else if (oplog_w_traced(2)) {
    s.show = s.dump_any = true;
  } else if (oplog_w_traced(1)) {
    s.dump_any = true;
  } else {
    // With no tracing, an entry that fails for good is still printed in full on standard error.
    s.dump_hard = true;
  }
}

// Applies one entry and returns 0 when it was applied, had been applied earlier, or was recorded
// as skipped. Any other status means the entry is not done, and the caller must not count it as
// such.
tbs_status_t oplog_replay_entry(vobh_t vobh, const vob_oplog_ent_t *entry, const char *text,
                                const char *view) {
  int32_t level = 0;
  tbs_status_t st = oplog_w_replay_start(vobh, kOplogWReplayEntry, &level);
  if (st != 0) return st;
  if (entry == nullptr) return vob::logw::invalid(kOplogWReplayEntry, kOplogWModule, __LINE__);
  // Printed before the operation runs, so the entry appears in the trace even if applying it does
  // not return.
  if (oplog_w_switches.show) {
    oplog_w_blank_line();
    oplog_w_show(vobh, entry, view);
  }
  // Counts the attempts that ended in a retryable status. After the first one the test compares 0
  // with 9 and leaves 1; after the ninth it compares 8 with 9 and still repeats. After the tenth 9
  // is not below 9, the count becomes 10, and that is the number printed.
  uint16_t attempts = 0;
  for (;;) {
    // The whole operation is run again on a retry, with the same entry and the same level.
    st = oplog_w_dispatch(vobh, entry, text, level);
    if (!oplog_w_retried(st)) break;
    // A retry starts at once: the change that got in the way has been committed by now.
    if (attempts++ < kOplogWAttempts - 1) continue;
    st = oplog_w_gave_up(attempts);
    break;
  }
  if (st == 0) return 0;
  // Two statuses that do not stop the replay. An entry already done needs no further work. One
  // with a missing input has left no trace in the log yet, so it is recorded now, and the result
  // of that recording is what the caller gets.
  if (st == TBS_ST_REPLAY_ALREADY_DONE || st == TBS_ST_REPLAY_MISSING_INPUT) {
    oplog_w_continuing(vobh, entry, st, view);
    return st == TBS_ST_REPLAY_ALREADY_DONE ? 0 : oplog_w_record_skipped(vobh, entry);
  }
  // Reached by every other status, including the general error that replaces the tenth retry.
  oplog_w_unable(IMSG_KIND_ERROR, entry, st);
  if (oplog_w_switches.dump_any || oplog_w_switches.dump_hard)
    oplog_w_print_full(vobh, entry, view);
  return st;
}

// Applies a list of entries of one kind with a single call of the label routine. The list ends at
// a null pointer; there is no separate count, so a list without that end would be read past its
// bounds.
tbs_status_t oplog_replay_entries_in_batch(vobh_t vobh, const vob_oplog_ent_t *const *entries,
                                           const char *ignored, const char *view) {
  (void)ignored;
  int32_t level = 0;
  tbs_status_t st = oplog_w_replay_start(vobh, kOplogWReplayBatch, &level);
  if (st != 0) return st;
  if (entries == nullptr) return vob::logw::invalid(kOplogWReplayBatch, kOplogWModule, __LINE__);
  // An empty list is a success with nothing to do, and the code below can rely on a first entry.
  if (entries[0] == nullptr) return 0;
  const vob_oplog_op_t op = entries[0]->op;
  // The routine is chosen by the first entry's kind alone, so one entry of another kind would be
  // handed to the wrong operation. The whole list is checked before anything is printed or
  // applied.
  for (size_t i = 1; entries[i] != nullptr; ++i)
    // Answering 0 here would let the caller move past entries that were never applied.
    if (entries[i]->op != op)
      return vob::logw::invalid(kOplogWReplayBatch, kOplogWModule, __LINE__);
  if (oplog_w_switches.show) {
    oplog_w_blank_line();
    for (size_t i = 0; entries[i] != nullptr; ++i) oplog_w_show(vobh, entries[i], view);
  }
  uint16_t attempts = 0;
  for (;;) {
    // The entire list goes to one call, and a retry passes the entire list again.
    if (op == kOplogWMklabel)
      st = ver_add_labels_loggable_in_batch(vobh, entries, 1);
    else if (op == kOplogWRmlabel)
      st = ver_drop_labels_in_batch(vobh, entries, 1);
    else
      st = oplog_w_unsupported(op);
    // A changed container is not retried in a batch: only the single replay can redo it.
    if (st != TBS_ST_RETRYABLE_IN_REPLAY) break;
    // Counts as in the single replay: up to nine repeats, ten attempts in all, then the general
    // error.
    if (attempts++ < kOplogWAttempts - 1) continue;
    st = oplog_w_gave_up(attempts);
    break;
  }
  const bool failed = st != 0 && st != TBS_ST_REPLAY_ALREADY_DONE &&
                      st != TBS_ST_REPLAY_MISSING_INPUT;
  // Skipped entirely on success. The call returns one status for the whole list, so each entry is
  // reported with that same status: a failed list of three gives three messages, whichever entry
  // caused it.
  for (size_t i = 0; st != 0 && entries[i] != nullptr; ++i) {
    const vob_oplog_ent_t *e = entries[i];
    if (failed) {
      oplog_w_unable(IMSG_KIND_ERROR, e, st);
      if (oplog_w_switches.dump_any || oplog_w_switches.dump_hard)
        oplog_w_print_full(vobh, e, view);
    } else {
      oplog_w_continuing(vobh, e, st, view);
    }
  }
  return failed ? st : 0;
}

}  // extern "C"
