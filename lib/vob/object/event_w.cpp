// Writes of events: deletion, and comment changes with their operation-log entries, made here
// or replayed from another replica's entry.
#include <cstring>

#include "event_priv.h"
#include "vob/object/obj.h"
#include "utl_enum_rows.h"
#include "vob/access/acc.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/utl_msgs.h"
#include "vob/version/ver.h"

namespace {


// Deletes events and changes their comments, working in a write transaction that a failing step
// aborts. event_change_comment either uses the caller's text or, given a log entry, hands over to
// replay_change, which checks the entry's order, decodes it and finds the event by object and
// kind. Both ways meet in change, which stores the comment and, for creation and checkout events
// of a replicated VOB, appends a log entry through log_change or log_replayed. Comment and log
// entry share the transaction, so they are kept or dropped together.
constexpr const char kEventWModule[] = "event_w";
constexpr int kMsgChevent = 1;
// Indexes of the general table ("vob").
constexpr int kEventWVobNonsequential = 65;
constexpr int kEventWVobLevelTooLow = 81;
constexpr vob_wkobj_t kEventWWkLocalReplica = 21;
constexpr vob_oplog_op_t kEventWOpChevent = 80;
// change logs comments of the create and checkout kinds only, while check_deletable refuses all
// three kinds.
constexpr vob_evkind_t kEventWEvCreate = 1;
constexpr vob_evkind_t kEventWEvCheckout = 3;
constexpr vob_evkind_t kEventWEvImport = 9;
// Lowest feature level at which a comment change is logged here or accepted from another replica.
constexpr int32_t kChangeLogLevel = 1;

// change asks about mastership only for these type values. An event without an object keeps type
// 0, which is not among them.
bool event_w_is_version(int32_t m) { return m == 3 || m == 6 || m == 8; }
// Versions and derived objects of every kind: their oid is read past the cache.
bool event_w_reads_oid_through(int32_t m) {
  return m == 3 || m == 6 || m == 8 || m == 9 || m == 22 || m == 26;
}

// Frees a heap string on scope exit.
struct HeapText {
  // change stores and logs the comment through this pointer, so the owner has to live until change
  // returns.
  char *text = nullptr;
  ~HeapText() { stg_free(text); }
};

// What a replay brings into the comment change.
struct Replay {
  // Borrowed from the caller; log_replayed points the new row at this entry's payload without
  // copying it.
  const vob_oplog_ent_t *entry = nullptr;
  tbs_dbid_t replica = 0;  // the entry's replica
  // The local replica's object, whose epoch row tells replay_change which entry is next.
  tbs_dbid_t local = 0;
};

// The oid a replayed entry named that is not here: remembered, then 1028.
tbs_status_t event_w_missing(const tbs_oid_t &oid) {
  oplog_save_missing_oid(&oid);
  return TBS_ST_REPLAY_MISSING_INPUT;
}

// Appends the entry of a comment change made here.
tbs_status_t log_change(vobh_t vobh, vob::event::Trans &t, tbs_dbid_t obj, int32_t mtype,
                        bool mtype_read, vob_evkind_t kind, const char *comment) {
  vob_oplog_data_t payload{};
  payload.op = kEventWOpChevent;
  payload.u.chevent.object_oid = TBS_OID_NULL;
  // An event without an object is logged with a null oid, which replay_change reads back as object
  // 0.
  if (obj != 0) {
    // The read past the cache is needed only when the type itself did not come with mtype_read
    // set. Type 9 with the flag clear takes the read-through call, and with it set the plain one.
    const tbs_status_t st = event_w_reads_oid_through(mtype) && !mtype_read
                                ? map_obj_get_oid_readthru(vobh, obj, &payload.u.chevent.object_oid)
                                : map_obj_get_oid(vobh, obj, &payload.u.chevent.object_oid);
    if (st != 0) return t.failed(st, __LINE__);
  }
  payload.u.chevent.kind = kind;
  // For an append or a prepend this is the merged text and not the added part: adding "b" to "a"
  // logs "a\nb", which the other side can store as a plain replacement.
  payload.u.chevent.comment_p = const_cast<char *>(comment);
  tbs_dbid_t local = 0;
  tbs_status_t st = map_get_wk_obj(vobh, kEventWWkLocalReplica, &local);
  if (st != 0) return t.failed(st, __LINE__);
  // While the VOB is replaying, a new local entry must first be allowed by this check; a refusal
  // fails the whole change, comment included.
  if (map_is_replaying(vobh) != 0) {
    st = oplog_ok_to_store_new_entry(vobh, kEventWOpChevent, nullptr, &local);
    if (st != 0) return t.failed(st, __LINE__);
  }
  char *bytes = nullptr;
  size_t length = 0;
  XDR *stream = nullptr;
  st = oplog_encode_data(&payload, &bytes, &length, &stream);
  if (st != 0) return t.failed(st, __LINE__);
  // The entry carries one event slot holding id 0. e only points at this local and at the encoded
  // bytes, so both must last until the append is done.
  db_dbid_t no_event = 0;
  db_oplog_entry_t e{};
  e.replica_dbid = uint32_t(local);
  e.event_count = 1;
  e.events.events_len = 1;
  e.events.events_val = &no_event;
  e.payload_len = uint32_t(length);
  e.payload.payload_len = uint32_t(length);
  e.payload.payload_val = bytes;
  uint32_t order = 0;
  const int32_t db = db_oplog_append_entry(t.dbh(), &e, &order);
  // The status is taken before the stream is freed, and the stream is freed on success and failure
  // alike.
  st = t.check_db(db, __LINE__);
  (void)oplog_encode_free(&stream);
  return st;
}

// Appends a replayed entry as it came and advances the epoch rows.
tbs_status_t log_replayed(vobh_t vobh, vob::event::Trans &t, const Replay &r) {
  const vob_oplog_ent_t &in = *r.entry;
  db_dbid_t no_event = 0;
  db_oplog_entry_t e{};
  e.replica_dbid = uint32_t(r.replica);
  // The id given by the originating replica is kept, unlike in log_change, which leaves it 0.
  e.oplog_id = in.oplog_id;
  e.op_time = in.oplog_id != 0 ? int32_t(in.time) : 0;
  e.event_count = 1;
  e.events.events_len = 1;
  e.events.events_val = &no_event;
  e.payload_len = uint32_t(in.payload_length);
  e.payload.payload_len = uint32_t(in.payload_length);
  e.payload.payload_val = in.payload;
  uint32_t order = 0;
  tbs_status_t st = t.check_db(db_oplog_append_entry(t.dbh(), &e, &order), __LINE__);
  // An entry without an id has no place in the sequence, so no epoch row moves for it.
  if (st != 0 || in.oplog_id == 0) return st;
  const vob_epoch_row_entry_t pair{r.replica, in.oplog_id};
  // Marks the entry as held by the local replica. replay_change compares against this row, so
  // without it the same entry would be accepted again.
  st = replica_set_epoch_row_entry(vobh, r.local, &pair, 0);
  if (st != 0) return t.failed(st, __LINE__);
  tbs_dbid_t exporter = 0;
  tbs_oid_t exporter_oid = TBS_OID_NULL;
  // The exporter is optional: when its oid cannot be read, is null or does not resolve here,
  // exporter stays 0 and its row is skipped without an error.
  if (map_get_exporter_oid(vobh, &exporter_oid) == 0 && !vob::is_null(exporter_oid) &&
      map_obj_oid_to_dbid(vobh, &exporter_oid, &exporter) != 0)
    exporter = 0;
  if (exporter != 0) {
    st = replica_set_epoch_row_entry(vobh, exporter, &pair, 0);
    if (st != 0) return t.failed(st, __LINE__);
  }
  // Skipped when the originating replica is also the exporter, whose row was just written. With
  // exporter 7, an entry from replica 5 updates the local row, row 7 and row 5; an entry from
  // replica 7 updates only the local row and row 7.
  if (r.replica != exporter) {
    st = replica_set_epoch_row_entry(vobh, r.replica, &pair, 0);
    if (st != 0) return t.failed(st, __LINE__);
  }
  return 0;
}

// The comment change in an open write transaction (steps shared by a change made here and a
// replayed one).
tbs_status_t change(vobh_t vobh, vob::event::Trans &t, tbs_dbid_t event, const char *text, int mode,
                    const Replay *replay) {
  tbs_dbid_t obj = 0;
  // event_get_obj runs its own read transaction while t is open. An obj of 0 means the event has
  // no object, and the type lookup below is then skipped.
  tbs_status_t st = event_get_obj(vobh, event, &obj, nullptr);
  if (st != 0) return t.failed(st, __LINE__);
  int32_t mtype = 0;
  int mtype_read = 0;
  if (obj != 0) {
    st = map_obj_get_mtype_general(vobh, obj, &mtype, &mtype_read);
    if (st != 0) return t.failed(st, __LINE__);
  }
  st = acc_check_chevent(vobh, event);
  if (st != 0) return t.failed(st, __LINE__);
  HeapText merged;
  const char *comment = text;
  if (mode == VOB_COMMENT_REPLACE) {
    // Only a local replacement of a version's comment asks for mastership. A replay repeats a
    // change already made elsewhere, and appends and prepends do not take this branch.
    if (event_w_is_version(mtype) && replay == nullptr) {
      int blocked = 0;
      st = ver_check_modmaster(vobh, obj, &blocked);
      if (st != 0) return t.failed(st, __LINE__);
      if (blocked != 0) {
        imsg_print(IMSG_KIND_ERROR, _event_vob_msg_table_adr(), kMsgChevent);
        return t.failed(TBS_ST_ERROR, __LINE__);
      }
    }
  } else {
    vob_event_info_t old{};
    st = event_get_info(vobh, event, STG_AREA_HEAP, &old);
    if (st != 0) return t.failed(st, __LINE__);
    // A merge that comes out empty leaves merged.text null, and the null goes on to the database
    // call as the new comment.
    st = event_combine_comments(old.comment, text, mode, STG_AREA_HEAP, &merged.text);
    (void)event_info_free(vobh, &old);
    if (st != 0) return t.failed(st, __LINE__);
    comment = merged.text;
  }
  st = t.check_db(db_event_set_comment(t.dbh(), uint32_t(event), comment), __LINE__);
  if (st != 0) return st;
  // Read again for its kind, which decides below about logging; kind is copied out before the
  // record goes back to the database client.
  vob_event_info_t stored{};
  const int32_t db = vob::event::read_record(vobh, t.dbh(), event, &stored, &st);
  if (db < 0) return t.failed(st, __LINE__);
  st = t.check_db(db, __LINE__);
  if (st != 0) return st;
  const vob_evkind_t kind = stored.kind;
  (void)db_event_free(t.dbh(), &stored);
  int replicated = 0;
  st = map_is_replicated(vobh, &replicated);
  if (st != 0) return t.failed(st, __LINE__);
  int32_t level = 0;
  st = map_get_feature_level(vobh, &level);
  if (st != 0) return t.failed(st, __LINE__);
  // Both conditions on the VOB and the one on the kind must hold; otherwise the comment is stored
  // without a log entry.
  if (replicated != 0 && level >= kChangeLogLevel &&
      (kind == kEventWEvCreate || kind == kEventWEvCheckout)) {
    st = replay != nullptr ? log_replayed(vobh, t, *replay)
                           : log_change(vobh, t, obj, mtype, mtype_read != 0, kind, comment);
    // Both log functions have already gone through the transaction's failure path, so the status
    // is returned as it is.
    if (st != 0) return st;
  }
  return t.end(__LINE__);
}

// A comment change replayed from another replica's entry.
tbs_status_t replay_change(vobh_t vobh, const vob_oplog_ent_t *entry) {
  // Named after the public call, so failure traces show event_change_comment for local and
  // replayed changes alike.
  vob::event::Trans t(vobh, "event_change_comment", kEventWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  int32_t level = 0;
  st = map_get_feature_level(vobh, &level);
  if (st != 0) return t.failed(st, __LINE__);
  if (level < kChangeLogLevel) {
    char name[256];
    (void)imsg_snprintf(name, sizeof name, _utl_vob_msg_table_adr(),
                        vob::kEventTextBase + vob::EVT_V3_CHEVENT);
    imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kEventWVobLevelTooLow, name,
               int(kChangeLogLevel));
    return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, __LINE__);
  }
  Replay r;
  r.entry = entry;
  st = map_get_wk_obj(vobh, kEventWWkLocalReplica, &r.local);
  if (st != 0) return t.failed(st, __LINE__);
  // A null replica oid leaves r.replica at 0, and the order check below then uses that value.
  if (!vob::is_null(entry->replica_oid)) {
    st = map_obj_oid_to_dbid(vobh, &entry->replica_oid, &r.replica);
    if (st == TBS_ST_NOT_FOUND) return t.failed(event_w_missing(entry->replica_oid), __LINE__);
    if (st != 0) return t.failed(st, __LINE__);
  }
  if (entry->oplog_id != 0) {
    vob_epoch_row_entry_t held{};
    st = replica_get_epoch_row_entry(vobh, r.local, r.replica, &held);
    if (st != 0) return t.failed(st, __LINE__);
    // Entries must arrive in sequence. With 7 held, entry 7 or lower is already done, 8 is
    // accepted, and 9 is refused with a message naming 8 and 7. An id of UINT32_MAX is exempt from
    // the gap test.
    if (held.oplog_id >= entry->oplog_id) return t.failed(TBS_ST_REPLAY_ALREADY_DONE, __LINE__);
    if (entry->oplog_id != held.oplog_id + 1 && entry->oplog_id != UINT32_MAX) {
      imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kEventWVobNonsequential,
                 static_cast<unsigned long>(held.oplog_id + 1),
                 static_cast<unsigned long>(held.oplog_id));
      return t.failed(TBS_ST_ERROR, __LINE__);
    }
  }
  vob_oplog_data_t payload{};
  vob_oplog_data_t *decoded = nullptr;
  st = oplog_decode_data(entry->payload, entry->payload_length, &payload, &decoded);
  if (st != 0) return t.failed(st, __LINE__);
  // Frees the decoded data on every return from here on. The comment passed to change points into
  // it, so it must not be freed earlier.
  struct Release {
    vob_oplog_data_t **p;
    ~Release() { (void)oplog_decode_free(p); }
  } release{&decoded};
  if (imsg_should_trace(vob::event::kSubsystem, 1) &&
      (entry->op != kEventWOpChevent || payload.op != kEventWOpChevent))
    return t.failed(
        vob::event::invalid("event_change_comment", kEventWModule, __LINE__, TBS_ST_EINVAL),
        __LINE__);
  tbs_dbid_t obj = 0;
  if (!vob::is_null(payload.u.chevent.object_oid)) {
    st = map_obj_oid_to_dbid(vobh, &payload.u.chevent.object_oid, &obj);
    if (st == TBS_ST_NOT_FOUND)
      return t.failed(event_w_missing(payload.u.chevent.object_oid), __LINE__);
    if (st != 0) return t.failed(st, __LINE__);
  }
  tbs_dbid_t event = 0;
  // The entry names no event id, only an object and a kind, so the local event is looked up by
  // these two.
  st = obj_find_event(vobh, obj, payload.u.chevent.kind, STG_AREA_HEAP, &event, nullptr);
  if (st == TBS_ST_NOT_FOUND) {
    // The missing event has no oid in the entry, so a null oid with its last byte set to 4 is
    // remembered in its place.
    tbs_oid_t none = TBS_OID_NULL;
    reinterpret_cast<unsigned char *>(&none)[sizeof none - 1] = 4;
    return t.failed(event_w_missing(none), __LINE__);
  }
  if (st != 0) return t.failed(st, __LINE__);
  // The entry carries the full comment, so it replaces the local one whatever mode the caller of
  // event_change_comment passed.
  return change(vobh, t, event, payload.u.chevent.comment_p, VOB_COMMENT_REPLACE, &r);
}

