// State types: the batches of a state type's states and whether it has any; creation,
// redefinition and deletion, each one logged write (obj_logw_priv.h) that takes its arguments
// from a received entry in replay; and the predefined state types of a new VOB.
#include "vob/access/sttype.h"

#include <cstdlib>
#include <iterator>

#include "db_server/db_procs.h"
#include "msg_rows.h"
#include "ob_cursor_priv.h"
#include "obj_logw_priv.h"
#include "obj_priv.h"
#include "state_priv.h"
#include "type_life.h"
#include "vob/access/acc.h"
#include "vob/access/state.h"
#include "vob/access/type.h"
#include "vob/object/ob.h"
#include "vob/object/ob_w.h"
#include "vob/object/obj.h"
#include "vob/object/obj_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"
#include "vob/session/utl_name.h"

namespace {

using vob::logw::Frame;

// Makes, changes and deletes the state types of a VOB, and walks the states that belong to one.
// Creation, redefinition and deletion share a pattern: open a write Frame, in replay take the
// arguments from the received entry, check access, change the database, then add an operation-log
// entry if the VOB is replicated and the call is local. sttype_next_objs is the base of both the
// existence test and the bulk removal, which sttype_delete hands as callbacks to the common code
// for deleting a type. The predefined types are registered under well-known numbers, by which the
// predefined states find them.
constexpr vob::objr::Facility kSttype{"vob/sttype", "sttype"};
constexpr vob_mtype_t kSttypeMtypeSttype = 29;
constexpr int32_t kSttypeDeleteBatch = 32;
constexpr vob_oplog_op_t kMk155 = 155, kMk104 = 104, kMod106 = 106, kRm105 = 105;
constexpr vob_evkind_t kSttypeEvDestroySub = 2, kSttypeEvModify = 6;
constexpr vob_op_t kSttypeOpRmtype = 6, kSttypeOpModtype = 35;
constexpr int kSttypeCommentPrepend = 2;
constexpr vob_wkobj_t kSttypeWkVobObject = 1;
constexpr size_t kSttypeCommentSize = 1024;

// The module's own texts, by index; they have no catalogue set.
enum : int {
  kNeedRemoveStates,
  kStatesExist,
  kSttypeTrtypeRefs,
  kChanged,
  kSttypeDestroyed,
  kWaitingComment,
  kReadyComment,
  kActiveComment,
  kCompleteComment,
  kAbandonedComment,
};
// Rows 1, 2 and 4 hold a %s and need the type's name. Rows 0 and 1 are handed out as plain text
// pointers by sttype_delete; the others are reached through kSttypeTable by position.
constexpr vob::MsgRow kSttypeRows[] = {
    /* 0 */ {1, "When removing a type from a replicated VOB, must remove all states of that "
                "type .\n"},
    /* 1 */ {2, "There are states of type \"%s\".\n"},
    /* 2 */ {3, "Can't delete state type \"%s\" because of references to it in trigger type "
                "restriction lists.\n"},
    /* 3 */ {4, "Changed definition of type."},
    /* 4 */ {5, "Destroyed state type \"%s\"."},
    /* 5 */ {6, "Predefined state type to represent work that is not yet started\nand is "
                "waiting for dependencies to be satisfied."},
    /* 6 */ {7, "Predefined state type to represent work that is not yet started\nfor which "
                "all dependencies have been satisfied."},
    /* 7 */ {8, "Predefined state type to represent activities that are in progress."},
    /* 8 */ {9, "Predefined state type to represent activities that are finished."},
    /* 9 */ {10, "Predefined state type to represent activities that have been dropped."},
};
constexpr size_t kSttypeCount = sizeof kSttypeRows / sizeof kSttypeRows[0];
static_assert(vob::ids_ascending(kSttypeRows));
constexpr vob::MsgColumns<kSttypeCount> kSttypeColumns(kSttypeRows);
const imsg_msg_table_t kSttypeTable = {"vob_lib",
                                       "vob/sttype",
                                       0,
                                       kSttypeCount,
                                       kSttypeColumns.texts.data(),
                                       kSttypeColumns.ids.data()};

tbs_status_t sttype_refuse(Frame &f, int index, int line, const char *name = nullptr) {
  if (name != nullptr)
    imsg_print(IMSG_KIND_ERROR, &kSttypeTable, index, name);
  else
    imsg_print(IMSG_KIND_ERROR, &kSttypeTable, index);
  return f.failed(TBS_ST_ERROR, line);
}

// With "vob/sttype" traced at level 1, a given `obj` must be a state type.
tbs_status_t sttype_traced_kind(Frame &f, const char *routine, tbs_dbid_t obj, int line) {
  // An `obj` of 0 passes, which lets a root type through with no supertype. `line` is the
  // caller's, so that reports point at the call and not at this helper.
  if (obj == 0 || !imsg_trace_wanted(kSttype.subsystem, 1)) return 0;
  int32_t m = 0;
  if (tbs_status_t st = map_obj_get_mtype(f.vobh(), obj, &m); st != 0) return f.failed(st, line);
  if (m != kSttypeMtypeSttype)
    return f.failed(vob::objr::not_supported(kSttype, routine, m, line), line);
  return 0;
}

// The creation entry in the form of the feature level.
tbs_status_t sttype_log_creation(Frame &f, const tbs_oid_t &oid, const char *name,
                                 tbs_dbid_t supertype, vob_master_kind_t kind,
                                 const tbs_fstat_db_t &fs, tbs_dbid_t event) {
  vobh_t v = f.vobh();
  int32_t level = 0;
  if (tbs_status_t st = f.check(map_get_feature_level(v, &level), __LINE__); st != 0) return st;
  tbs_oid_t super_oid{};
  if (tbs_status_t st = f.oid_of(supertype, &super_oid, __LINE__); st != 0) return st;
  vob_oplog_data_t d{};
  auto fill = [&](auto &p) {
    p.sttype_oid = oid;
    p.name_p = const_cast<char *>(name);
    p.supertype_oid = super_oid;
    p.master_kind = kind;
  };
  tbs_status_t st = 0;
  // Level 2 writes entry 155 and level 1 writes 104. The two payloads share the fields that `fill`
  // sets and differ in how the fstat is stored; the status of either call is checked once below.
  if (level > 1) {
    d.op = kMk155;
    fill(d.u.mksttype);
    st = oplog_set_fstat_db(v, &fs, 1, &d.u.mksttype.obj_fstat);
  } else {
    d.op = kMk104;
    fill(d.u.mksttype_v3);
    st = oplog_set_fstat(v, &fs, 1, &d.u.mksttype_v3.obj_fstat);
  }
  if ((st = f.check(st, __LINE__)) != 0) return st;
  return f.append(&d, event, __LINE__);
}

// Every state of `sttype`, each in a write of its own, logged or not.
tbs_status_t delete_states(vobh_t v, tbs_dbid_t sttype, const vob_event_info_t *event,
                           bool log) {
  static const char kName[] = "sttype_delete_states";
  vob::trace_called(kSttype.subsystem, kName);
  if (v == nullptr || sttype == 0) return vob::objr::invalid(kSttype, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  if (imsg_trace_wanted(kSttype.subsystem, 1)) {
    int32_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(v, sttype, &m); st != 0) return st;
    if (m != kSttypeMtypeSttype) return vob::objr::not_supported(kSttype, kName, m, __LINE__);
  }
  // The ids of a batch are copied out and the read transaction of that fetch is ended before the
  // first removal. With 40 states, and the end reported along with the last of them, the calls
  // give 32, then 8, then a null handle that ends the loop.
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t batch[kSttypeDeleteBatch];
  tbs_status_t st = 0;
  do {
    int32_t n = 0;
    if ((st = sttype_next_objs(v, sttype, &cursor, kSttypeDeleteBatch, batch, &n)) != 0) break;
    // The handle is tested first because the call that frees the cursor brings no states.
    for (int32_t i = 0; cursor != nullptr && i < n && st == 0; ++i)
      st = log ? state_delete(v, batch[i], event, nullptr)
               : vob::state::remove_unlogged(v, batch[i], event);
  } while (st == 0 && cursor != nullptr);
  // A removal that fails leaves the cursor open, and it is closed here; the status of the close is
  // dropped so that `st` keeps the first failure.
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

}  // namespace

extern "C" {

// Callers start with a null handle and pass the same one back until it comes back null. A fetch
// runs in a read transaction of its own, with the place kept in the cursor record between calls. A
// batch may be empty while the handle is still there, so a count of 0 doesn't mean the end.
tbs_status_t sttype_next_objs(vobh_t v, tbs_dbid_t sttype, ob_cursor_t **cursor, int32_t batch,
                              tbs_dbid_t *states, int32_t *count) {
  static const char kName[] = "sttype_next_objs";
  vob::trace_called(kSttype.subsystem, kName);
  if (v == nullptr || sttype == 0 || cursor == nullptr || states == nullptr || count == nullptr)
    return vob::objr::invalid(kSttype, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  const vob::cursor::Member m{kName, kSttype.subsystem, kSttype.module, MAP_DB_AREA_VOB};
  if (*cursor == nullptr) {
    // calloc gives position 0, the start of the walk, and a clear `exhausted`. The database also
    // returns position 0 at the end, so without the flag a finished cursor would look like a new
    // one and the walk would begin again.
    auto *record = static_cast<ob_cursor_t *>(calloc(1, sizeof(ob_cursor_t)));
    if (record == nullptr) {
      tbs_log_int_error(m.subsystem, _tbs_cmsg_tbs_msg_table_adr(), vob::cursor::kCommonNoStorage,
                        m.module, __LINE__, nullptr);
      return TBS_ST_ERROR;
    }
    *cursor = record;
    (void)map_new_open_cursor(v);
  } else if ((*cursor)->exhausted) {
    // `*count` is not written on this path: callers have to look at the handle before the count.
    vob::cursor::free_record(v, cursor);
    return 0;
  }
  *count = 0;
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, m.area, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return vob::cursor::failed(v, m, &dbh, st, __LINE__);
  // Worked on as a copy: the cursor advances after the batch has been fetched and its count found
  // in range, so a failed fetch doesn't move it.
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  const int dst = db_type_next_objs(dbh, sttype, &position, batch, states, &got);
  if (dst != 0)
    return vob::cursor::failed(
        v, m, &dbh, map_db_report_error_trace(v, dst, m.subsystem, m.module, __LINE__), __LINE__);
  // Callers walk their array up to the count, and that array has room for `batch` entries: a count
  // of 40 for a batch of 32 would take them past its end.
  if (got < 0 || got > batch) return vob::cursor::failed(v, m, &dbh, TBS_ST_ERROR, __LINE__);
  (*cursor)->position = position;
  // Done as soon as the database says so, even after an empty batch: the caller still sees
  // a handle this time and the next call frees it.
  if (position == 0) (*cursor)->exhausted = 1;
  if ((st = map_db_end_trans(v, &dbh)) != 0) return vob::cursor::failed(v, m, &dbh, st, __LINE__);
  *count = got;
  return 0;
}

// `*exist` is 0 before the checks and stays 0 on failure, so the status has to be read first.
tbs_status_t sttype_states_exist(vobh_t v, tbs_dbid_t sttype, int *exist) {
  static const char kName[] = "sttype_states_exist";
  vob::trace_called(kSttype.subsystem, kName);
  if (exist != nullptr) *exist = 0;
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  if (sttype == 0 || exist == nullptr) return vob::objr::invalid(kSttype, kName, __LINE__);
  ob_cursor_t *cursor = nullptr;
  tbs_dbid_t one = 0;
  tbs_status_t st = 0;
  // Batches of one until a state comes or the cursor ends.
  do {
    int32_t n = 0;
    if ((st = sttype_next_objs(v, sttype, &cursor, 1, &one, &n)) != 0) break;
    // A type with no states can take two calls: an empty batch with the handle still there, then a
    // null handle. Otherwise the first batch that holds a state ends the loop and leaves the
    // cursor open for the close below.
    if (cursor != nullptr && n > 0) *exist = 1;
  } while (cursor != nullptr && *exist == 0);
  if (cursor != nullptr) (void)ob_cursor_close(v, &cursor);
  return st;
}

tbs_status_t sttype_delete_states(vobh_t v, tbs_dbid_t sttype, const vob_event_info_t *event) {
  return delete_states(v, sttype, event, true);
}

// `root` matters to the argument check alone: nonzero, it lets `supertype` be 0. In replay the
// name, supertype, mastership kind and event are replaced by the entry's, and `*sttype` stays 0
// unless the whole write ends well.
tbs_status_t sttype_create(vobh_t v, const char *name, int root, tbs_dbid_t supertype,
                           vob_master_kind_t master_kind, const vob_event_info_t *event,
                           const vob_oplog_ent_t *entry, tbs_dbid_t *sttype) {
  static const char kName[] = "sttype_create";
  vob::trace_called(kSttype.subsystem, kName);
  if (sttype != nullptr) *sttype = 0;
  // Only the predefined state types are roots: every other one derives from one of them.
  if (sttype == nullptr ||
      (entry == nullptr && (v == nullptr || name == nullptr || (root == 0 && supertype == 0))))
    return vob::objr::invalid(kSttype, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  Frame f(v, kSttype.subsystem, kName, kSttype.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  tbs_oid_t oid{};
  tbs_dbid_t master = 0;
  tbs_fstat_db_t received{};
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kMk155, 2, nullptr}, {kMk104, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 2, __LINE__)) != 0) return st;
    const vob_oplog_data_t &p = f.payload();
    tbs_oid_t super_oid{};
    auto take = [&](const auto &r) {
      oid = r.sttype_oid;
      name = r.name_p;
      super_oid = r.supertype_oid;
      master_kind = r.master_kind;
    };
    if (p.op == kMk155) {
      take(p.u.mksttype);
      received = p.u.mksttype.obj_fstat;
    } else {
      take(p.u.mksttype_v3);
      tbs_fstat_cvt_to_db(&p.u.mksttype_v3.obj_fstat, 1, &received);
    }
    if (name == nullptr) return f.failed(vob::objr::invalid(kSttype, kName, __LINE__), __LINE__);
    if ((st = f.dbid_of(super_oid, &supertype, __LINE__)) != 0) return st;
    if ((st = f.creation_master(&master, __LINE__)) != 0) return st;
    event = f.event();
  } else {
    // A local creation draws a new oid and is mastered by the local replica; a replayed one keeps
    // the oid in the entry, by which other entries refer to the type.
    if ((st = f.check(ob_gen_oid(v, &oid), __LINE__)) != 0) return st;
    if ((st = f.local_replica(&master, __LINE__)) != 0) return st;
  }
  if (master == 0) return f.failed(vob::logw::unexpected(kSttype.module, __LINE__), __LINE__);
  if ((st = sttype_traced_kind(f, kName, supertype, __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_mktype(v, kSttypeMtypeSttype, 0), __LINE__)) != 0) return st;
  char checked[UTL_NAME_MAX + 1] = "";
  if ((st = f.check(
           utl_check_obj_name(v, kSttypeMtypeSttype, name, f.replaying() ? f.entry_replica() : 0, 0,
                              UTL_CHECK_NAME_CHARS, sizeof checked, checked),
           __LINE__)) != 0)
    return st;
  tbs_fstat_db_t fs{};
  if ((st = vob::type::creation_fstat(f, f.replaying() ? &received : nullptr, &fs)) != 0)
    return st;
  tbs_dbid_t made = 0, created = 0;
  // Where state_create passes the state type, this passes 0: a type's link to its supertype is set
  // by the separate call below, and a root has none.
  if ((st = f.check(obj_create_with_oid(v, &oid, checked, kSttypeMtypeSttype, 0, master, event, &fs,
                                        &made, &created),
                    __LINE__)) != 0)
    return st;
  if (supertype != 0 && (st = f.check(type_set_supertype(v, made, supertype), __LINE__)) != 0)
    return st;
  if ((st = f.check(type_set_master_kind(v, made, master_kind), __LINE__)) != 0) return st;
  if (f.replaying()) {
    st = f.log(nullptr, created, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) st = sttype_log_creation(f, oid, name, supertype, master_kind, fs, created);
  }
  if (st != 0 || (st = f.end(__LINE__)) != 0) return st;
  *sttype = made;
  return 0;
}

// Sets the supertype and the mastership kind together. A local call can't leave one of them out,
// so a caller that changes one passes the present value of the other.
tbs_status_t sttype_redefine(vobh_t v, tbs_dbid_t sttype, tbs_dbid_t supertype,
                             vob_master_kind_t master_kind, const vob_event_info_t *event,
                             const vob_oplog_ent_t *entry) {
  static const char kName[] = "sttype_redefine";
  vob::trace_called(kSttype.subsystem, kName);
  if (entry == nullptr && (v == nullptr || sttype == 0 || supertype == 0))
    return vob::objr::invalid(kSttype, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  Frame f(v, kSttype.subsystem, kName, kSttype.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    // Entry 106 has a single form here, so neither replay nor logging looks at the feature level.
    static constexpr vob::logw::Kind kKinds[] = {{kMod106, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    const auto &p = f.payload().u.modsttype;
    if ((st = f.dbid_of(p.sttype_oid, &sttype, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(p.supertype_oid, &supertype, __LINE__)) != 0) return st;
    master_kind = p.master_kind;
    event = f.event();
  }
  if ((st = sttype_traced_kind(f, kName, sttype, __LINE__)) != 0) return st;
  if ((st = sttype_traced_kind(f, kName, supertype, __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_simple_modify(kSttypeOpModtype, v, sttype, 0), __LINE__)) != 0)
    return st;
  // The mastership kind first: a refused change leaves the supertype as it was.
  if ((st = f.check(type_set_master_kind(v, sttype, master_kind), __LINE__)) != 0) return st;
  // A local call with no supertype was refused at the top, so 0 can come from an entry alone and
  // then leaves the supertype as it is.
  if (supertype != 0 && (st = f.check(type_set_supertype(v, sttype, supertype), __LINE__)) != 0)
    return st;
  char text[kSttypeCommentSize] = "";
  // In replay the text stays empty, so this side adds no words of its own to the event taken from
  // the entry. A failed format empties it too, rather than stopping the change.
  if (!f.replaying() && imsg_snprintf(text, sizeof text, &kSttypeTable, kChanged) < 0)
    text[0] = '\0';
  tbs_dbid_t ev = 0;
  if ((st = f.check(obj_add_event_com(v, sttype, kSttypeEvModify, kSttypeOpModtype, 0, event, text,
                                      kSttypeCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  if (f.replaying()) {
    st = f.log(nullptr, ev, __LINE__);
  } else {
    int replicated = 0;
    if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
    if (replicated) {
      vob_oplog_data_t d{};
      d.op = kMod106;
      d.u.modsttype.master_kind = master_kind;
      if ((st = f.oid_of(sttype, &d.u.modsttype.sttype_oid, __LINE__)) != 0 ||
          (st = f.oid_of(supertype, &d.u.modsttype.supertype_oid, __LINE__)) != 0)
        return st;
      st = f.append(&d, ev, __LINE__);
    }
  }
  if (st != 0) return st;
  return f.end(__LINE__);
}

// The order matters: the name and the refusals first, then the states, the event and the oid for
// the log, then the type itself, and its log entry last. `remove_states` is the caller's value in
// replay too; nothing of it is read from the entry.
tbs_status_t sttype_delete(vobh_t v, tbs_dbid_t sttype, int remove_states,
                           const vob_event_info_t *event, const vob_oplog_ent_t *entry) {
  static const char kName[] = "sttype_delete";
  vob::trace_called(kSttype.subsystem, kName);
  if (entry == nullptr && (v == nullptr || sttype == 0))
    return vob::objr::invalid(kSttype, kName, __LINE__);
  if (!VOB_CHECK_HANDLE(v, kSttype.module)) return TBS_ST_ERROR;
  Frame f(v, kSttype.subsystem, kName, kSttype.module);
  tbs_status_t st = f.start(MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  if (entry != nullptr) {
    static constexpr vob::logw::Kind kKinds[] = {{kRm105, 0, nullptr}};
    if ((st = f.replay(entry, kKinds, 1, __LINE__)) != 0) return st;
    if ((st = f.dbid_of(f.payload().u.rmsttype.type_oid, &sttype, __LINE__)) != 0) return st;
    event = f.event();
  }
  // Fetched while the type still exists: the refusal texts and the event comment need it.
  char name[UTL_NAME_MAX + 1] = "";
  if ((st = f.check(obj_get_name_sil(v, sttype, sizeof name, name), __LINE__)) != 0) return st;
  if ((st = f.check(acc_check_simple_modify(kSttypeOpRmtype, v, sttype, 0), __LINE__)) != 0)
    return st;
  // A restriction list keeps the type whatever happens to its states, so it is asked before
  // the states go: otherwise removing them would be committed and the type still refused.
  int refd = 0;
  if ((st = f.check(type_refd_by_trtype(v, sttype, &refd), __LINE__)) != 0) return st;
  if (refd) return sttype_refuse(f, kSttypeTrtypeRefs, __LINE__, name);
  // The callbacks capture locals by reference and `name` points into a local buffer, so `how` must
  // not be kept beyond this call.
  vob::type::Instances how;
  how.remove_all = remove_states != 0;
  how.replicated_text = kSttypeRows[kNeedRemoveStates].text;
  how.exist_text = kSttypeRows[kStatesExist].text;
  how.name = name;
  // In replay the states still here go unlogged: a handle in replay stores no new entry, and
  // the replica the deletion came from logged the removal of its own states before it.
  how.delete_all = [&] { return delete_states(v, sttype, event, !f.replaying()); };
  how.exist = [&](int *exist) { return sttype_states_exist(v, sttype, exist); };
  if ((st = vob::type::delete_instances(f, sttype, how)) != 0) return st;
  char text[kSttypeCommentSize] = "";
  if (!f.replaying() && imsg_snprintf(text, sizeof text, &kSttypeTable, kSttypeDestroyed, name) < 0)
    text[0] = '\0';
  tbs_dbid_t vob_obj = 0, ev = 0;
  // The event goes on the VOB object, since the type it tells of is deleted a few steps further
  // on.
  if ((st = f.check(map_get_wk_obj(v, kSttypeWkVobObject, &vob_obj), __LINE__)) != 0) return st;
  if ((st = f.check(obj_add_event_com(v, vob_obj, kSttypeEvDestroySub, kSttypeOpRmtype, 0, event,
                                      text, kSttypeCommentPrepend, &ev),
                    __LINE__)) != 0)
    return st;
  int replicated = 0;
  if ((st = f.check(map_is_replicated(v, &replicated), __LINE__)) != 0) return st;
  vob_oplog_data_t d{};
  // The oid is read before obj_delete, since afterwards the database id no longer leads to the
  // type; the entry itself is appended once the deletion has succeeded.
  if (replicated && !f.replaying()) {
    d.op = kRm105;
    if ((st = f.oid_of(sttype, &d.u.rmsttype.type_oid, __LINE__)) != 0) return st;
  }
  if ((st = f.check(obj_delete(v, sttype, event), __LINE__)) != 0) return st;
  // In replay the payload is null, as no new entry is to be stored; a VOB that isn't replicated
  // skips the call altogether.
  if (replicated && (st = f.append(f.replaying() ? nullptr : &d, ev, __LINE__)) != 0) return st;
  return vob::type::finish_delete(f);
}

// Has to run before state_define_default, which looks these types up by number. Turn 1, for
// example, creates "ready" and registers it as 45, the number under which that function finds the
// type of its state "Ready"; a number changed here must change there as well.
tbs_status_t sttype_define_default(vobh_t v, int32_t current, int32_t level,
                                   const vob_event_info_t *event) {
  struct Predefined {
    const char *name;
    vob_wkobj_t number;
    int comment;
  };
  static constexpr Predefined kTypes[] = {{"waiting", 37, kWaitingComment},
                                          {"ready", 45, kReadyComment},
                                          {"active", 38, kActiveComment},
                                          {"complete", 39, kCompleteComment},
                                          {"abandoned", 40, kAbandonedComment}};
  return vob::state::define_predefined(
      v, kSttype, "sttype_define_default", current, level, event, std::size(kTypes),
      [&](size_t i, const vob_event_info_t &own, char *comment, size_t size) {
        const Predefined &p = kTypes[i];
        // `own.comment` points at this buffer, so it has to be filled before sttype_create gets
        // the event; a failed format gives an empty comment and the type is still made.
        if (imsg_snprintf(comment, size, &kSttypeTable, p.comment) < 0) comment[0] = '\0';
        // Roots with shared mastership.
        tbs_dbid_t made = 0;
        tbs_status_t st = sttype_create(v, p.name, 1, 0, 1, &own, nullptr, &made);
        if (st == 0) st = ob_set_wk_obj(v, p.number, made, 0, nullptr);
        return st;
      });
}

}  // extern "C"
