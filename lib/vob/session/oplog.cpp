// Operation-log entries read back through a cursor, and the services around entries: log
// positions, the guard of replayed operations, the event of a replayed operation, version
// sizes, configuration-record trees, and the file status and ACLs put into payloads.
#include "vob/session/oplog.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "credmap/credmap_acl.h"
#include "credmap/credmap_map.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "map_priv.h"
#include "tbs/tbs_product.h"
#include "vob/object/event.h"
#include "vob/object/obj.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/utl_trans.h"
#include "vob/version/ver.h"

// One batch of database entries and how many of them are handed out.
struct vob_oplog_batch_s {
  // Stays at the number of entries fetched until release_batch resets the whole slot, so a nonzero
  // count also means that the slot owns its buffer.
  int32_t count = 0;  // 0: a free slot
  // Entries the caller still holds from this batch. oplog_next_entries raises it and
  // free_entry_batch lowers it. The payload pointers of those entries reach into this batch, so it
  // has to outlive them.
  int32_t handed = 0;
  db_oplog_entry_t *buffer = nullptr;
};

// State of one walk over the log, kept between calls of oplog_next_entries. A batch stays in its
// slot after the walk has moved past it, because entries already handed out still point into its
// memory. oplog_free_cursor releases whatever batches are left.
struct vob_oplog_cursor_s {
  // Otherwise the index in the current batch of the entry that `next` points to. It is stored
  // after stepping past a returned entry, so a kept place is at least 1 and can't be mistaken for
  // the 0 of a new fetch.
  int32_t position = 0;  // 0: the next call fetches a new batch
  db_oplog_entry_t *next = nullptr;
  db_oplog_entry_t *last = nullptr;
  // Points into `slots`, so it has to be moved whenever that array is replaced; free_slot does
  // this.
  vob_oplog_batch_s *current = nullptr;
  vob_oplog_batch_s *slots = nullptr;
  int32_t slot_count = 0;
  // The order that the next fetch continues from, itself excluded: a forward fetch returns entries
  // with higher orders, a reverse one entries with lower orders.
  vob_oplog_order_t next_order = 0;
  // Once set, later calls with this cursor return no entries and don't read the database.
  int32_t exhausted = 0;
  int32_t reaches_end = 0;  // the current batch holds every order up to the walk's end
};