// Reads the kind of an event to refuse deleting the history an object cannot lose.
tbs_status_t check_deletable(vobh_t vobh, vob::event::Trans &t, tbs_dbid_t event) {
  vob_event_info_t info{};
  tbs_status_t st = 0;
  const int32_t db = vob::event::read_record(vobh, t.dbh(), event, &info, &st);
  if (db < 0) return t.failed(st, __LINE__);
  st = t.check_db(db, __LINE__);
  if (st != 0) return st;
  // Copied out first, because the record is released before the kind is tested.
  const vob_evkind_t kind = info.kind;
  (void)db_event_free(t.dbh(), &info);
  if (kind == kEventWEvCreate || kind == kEventWEvCheckout || kind == kEventWEvImport)
    return t.failed(vob::event::invalid("event_delete", kEventWModule, __LINE__), __LINE__);
  return 0;
}

}  // namespace

extern "C" {

tbs_status_t event_delete(vobh_t vobh, tbs_dbid_t event) {
  vob::trace_called(vob::event::kSubsystem, "event_delete");
  if (!VOB_CHECK_HANDLE(vobh, kEventWModule)) return TBS_ST_ERROR;
  vob::event::Trans t(vobh, "event_delete", kEventWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The kind is checked only while the facility traces, as the layer's argument checks are.
  if (imsg_should_trace(vob::event::kSubsystem, 1)) {
    st = check_deletable(vobh, t, event);
    if (st != 0) return st;
  }
  st = t.check_db(db_event_delete(t.dbh(), uint32_t(event)), __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t events_delete(vobh_t vobh, int32_t count, const tbs_dbid_t *events) {
  vob::trace_called(vob::event::kSubsystem, "events_delete");
  if (!VOB_CHECK_HANDLE(vobh, kEventWModule)) return TBS_ST_ERROR;
  // A null array is accepted with a count of 0; the transaction is then still opened and ended.
  if (count < 0 || (count > 0 && events == nullptr))
    return vob::event::invalid("events_delete", kEventWModule, __LINE__);
  vob::event::Trans t(vobh, "events_delete", kEventWModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The id array is passed on by a pointer cast, not converted one by one, so the two id types
  // must have the same size.
  static_assert(sizeof(tbs_dbid_t) == sizeof(db_dbid_t));
  // All ids go in one call and one transaction, so a reported failure aborts the deletion as a
  // whole.
  st = t.check_db(db_events_delete(t.dbh(), reinterpret_cast<const db_dbid_t *>(events), count),
                  __LINE__);
  if (st != 0) return st;
  return t.end(__LINE__);
}

tbs_status_t event_change_comment(vobh_t vobh, tbs_dbid_t event, const char *text, int mode,
                                  const vob_oplog_ent_t *entry) {
  vob::trace_called(vob::event::kSubsystem, "event_change_comment");
  if (!VOB_CHECK_HANDLE(vobh, kEventWModule)) return TBS_ST_ERROR;
  // With an entry, event, text and mode are ignored: everything comes from the entry, so the
  // argument checks below do not apply.
  if (entry != nullptr) return replay_change(vobh, entry);
  if (event == 0 || mode < VOB_COMMENT_APPEND || mode > VOB_COMMENT_REPLACE)
    return vob::event::invalid("event_change_comment", kEventWModule, __LINE__);
  // Adding nothing succeeds without opening a transaction or writing a log entry. An empty
  // replacement goes on, since it clears the comment.
  if ((text == nullptr || text[0] == '\0') && mode != VOB_COMMENT_REPLACE) return 0;
  vob::event::Trans t(vobh, "event_change_comment", kEventWModule);
  const tbs_status_t st = t.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  return change(vobh, t, event, text, mode, nullptr);
}

}  // extern "C"