namespace {

constexpr const char kOplogSubsystem[] = "vob/oplog";
constexpr const char kOplogModule[] = "oplog";
// Also the yardstick for a short batch: a fetch that brings fewer entries than this ends the call
// in oplog_next_entries.
constexpr int32_t kOplogBatch = 128;
// Slots a new cursor starts with; free_slot doubles the array when all of them are taken.
constexpr int32_t kFirstSlots = 16;
constexpr int32_t kOplogSeenBuckets = 100;
constexpr uint32_t kSeenGrowth = 3;
// Up to and including this feature level read_event uses the legacy event reader; above it, the
// current reader with a conversion.
constexpr int32_t kOplogLegacyLevel = 6;
// Database status that read_event reports as "no event" and not as a failure.
constexpr int32_t kOplogDbNotFound = 8;
// Database status that oplog_id_to_order turns into TBS_ST_NOT_FOUND without reporting an error.
constexpr int32_t kDbScrubbed = 2;
constexpr vob_wkobj_t kOplogWkLocalReplica = 21;
constexpr uint32_t kFlagRestoring = 2048;
constexpr vob_oplog_op_t kOpAckRestore = 57;
constexpr size_t kOplogNameSize = 256;
constexpr size_t kOplogPnameSize = 1024;
// Texts of the module's table.
enum OplogMsg {
  // These numbers index the message table that oplog_table returns, so they have to stay in step
  // with it. The arguments given at each print call must fit the text with that number.
  MSG_CANNOT_FIND = 15,
  MSG_FIRST_ENTRY = 16,
  MSG_GAP = 17,
  MSG_SCRUBBED = 20,
  MSG_NEW_IN_REPLAY = 21,
  MSG_DBID = 22,
};
constexpr int kOplogCommonInvalidArgs = 38;

const imsg_msg_table_t *oplog_table() { return _oplog_vob_msg_table_adr(); }

// Logs the bad call under the routine's name and hands back the status, so that an entry point can
// check its arguments and return in one statement.
tbs_status_t oplog_invalid(const char *routine, int line) {
  tbs_log_int_error(vob::kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kOplogCommonInvalidArgs,
                    kOplogModule, line, nullptr, routine);
  return TBS_ST_EINVAL;
}

// For values that the callers' own rules exclude, such as an entry with more than one event. It
// logs the place and returns the general error.
tbs_status_t oplog_unexpected(int line) {
  tbs_log_int_error(vob::kVobSubsystem, _tbs_cmsg_tbs_msg_table_adr(), vob::COMMON_MSG_UNEXPECTED,
                    kOplogModule, line, nullptr);
  return TBS_ST_ERROR;
}

// These are the two checkin_do payload forms, the v6 one and the current one. Only for them does
// fill_version build a configuration-record tree.
bool derived_checkin(vob_oplog_op_t op) { return op == 39 || op == 173; }

// The oid of the version a payload says its operation created; null for other kinds.
tbs_oid_t created_version(const vob_oplog_data_t &p) {
  // The same operation has several numbers, one for each payload form, and each form is its own
  // union member. Reading a member that doesn't match the op would read another form's bytes, so a
  // new form needs its own case here and in oplog_get_ver_size.
  switch (p.op) {
    case 33:
      return p.u.mkbranch_v3.zero_ver_oid;
    case 139:
      return p.u.mkbranch_v6.zero_ver_oid;
    case 170:
      return p.u.mkbranch.zero_ver_oid;
    case 38:
      return p.u.checkin_v6.ver_oid;
    case 39:
      return p.u.checkin_do_v6.ver_oid;
    case 172:
      return p.u.checkin.ver_oid;
    case 173:
      return p.u.checkin_do.ver_oid;
    default:
      return TBS_OID_NULL;
  }
}

// Releases a batch's database entries and buffer; the slot becomes free.
void release_batch(db_db_h_t dbh, vob_oplog_batch_s &b) {
  (void)db_oplog_free_entries(dbh, b.buffer, b.count);
  // The buffer came from calloc in oplog_next_entries, while the data inside the entries belongs
  // to the database layer. That data has to be released first, since the call reads the entries in
  // the buffer.
  free(b.buffer);
  b = vob_oplog_batch_s{};
}

// The database handle the releases go through (they need no transaction).
db_db_h_t current_dbh(vobh_t vobh) {
  db_db_h_t dbh = nullptr;
  (void)map_get_dbh(vobh, 0, 0, &dbh);
  // The status of map_get_dbh is ignored, so the result is null if no handle was set. The callers
  // pass it on to the release calls as it is.
  return dbh;
}

// Gives back the events and trees of `count` entries and their hold on the batches.
void free_entry_batch(vobh_t vobh, vob_oplog_cursor_s *c, int32_t count,
                      vob_oplog_ent_t *entries) {
  // Used both by oplog_free_entries and by the failure path of oplog_next_entries. The entry
  // structures and the event array themselves belong to the caller; what is released here is what
  // hangs on them.
  const db_db_h_t dbh = current_dbh(vobh);
  for (int32_t i = 0; entries != nullptr && i < count; ++i) {
    // The event structure is a slot in the caller's array, so its contents are released but not
    // the structure. The pointer and the count are cleared together, as oplog_get_event reads
    // both.
    if (entries[i].event != nullptr) {
      (void)db_event_legacy_free(dbh, entries[i].event);
      entries[i].event = nullptr;
      entries[i].value = 0;
    }
    if (entries[i].cr != nullptr) {
      (void)oplog_free_cr_info(vobh, entries[i].cr);
      free(entries[i].cr);
      entries[i].cr = nullptr;
    }
  }
  // The hold is settled by number, not by entry: `count` is taken off the slots in index order.
  // With 128 handed out of slot 0 and 10 of the current slot 1, giving back 138 releases slot 0,
  // leaves 10, and lowers slot 1 to 0.
  int32_t left = count;
  for (int32_t s = 0; s < c->slot_count && left > 0; ++s) {
    vob_oplog_batch_s &b = c->slots[s];
    if (b.count == 0) continue;
    // The current batch is never released here, even when its last entry comes back, because the
    // cursor's `next` and `last` may still point into it. A batch that is only partly given back
    // stays as well, with a lower `handed`.
    if (left < b.handed || &b == c->current) {
      b.handed -= left < b.handed ? left : b.handed;
      break;
    }
    left -= b.handed;
    release_batch(dbh, b);
  }
}

// Releases batches whether or not entries from them are still held, so payload pointers taken from
// this cursor are dead afterwards. Events and trees hang on the entries and aren't touched here.
void oplog_free_cursor(vobh_t vobh, vob_oplog_cursor_s *c) {
  const db_db_h_t dbh = current_dbh(vobh);
  for (int32_t s = 0; s < c->slot_count; ++s)
    if (c->slots[s].count != 0) release_batch(dbh, c->slots[s]);
  delete[] c->slots;
  delete c;
}

// A slot for a new batch: the first free one, or the first of a doubled array.
vob_oplog_batch_s *free_slot(vob_oplog_cursor_s *c) {
  for (int32_t s = 0; s < c->slot_count; ++s)
    if (c->slots[s].count == 0) return &c->slots[s];
  // With all 16 first slots taken, the array grows to 32 and the new batch goes into slot 16.
  // Copying a slot copies its buffer pointer, so the old array is deleted without releasing any
  // batch.
  const int32_t grown = c->slot_count * 2;
  auto *slots = new (std::nothrow) vob_oplog_batch_s[size_t(grown)];
  if (slots == nullptr) return nullptr;
  for (int32_t s = 0; s < c->slot_count; ++s) slots[s] = c->slots[s];
  const int32_t first_new = c->slot_count;
  // The current batch moves with its slot.
  if (c->current != nullptr) c->current = slots + (c->current - c->slots);
  delete[] c->slots;
  c->slots = slots;
  c->slot_count = grown;
  return &c->slots[first_new];
}

// The name of a replica for the pair check's messages: its object name, else its dbid (a
// dbid the database does not know reads as no name, without a message of its own).
void replica_name(vobh_t vobh, tbs_dbid_t replica, char (&name)[kOplogNameSize]) {
  // An empty name counts as no name, so the caller has printable text in either case.
  if (obj_get_name_sil(vobh, replica, sizeof name, name) != 0 || name[0] == '\0')
    (void)imsg_snprintf(name, sizeof name, oplog_table(), MSG_DBID,
                        static_cast<unsigned long>(replica));
}

// The pair check of a new cursor: its next order, or a failure.
tbs_status_t pair_check(vobh_t vobh, db_db_h_t dbh, int32_t pair_count,
                        const vob_oplog_pair_t *pairs, vob_oplog_order_t *next_order) {
  // For every pair the log must be able to continue right after the given id. The walk then starts
  // from the lowest order found, and the pair filter in oplog_next_entries drops what the other
  // replicas already have.
  tbs_dbid_t local = 0;
  tbs_status_t st = map_get_wk_obj(vobh, kOplogWkLocalReplica, &local);
  if (st != 0) return st;
  vob_epoch_row_entry_t *row = nullptr;
  int32_t row_count = 0;
  st = replica_get_epoch_row(vobh, local, STG_AREA_HEAP, &row, &row_count);
  if (st != 0) return st;
  // Starts above the orders expected, so that the first pair sets it. With pairs at orders 40 and
  // 25 the result is 25; entries 26 to 40 of the first replica are read again and filtered out by
  // their ids.
  vob_oplog_order_t order = 0x7FFFFFFF;
  bool failed = false;
  for (int32_t p = 0; p < pair_count && st == 0; ++p) {
    const vob_oplog_pair_t &pair = pairs[p];
    uint32_t at = 0;
    const int32_t db = db_oplog_id_to_order(dbh, uint32_t(pair.replica_dbid), pair.oplog_id, &at);
    if (db != 0) {
      st = map_db_report_error_trace(vobh, db, kOplogSubsystem, kOplogModule, __LINE__);
      break;
    }
    for (int32_t r = 0; r < row_count; ++r) {
      // A pair is checked only when the local epoch row knows a higher id for its replica. If the
      // row has no more than the pair, there is no following entry to demand.
      if (row[r].replica_dbid != pair.replica_dbid || row[r].oplog_id <= pair.oplog_id) continue;
      db_oplog_entry_t e{};
      int32_t got = 0;
      const int32_t rd = db_oplog_next_entries(dbh, 0, at, 1, &e, &got);
      if (rd != 0) {
        st = map_db_report_error_trace(vobh, rd, kOplogSubsystem, kOplogModule, __LINE__);
        break;
      }
      // The next entry in the log has to be from the same replica and carry the next id: after id
      // 50 only 51 will do. The test against UINT32_MAX keeps the sum from wrapping round to 0 and
      // matching an entry with id 0.
      const bool follows = got == 1 && e.replica_dbid == uint32_t(pair.replica_dbid) &&
                           pair.oplog_id != UINT32_MAX && e.oplog_id == pair.oplog_id + 1;
      if (!follows) {
        char name[kOplogNameSize];
        replica_name(vobh, pair.replica_dbid, name);
        imsg_print(IMSG_KIND_ERROR, oplog_table(), MSG_CANNOT_FIND, name,
                   static_cast<unsigned long>(pair.oplog_id));
        // The second message names the id that was found, so it is printed only when an entry was
        // read and its id differs from the expected one.
        if (got == 1 && e.oplog_id != pair.oplog_id + 1)
          imsg_print(IMSG_KIND_ERROR, oplog_table(), MSG_FIRST_ENTRY, name,
                     static_cast<unsigned long>(e.oplog_id));
        imsg_print(IMSG_KIND_ERROR, oplog_table(), MSG_GAP);
        // The loop goes on after a gap, so that one call reports the gaps of all pairs. The
        // failure is returned after the epoch row has been freed.
        failed = true;
      }
      if (got > 0) (void)db_oplog_free_entries(dbh, &e, got);
    }
    if (at < order) order = at;
  }
  (void)replica_free_epoch_row(vobh, local, row, row_count);
  // A database error stops the loop at once and wins over a gap found earlier.
  if (st != 0) return st;
  if (failed) return TBS_ST_ERROR;
  *next_order = order;
  return 0;
}

// The entry's event in the older form, into `slot`; false when the database knows no such
// event.
tbs_status_t read_event(vobh_t vobh, db_db_h_t dbh, int32_t level, db_dbid_t event,
                        vob_event_legacy_info_t *slot, bool *found) {
  *slot = vob_event_legacy_info_t{};
  *found = false;
  int32_t db = 0;
  // Both branches fill the same legacy structure, so the rest of the code doesn't depend on the
  // feature level. The caller later releases it through db_event_legacy_free in either case.
  if (level <= kOplogLegacyLevel) {
    db = db_event_legacy_get_info(dbh, event, slot);
  } else {
    vob_event_info_t current{};
    db = db_event_get_info(dbh, event, &current);
    if (db == 0) {
      slot->kind = current.kind;
      // The older form keeps whole seconds, so the fraction of the current form's time is dropped.
      slot->time = current.time.tv_sec;
      slot->user = current.user;
      slot->group = current.group;
      slot->fullname = current.fullname;
      slot->host = current.host;
      slot->comment = current.comment;
      slot->dbid = current.dbid;
      slot->op = current.op;
    }
  }
  // Success with `found` still false: the entry is handed out without an event and its `value`
  // stays 0.
  if (db == kOplogDbNotFound) return 0;
  if (db != 0) return map_db_report_error_trace(vobh, db, kOplogSubsystem, kOplogModule, __LINE__);
  *found = true;
  return 0;
}

tbs_status_t build_tree(vobh_t vobh, tbs_dbid_t cr, vob_oplog_cr_t *tree, hash_ht_t *seen,
                        utl_trans_restart *restart, db_db_h_t *dbh);

// The version oid of an entry and, for derived-object checkins, its tree.
tbs_status_t fill_version(vobh_t vobh, db_db_h_t *dbh, const db_oplog_entry_t &e,
                          const vob_oplog_data_t &payload, hash_ht_t *seen,
                          utl_trans_restart *restart, vob_oplog_ent_t &out) {
  // A null oid means that the operation creates no version; the entry is then complete as it
  // stands.
  const tbs_oid_t oid = created_version(payload);
  if (vob::is_null(oid)) return 0;
  tbs_dbid_t version = 0;
  tbs_status_t st = map_obj_oid_to_dbid(vobh, &oid, &version);
  if (st == 0) {
    char pname[kOplogPnameSize];
    char local[kOplogPnameSize];
    // The path names are thrown away; the call is made for its status. A version that the database
    // knows but whose data name can't be found is treated like an unknown one, and the entry keeps
    // its null oid.
    st = ver_get_data_pname_ext(vobh, version, &oid, 0, sizeof pname, pname, sizeof local, local);
  }
  if (st == TBS_ST_NOT_FOUND) return 0;
  if (st != 0) return st;
  out.oid = oid;
  if (!derived_checkin(payload.op)) return 0;
  tbs_dbid_t pred = 0;
  // The predecessor's records are walked first, with no tree to fill, just to enter them in
  // `seen`. Records shared with the new version then appear in its tree as oids and not as full
  // copies.
  st = ver_get_pred_ver(vobh, version, &pred);
  int32_t mtype = 0;
  if (st == 0) st = map_obj_get_mtype(vobh, pred, &mtype);
  tbs_dbid_t pred_cr = 0;
  if (st == 0 && mtype == 6) st = do_get_crh(vobh, pred, &pred_cr);
  if (st == 0 && pred_cr != 0) st = oplog_build_cr_info_tree(vobh, pred_cr, nullptr, seen, nullptr);
  // A predecessor that isn't found costs only the shortening: the new version's tree is still
  // built, with more records written out in full.
  if (st != 0 && st != TBS_ST_NOT_FOUND) return st;
  if (e.cr_dbid == 0) return 0;
  auto *tree = static_cast<vob_oplog_cr_t *>(calloc(1, sizeof(vob_oplog_cr_t)));
  if (tree == nullptr) return TBS_ST_ENOMEM;
  st = oplog_build_cr_info_punctuated(vobh, seen, e.cr_dbid, tree, dbh, restart);
  if (st != 0) {
    // build_tree fills the tree only on success, so after a failure there is nothing inside it to
    // release. On success the entry owns it, and free_entry_batch frees it.
    free(tree);
    return st;
  }
  out.cr = tree;
  return 0;
}

}  // namespace

extern "C" {

// Hands out up to `max` entries and keeps its place in the cursor for the next call. A null
// *cursor opens one, and `start` and the pair check matter only then. entries[i] may point to
// events[i], so both arrays have to live until oplog_free_entries.
tbs_status_t oplog_next_entries(vobh_t vobh, int reverse, vob_oplog_order_t start,
                                vob_oplog_order_t end, int32_t pair_count,
                                const vob_oplog_pair_t *pairs, int32_t max, int brief,
                                int headers_only, vob_event_legacy_info_t *events,
                                vob_oplog_cursor_t **cursor, vob_oplog_ent_t *entries,
                                int32_t *count) {
  vob::trace_called(kOplogSubsystem, "oplog_next_entries");
  if (!VOB_CHECK_HANDLE(vobh, kOplogModule)) return TBS_ST_ERROR;
  if (cursor == nullptr || count == nullptr || (max > 0 && (entries == nullptr || events == nullptr)))
    return oplog_invalid("oplog_next_entries", __LINE__);
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  *count = 0;
  // Without pairs every replica's entries are wanted. `start` takes precedence over the pair
  // check, but the pairs still filter the entries.
  const bool with_pairs = pair_count > 0 && pairs != nullptr;
  vob_oplog_cursor_s *c = *cursor;
  bool made = false;
  int32_t returned = 0;
  hash_ht_t seen = nullptr;
  utl_trans_restart *restart = nullptr;
  vob_oplog_data_t payload{};
  vob_oplog_data_t *decoded = nullptr;
  int32_t level = 0;
  // The one way out after the transaction has started. It gives back the `returned` entries and
  // aborts the transaction. A cursor made in this call is freed and *cursor cleared; one that the
  // caller passed in stays open and is still the caller's to close.
  auto fail = [&](tbs_status_t status) {
    hash_delete_ht(&seen);
    (void)oplog_decode_free(&decoded);
    if (c != nullptr) {
      free_entry_batch(vobh, c, returned, entries);
      if (made) {
        oplog_free_cursor(vobh, c);
        *cursor = nullptr;
      }
    }
    (void)utl_free_transaction_restart(restart);
    if (dbh != nullptr) (void)map_db_abort_trans(vobh, &dbh);
    return status;
  };
  if (c == nullptr) {
    c = new (std::nothrow) vob_oplog_cursor_s;
    if (c != nullptr) c->slots = new (std::nothrow) vob_oplog_batch_s[kFirstSlots];
    if (c == nullptr || c->slots == nullptr) {
      delete c;
      c = nullptr;
      return fail(TBS_ST_ENOMEM);
    }
    c->slot_count = kFirstSlots;
    made = true;
    if (start != 0) {
      // `start` itself is to be included while a fetch excludes its starting order. Start 100
      // gives 99 for a forward walk, which begins at 100, and 101 for a reverse one.
      c->next_order = reverse != 0 ? start + 1 : start - 1;
    } else if (with_pairs) {
      // With neither `start` nor pairs, next_order stays 0 and a forward walk begins at the first
      // entry.
      st = pair_check(vobh, dbh, pair_count, pairs, &c->next_order);
      if (st != 0) return fail(st);
    }
    *cursor = c;
  }
  st = map_get_feature_level(vobh, &level);
  if (st == 0) st = utl_setup_transaction_restart(0, 0, &restart);
  if (st != 0) return fail(st);
  // Follows every entry looked at, filtered ones included, so that the next fetch doesn't read
  // skipped entries again.
  vob_oplog_order_t last_seen = c->next_order;
  bool finished = false;
  bool have_replica = false;
  uint32_t replica_dbid = 0;
  tbs_oid_t replica_oid = TBS_OID_NULL;
  while (max > 0 && c->exhausted == 0 && !finished) {
    // The restart set-up may replace the transaction between batches, so `dbh` has to be taken as
    // it is after this call and not kept in a copy.
    st = utl_restart_trans(restart, vobh, &dbh);
    if (st != 0) return fail(st);
    if (c->position == 0) {
      // A forward walk that stops at `end` asks for no more entries than the orders up to it
      // can hold: reading one entry should not fetch, decode and zero a whole batch.
      int32_t want = kOplogBatch;
      // Walking from 100 to 103 gives next_order 99 and asks for 103 - 99 = 4 entries. An `end` of
      // 0 means no limit and never passes the first test.
      if (reverse == 0 && end > c->next_order && end - c->next_order < uint32_t(kOplogBatch))
        want = int32_t(end - c->next_order);
      auto *buffer = static_cast<db_oplog_entry_t *>(calloc(size_t(want), sizeof(db_oplog_entry_t)));
      if (buffer == nullptr) return fail(TBS_ST_ENOMEM);
      int32_t got = 0;
      const int32_t db =
          db_oplog_next_entries(dbh, reverse != 0, c->next_order, want, buffer, &got);
      if (db != 0 || got <= 0) {
        free(buffer);
        if (db != 0)
          return fail(map_db_report_error_trace(vobh, db, kOplogSubsystem, kOplogModule, __LINE__));
        // Nothing more in the log for now. The cursor isn't marked exhausted and next_order
        // stands, so a later call asks again and can find entries added since.
        break;
      }
      vob_oplog_batch_s *slot = free_slot(c);
      if (slot == nullptr) {
        (void)db_oplog_free_entries(dbh, buffer, got);
        free(buffer);
        return fail(TBS_ST_ENOMEM);
      }
      *slot = vob_oplog_batch_s{got, 0, buffer};
      // Entries come in rising order above next_order, so when as many arrive as there are orders
      // up to `end`, the last one is at or past `end`. Fewer entries prove nothing, and the flag
      // stays 0.
      c->reaches_end = want < kOplogBatch && got == want ? 1 : 0;
      c->current = slot;
      c->next = buffer;
      c->last = buffer + got - 1;
    }
    vob_oplog_batch_s *b = c->current;
    db_oplog_entry_t *e = c->next;
    for (; e <= c->last; ++e) {
      // Gaps in the orders can bring entries past `end` into a batch. They aren't handed out and
      // go when the batch is released.
      if (end != 0 && e->oplog_order > end) {
        c->exhausted = 1;
        break;
      }
      if (with_pairs) {
        bool wanted = false;
        // An entry passes if its replica is in a pair and its id is higher than the pair's: with
        // id 50 in the pair, 51 passes and 50 doesn't. Entries of replicas in no pair are skipped.
        for (int32_t p = 0; p < pair_count && !wanted; ++p)
          wanted = pairs[p].replica_dbid == e->replica_dbid && pairs[p].oplog_id < e->oplog_id;
        if (!wanted) {
          last_seen = e->oplog_order;
          continue;
        }
      }
      if (e->event_count != 0 && e->event_count != 1) return fail(oplog_unexpected(__LINE__));
      vob_oplog_ent_t &out = entries[returned];
      out = vob_oplog_ent_t{};
      // Raised together with `returned`, so that the numbers free_entry_batch takes off the slots
      // match what was handed out.
      ++b->handed;
      ++returned;  // counted now so that a failure gives back what it holds
      // Entries come in runs of one replica: its oid is read once per run of a call (the
      // per-VOB caches may be off).
      if (!have_replica || e->replica_dbid != replica_dbid) {
        st = map_obj_get_oid(vobh, e->replica_dbid, &replica_oid);
        if (st != 0) return fail(st);
        replica_dbid = e->replica_dbid;
        have_replica = true;
      }
      out.replica_oid = replica_oid;
      out.oplog_id = e->oplog_id;
      out.time = e->op_time;
      if (headers_only == 0 && e->event_count == 1 && e->events.events_len == 1 &&
          e->events.events_val[0] != 0) {
        bool found = false;
        // `returned` is already one past this entry, hence the index: the event slot is the one
        // beside the entry.
        st = read_event(vobh, dbh, level, e->events.events_val[0], &events[returned - 1], &found);
        if (st != 0) return fail(st);
        if (found) {
          out.event = &events[returned - 1];
          out.value = 1;
        }
      }
      out.payload_length = e->payload.payload_len;
      // Points into the batch and isn't copied, which is why the batch must stay until the entry
      // is given back.
      out.payload = e->payload.payload_val;
      out.time2 = e->create_time;
      out.order = e->oplog_order;
      last_seen = e->oplog_order;
      // Done even for a brief read, because the operation number is known only from the decoded
      // payload.
      st = oplog_decode_data(out.payload, out.payload_length, &payload, &decoded);
      if (st != 0) return fail(st);
      out.op = payload.op;
      if (brief != 0) {
        (void)oplog_decode_free(&decoded);
        // A brief call ends after one entry whatever `max` says. Stepping past it first makes the
        // next call go on with the entry after it.
        ++e;
        finished = true;
        break;
      }
      if (headers_only == 0 && out.event != nullptr) {
        st = fill_version(vobh, &dbh, *e, payload, &seen, restart, out);
        if (st != 0) return fail(st);
      }
      (void)oplog_decode_free(&decoded);
      if (returned == max) {
        ++e;
        finished = true;
        break;
      }
    }
    // Saved even while the batch has entries left; it is used once the batch is done and a new one
    // has to be fetched.
    c->next_order = last_seen;
    if (finished && e <= c->last) {
      // The cursor keeps its place in the batch.
      c->next = e;
      // The loop ends through `finished`. If the returned entry was the batch's last one, this
      // branch isn't taken and the code below resets the cursor for a new fetch.
      c->position = int32_t(e - b->buffer);
      continue;
    }
    // The end of the batch; nothing can follow a batch that held every order up to the end.
    if (c->reaches_end != 0) c->exhausted = 1;
    c->position = 0;
    c->next = c->last = nullptr;
    // Read before release_batch can reset the count to 0, which would make every released batch
    // look short.
    const bool short_batch = b->count < kOplogBatch;
    // Every entry was filtered out, so no caller will ever give this batch back. Without the
    // release, a long run of unwanted entries would fill slot after slot.
    if (b->handed == 0) {
      release_batch(dbh, *b);
      c->current = nullptr;
    }
    // A short batch means that the log, or the range asked for, has run out for this call. A full
    // one with room left in `entries` leads to another fetch.
    if (short_batch || returned >= max) finished = true;
  }
  hash_delete_ht(&seen);
  (void)utl_free_transaction_restart(restart);
  *count = returned;
  return map_db_end_trans(vobh, &dbh);
}

// To be called before oplog_close_cursor, with the same cursor the entries came from, as the
// batches are found through it. Without a cursor it does nothing. Payload pointers of the returned
// entries must not be used afterwards.
tbs_status_t oplog_free_entries(vobh_t vobh, vob_oplog_cursor_t **cursor, int32_t count,
                                vob_oplog_ent_t *entries) {
  vob::trace_called(kOplogSubsystem, "oplog_free_entries");
  if (cursor == nullptr || *cursor == nullptr) return 0;
  free_entry_batch(vobh, *cursor, count, entries);
  return 0;
}

// Frees the batches at once, while events and trees still held by entries are left to
// oplog_free_entries, which can no longer do its work once the cursor is gone.
tbs_status_t oplog_close_cursor(vobh_t vobh, vob_oplog_cursor_t **cursor) {
  vob::trace_called(kOplogSubsystem, "oplog_close_cursor");
  if (cursor == nullptr || *cursor == nullptr) return 0;
  oplog_free_cursor(vobh, *cursor);
  *cursor = nullptr;
  return 0;
}

tbs_status_t oplog_id_to_order(vobh_t vobh, tbs_dbid_t replica, vob_oplog_id_t oplog_id,
                               vob_oplog_order_t *order) {
  vob::trace_called(kOplogSubsystem, "oplog_id_to_order");
  if (!VOB_CHECK_HANDLE(vobh, kOplogModule)) return TBS_ST_ERROR;
  if (order == nullptr) return oplog_invalid("oplog_id_to_order", __LINE__);
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return st;
  uint32_t at = 0, read_at = 0;
  const int32_t db = db_oplog_find_entry(dbh, uint32_t(replica), oplog_id, &at, &read_at);
  // A scrubbed entry is an ordinary answer: the transaction is ended and not aborted, and `order`
  // is left as it was. If ending it fails, that status is returned in place of TBS_ST_NOT_FOUND.
  if (db == kDbScrubbed) {
    if (imsg_should_trace(kOplogSubsystem, 2))
      imsg_print(IMSG_KIND_TRACE, oplog_table(), MSG_SCRUBBED, static_cast<unsigned long>(replica),
                 static_cast<unsigned long>(oplog_id));
    st = map_db_end_trans(vobh, &dbh);
    return st != 0 ? st : TBS_ST_NOT_FOUND;
  }
  if (db != 0) {
    st = map_db_report_error_trace(vobh, db, kOplogSubsystem, kOplogModule, __LINE__);
    (void)map_db_abort_trans(vobh, &dbh);
    return st;
  }
  *order = at;
  return map_db_end_trans(vobh, &dbh);
}

tbs_status_t oplog_ok_to_store_new_entry(vobh_t vobh, vob_oplog_op_t op,
                                         const vob_oplog_ent_t *entry, tbs_dbid_t *replica) {
  vob::trace_called(kOplogSubsystem, "oplog_ok_to_store_new_entry");
  if (!VOB_CHECK_HANDLE(vobh, kOplogModule)) return TBS_ST_ERROR;
  // Only a replayed operation asks, and it asks about an operation of its own: anything else
  // is a caller's fault, not an answer.
  if (map_is_replaying(vobh) == 0) pfm_assert_fail("map_is_replaying (vobh)", __FILE__, __LINE__);
  if (entry != nullptr) pfm_assert_fail("oplog_ent_p == NULL", __FILE__, __LINE__);
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  // While repairing, a new entry is allowed for any operation. Otherwise the answer is an error
  // unless the one exception below clears it.
  if (st == 0 && map_is_repairing(vobh) == 0) {
    st = TBS_ST_ERROR;
    if (op == kOpAckRestore) {
      // A nonzero *replica is taken as the replica to test. Zero or a null pointer means the local
      // replica, whose dbid is then looked up and, if there is a place for it, written back.
      tbs_dbid_t local = replica != nullptr ? *replica : 0;
      tbs_status_t got = local == 0 ? map_get_wk_obj(vobh, kOplogWkLocalReplica, &local) : 0;
      if (got == 0 && replica != nullptr) *replica = local;
      int restoring = 0;
      if (got == 0) got = obj_get_flag(vobh, local, kFlagRestoring, &restoring);
      // The operation passes only when the flag could be read and is off. A failed lookup also
      // gives TBS_ST_ERROR, so its own status isn't returned.
      st = got == 0 && restoring == 0 ? 0 : TBS_ST_ERROR;
    }
  }
  if (st == 0) return map_db_end_trans(vobh, &dbh);
  tbs_log_int_error(vob::kVobSubsystem, oplog_table(), MSG_NEW_IN_REPLAY, kOplogModule, __LINE__,
                    nullptr, utl_oplog_op_to_str(op));
  // Starting the transaction may itself have failed and left no handle to abort.
  if (dbh != nullptr) (void)map_db_abort_trans(vobh, &dbh);
  return st;
}

tbs_status_t oplog_get_event(vobh_t vobh, const vob_oplog_ent_t *entry, vob_event_info_t **event) {
  vob::trace_called(kOplogSubsystem, "oplog_get_event");
  // The caller gets a pointer to this one structure, so the next call overwrites it. Its strings
  // are shared with the entry's event or with the process record, so an event from an entry is
  // good only until that entry is freed.
  static vob_event_info_t result;
  static vob_event_info_t process;
  static bool have_process = false;
  if (entry == nullptr || event == nullptr) return oplog_invalid("oplog_get_event", __LINE__);
  // An entry carries at most one event, as oplog_next_entries also enforces when reading.
  if (entry->value > 1) return oplog_unexpected(__LINE__);
  // An event whose kind is 0 counts as no event and takes the branch below.
  if (entry->value == 1 && entry->event != nullptr && entry->event->kind != 0) {
    const vob_event_legacy_info_t &l = *entry->event;
    result = vob_event_info_t{};
    // A record that came over the wire names no memory area of this process; the current
    // form then takes the heap's, as the process's own record does, so that writing the event
    // can merge its comment.
    result.area = l.area != STG_AREA_NULL ? l.area : STG_AREA_HEAP;
    result.kind = l.kind;
    result.time.tv_sec = int32_t(l.time);
    result.user = l.user;
    result.group = l.group;
    result.fullname = l.fullname;
    result.host = l.host;
    result.comment = l.comment;
    result.dbid = l.dbid;
    result.op = l.op;
  } else {
    // The process's own record is read once and kept. The flag is set only after success, so a
    // failed read is tried again on the next call.
    if (!have_process) {
      const tbs_status_t st = event_info_get_curr(nullptr, STG_AREA_HEAP, &process);
      if (st != 0) return st;
      have_process = true;
    }
    result = process;
    result.time.tv_sec = int32_t(entry->time);
    result.time.tv_usec = 0;
    result.op = 0;
  }
  (void)vobh;
  *event = &result;
  return 0;
}

tbs_status_t oplog_get_ver_size(const vob_oplog_ent_t *entry, uint64_t *size, int *has_size) {
  vob::trace_called(kOplogSubsystem, "oplog_get_ver_size");
  if (entry == nullptr || size == nullptr || has_size == nullptr)
    return oplog_invalid("oplog_get_ver_size", __LINE__);
  *size = 0;
  *has_size = 0;
  vob_oplog_data_t payload{};
  vob_oplog_data_t *decoded = nullptr;
  const tbs_status_t st = oplog_decode_data(entry->payload, entry->payload_length, &payload,
                                            &decoded);
  // On a failed decode both outputs are already 0, so they never hold leftovers from the caller.
  if (st != 0) return st;
  *has_size = 1;
  // The size comes from the file status stored in the payload, so no version is looked up. Other
  // operations succeed with has_size 0, which tells them apart from a version of size 0.
  switch (payload.op) {
    case 33:
      *size = payload.u.mkbranch_v3.zero_ver_fstat.size;
      break;
    case 139:
      *size = payload.u.mkbranch_v6.zero_ver_fstat.size;
      break;
    case 38:
      *size = payload.u.checkin_v6.ver_fstat.size;
      break;
    case 39:
      *size = payload.u.checkin_do_v6.ver_fstat.size;
      break;
    case 170:
      *size = uint64_t(payload.u.mkbranch.zero_ver_fstat.size);
      break;
    case 172:
      *size = uint64_t(payload.u.checkin.ver_fstat.size);
      break;
    case 173:
      *size = uint64_t(payload.u.checkin_do.ver_fstat.size);
      break;
    default:
      *has_size = 0;
  }
  (void)oplog_decode_free(&decoded);
  return 0;
}

tbs_status_t oplog_build_cr_info_tree(vobh_t vobh, tbs_dbid_t cr, vob_oplog_cr_t *tree,
                                      hash_ht_t *seen, void *restart) {
  vob::trace_called(kOplogSubsystem, "oplog_build_cr_info_tree");
  db_db_h_t dbh = nullptr;
  // build_tree uses the handle only for restarts, so without a restart set-up it can stay null.
  // With one, the renewed handle stays local to this call; oplog_build_cr_info_punctuated passes
  // it back to the caller.
  if (restart != nullptr) {
    const tbs_status_t st = map_get_dbh(vobh, 0, 0, &dbh);
    if (st != 0) return st;
  }
  return build_tree(vobh, cr, tree, seen, static_cast<utl_trans_restart *>(restart), &dbh);
}

}  // extern "C"

namespace {

// One record's parts as the tree takes them.
struct CrParts {
  tbs_dbid_t view = 0;
  tbs_cr_compressed_t *cr = nullptr;
  tbs_oid_t *oids = nullptr;
  int32_t oid_count = 0;
  vob_cr_h_t *subs = nullptr;
  int32_t sub_count = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  tbs_cr_dep_hash_t *hashes = nullptr;
  int32_t hash_count = 0;
};

// The tree worker; with a restart set-up the transaction whose token *dbh holds may be
// restarted, and *dbh follows it.
tbs_status_t build_tree(vobh_t vobh, tbs_dbid_t cr, vob_oplog_cr_t *tree, hash_ht_t *seen,
                        utl_trans_restart *restart, db_db_h_t *dbh) {
  // Runs for each record of the tree, so a large tree doesn't have to be read in a single
  // transaction.
  if (restart != nullptr) {
    const tbs_status_t st = utl_restart_trans(restart, vobh, dbh);
    if (st != 0) return st;
  }
  CrParts info;
  tbs_status_t st = cr_get_cr_info(vobh, cr, &info.view, &info.cr, &info.oids, &info.oid_count,
                                   &info.subs, &info.sub_count, &info.value1, &info.value2,
                                   &info.hashes, &info.hash_count);
  if (st != 0) {
    // Through the caller's pointer, as in the failure path further down: after any failed build
    // the caller has to count on the table being gone.
    if (seen != nullptr) hash_delete_ht(seen);
    return st;
  }
  vob_oplog_subcr_t *subs = nullptr;
  if (tree != nullptr && info.sub_count > 0) {
    // Zeroed memory matters here: a kind of 0 marks a sub-record that hasn't been filled in yet.
    subs = static_cast<vob_oplog_subcr_t *>(calloc(size_t(info.sub_count), sizeof *subs));
    if (subs == nullptr) st = TBS_ST_ENOMEM;
  }
  for (int32_t i = 0; i < info.sub_count && st == 0; ++i) {
    int32_t *key = nullptr;
    void *data = nullptr;
    // A record is entered after its sub-records. If A has the sub-records B and C, and B also has
    // C, then C is written out in full under B; when A reaches C, it is found and stored as an
    // oid.
    if (seen != nullptr && *seen != nullptr &&
        (hash_int_lookup(*seen, int32_t(info.subs[i]), &key, &data), data != nullptr)) {
      if (subs != nullptr) {
        subs[i].kind = VOB_OPLOG_SUBCR_OID;
        subs[i].u.oid = *static_cast<const tbs_oid_t *>(data);
      }
      continue;
    }
    vob_oplog_cr_t *nested = nullptr;
    if (subs != nullptr) {
      nested = static_cast<vob_oplog_cr_t *>(calloc(1, sizeof *nested));
      if (nested == nullptr) {
        st = TBS_ST_ENOMEM;
        break;
      }
    }
    // With a null `nested` the walk goes just as deep but only enters records in `seen`, which is
    // what fill_version uses for the predecessor.
    st = build_tree(vobh, info.subs[i], nested, seen, restart, dbh);
    if (st != 0) {
      // A failed call leaves `nested` untouched, so freeing the structure itself is enough.
      free(nested);
      break;
    }
    if (subs != nullptr) {
      subs[i].kind = VOB_OPLOG_SUBCR_CR;
      subs[i].u.cr = nested;
    }
  }
  // Sub-records after a failure stay oid records with the null oid.
  for (int32_t i = 0; subs != nullptr && i < info.sub_count; ++i)
    if (subs[i].kind == 0) {
      subs[i].kind = VOB_OPLOG_SUBCR_OID;
      subs[i].u.oid = TBS_OID_NULL;
    }
  if (st == 0 && seen != nullptr) {
    // Created on first need, so a caller starts with a null table and owns it from then on.
    if (*seen == nullptr) {
      *seen = hash_int_create(kOplogSeenBuckets, sizeof(tbs_oid_t));
      if (*seen != nullptr) hash_set_dynamic(*seen, kSeenGrowth);
    }
    int32_t *key = nullptr;
    void *data = nullptr;
    // The value kept is the record's first oid. A record without oids can't be referred to that
    // way; it isn't entered and is written out in full each time it occurs.
    if (*seen != nullptr && info.oid_count > 0 &&
        (hash_int_enter(*seen, int32_t(cr), &key, &data), data != nullptr))
      *static_cast<tbs_oid_t *>(data) = info.oids[0];
  }
  const int32_t sub_count = info.sub_count;
  (void)cr_free_cr_info(vobh, nullptr, nullptr, 0, info.subs, info.sub_count, nullptr, 0);
  info.subs = nullptr;
  // The table may already name records whose nested trees are about to be freed. A later tree must
  // not refer to those by oid, so the table goes with them.
  if (st != 0 && seen != nullptr) hash_delete_ht(seen);
  if (tree == nullptr || st != 0) {
    if (subs != nullptr) {
      // A temporary tree around the sub-records lets oplog_free_cr_info release the nested trees
      // already built, together with the array.
      vob_oplog_cr_t partial{};
      partial.subcr_count = sub_count;
      partial.subcrs = subs;
      (void)oplog_free_cr_info(vobh, &partial);
    }
    (void)cr_free_cr_info(vobh, info.cr, info.oids, info.oid_count, nullptr, 0, info.hashes,
                          info.hash_count);
    return st;
  }
  // From here the tree owns the record, the oids, the hashes and the sub-record array;
  // oplog_free_cr_info gives them back. The view is read but not kept.
  tree->cr = info.cr;
  tree->do_count = info.oid_count;
  tree->do_oids = info.oids;
  tree->count1 = info.value1;
  tree->count2 = info.value2;
  tree->hash_count = info.hash_count;
  tree->hashes = info.hashes;
  tree->subcr_count = sub_count;
  tree->subcrs = subs;
  return 0;
}

}  // namespace

extern "C" {

tbs_status_t oplog_build_cr_info(vobh_t vobh, hash_ht_t *seen, tbs_dbid_t cr,
                                 vob_oplog_cr_t *tree) {
  vob::trace_called(kOplogSubsystem, "oplog_build_cr_info");
  // A tree is required here. A walk that only fills `seen` goes through oplog_build_cr_info_tree
  // with a null tree.
  if (tree == nullptr) return TBS_ST_EINVAL;
  return oplog_build_cr_info_tree(vobh, cr, tree, seen, nullptr);
}

// The transaction may be replaced while the tree is built, and *dbh is updated each time. The
// caller must go on with *dbh and drop any copy made before the call.
tbs_status_t oplog_build_cr_info_punctuated(vobh_t vobh, hash_ht_t *seen, tbs_dbid_t cr,
                                            vob_oplog_cr_t *tree, db_db_h_t *dbh,
                                            void *restart) {
  vob::trace_called(kOplogSubsystem, "oplog_build_cr_info_punctuated");
  if (tree == nullptr || dbh == nullptr) return TBS_ST_EINVAL;
  return build_tree(vobh, cr, tree, seen, static_cast<utl_trans_restart *>(restart), dbh);
}

tbs_status_t oplog_free_cr_info(vobh_t vobh, vob_oplog_cr_t *tree) {
  vob::trace_called(kOplogSubsystem, "oplog_free_cr_info");
  if (tree == nullptr) return 0;
  // A tree that only carries sub-records, like the partial one in build_tree, has none of these
  // three and skips the call.
  if (tree->cr != nullptr || tree->do_oids != nullptr || tree->hashes != nullptr) {
    (void)cr_free_cr_info(vobh, tree->cr, tree->do_oids, tree->do_count, nullptr, 0,
                          tree->hashes, tree->hash_count);
  }
  // Only full nested records own memory; sub-records stored as oids lie in the array itself. The
  // structure passed in is emptied but not freed, so whoever allocated it frees it, as done here
  // for the nested ones.
  for (int32_t i = 0; tree->subcrs != nullptr && i < tree->subcr_count; ++i)
    if (tree->subcrs[i].kind == VOB_OPLOG_SUBCR_CR && tree->subcrs[i].u.cr != nullptr) {
      (void)oplog_free_cr_info(vobh, tree->subcrs[i].u.cr);
      free(tree->subcrs[i].u.cr);
    }
  free(tree->subcrs);
  *tree = vob_oplog_cr_t{};
  return 0;
}

tbs_status_t oplog_set_fstat_db(vobh_t vobh, const tbs_fstat_db_t *source, int map_remote,
                                tbs_fstat_db_t *destination) {
  vob::trace_called(kOplogSubsystem, "oplog_set_fstat_db");
  if (vobh == nullptr || source == nullptr || destination == nullptr)
    return oplog_invalid("oplog_set_fstat_db", __LINE__);
  *destination = *source;
  // Without mapping, the owner and group are replaced by the nobody ids, so local ids don't get
  // into the payload. The other fields keep the values copied from the source.
  if (map_remote == 0) {
    destination->usid = CREDUTL_SID_NOBODY;
    destination->gsid = CREDUTL_SID_NOBODY;
    return 0;
  }
  const char *host = nullptr;
  const char *host_local = nullptr;
  const tbs_status_t st = map_get_fsname(vobh, &host, &host_local);
  if (st != 0) return st;
  // The ids are mapped in place in the copy, so `source` isn't changed. If mapping fails, the
  // destination already holds the copied local values and must not be used.
  return tbs_status_t(credmap_fstat_db_local_to_remote(host, destination));
}

tbs_status_t oplog_set_fstat(vobh_t vobh, const tbs_fstat_db_t *source, int map_remote,
                             tbs_fstat_t *destination) {
  vob::trace_called(kOplogSubsystem, "oplog_set_fstat");
  if (vobh == nullptr || source == nullptr || destination == nullptr)
    return oplog_invalid("oplog_set_fstat", __LINE__);
  // The ids are settled in the database form first and the result is converted last, so both
  // functions follow the same mapping rules and the destination isn't written if the mapping
  // fails.
  tbs_fstat_db_t scratch{};
  const tbs_status_t st = oplog_set_fstat_db(vobh, source, map_remote, &scratch);
  if (st != 0) return st;
  return tbs_fstat_cvt_from_db(&scratch, 1, destination);
}

tbs_status_t oplog_set_obj_acl(vobh_t vobh, tbs_sid_acl_h_t source,
                               tbs_sid_acl_h_t *destination) {
  vob::trace_called(kOplogSubsystem, "oplog_set_obj_acl");
  if (vobh == nullptr || source == nullptr || destination == nullptr)
    return oplog_invalid("oplog_set_obj_acl", __LINE__);
  const char *host = nullptr;
  const char *host_local = nullptr;
  const tbs_status_t st = map_get_fsname(vobh, &host, &host_local);
  if (st != 0) return st;
  // The host from map_get_fsname tells the mapping which local names to go by. The source handle
  // is only passed in, and the mapped ACL comes back through `destination`.
  return tbs_status_t(credmap_sid_acl_local_to_remote(host, source, destination));
}

tbs_status_t oplog_set_rolemap_acl(vobh_t vobh, tbs_rolemap_acl_h_t source,
                                   tbs_rolemap_acl_h_t *destination) {
  vob::trace_called(kOplogSubsystem, "oplog_set_rolemap_acl");
  // Unlike in oplog_set_obj_acl, a null source isn't refused here but goes on to the mapping call.
  if (vobh == nullptr || destination == nullptr)
    return oplog_invalid("oplog_set_rolemap_acl", __LINE__);
  const char *host = nullptr;
  const char *host_local = nullptr;
  const tbs_status_t st = map_get_fsname(vobh, &host, &host_local);
  if (st != 0) return st;
  return tbs_status_t(credmap_rolemap_local_to_remote(host, source, destination));
}

}  // extern "C"
