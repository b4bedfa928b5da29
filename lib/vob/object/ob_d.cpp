// Cursors: the protocol every next-batch routine of the object and VOB modules follows, the
// early close, and the members of the family.
#include "vob/object/ob_d.h"

#include <cstring>
#include <memory>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/credutl.h"
#include "map_priv.h"
#include "ob_cursor_priv.h"
#include "ob_d_priv.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_product.h"
#include "vob/access/attype.h"
#include "vob/activity/act.h"
#include "vob/object/event.h"
#include "vob/object/hlink.h"
#include "vob/object/ob.h"
#include "vob/object/ob_msgs.h"
#include "vob/object/obj_msgs.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"
#include "vob/session/val.h"
#include "vob/version/ver.h"

namespace {

// Every log, trace and database report made in this module carries this name together with a line
// number, so helpers that report for someone else take the line as an argument and callers pass
// their own __LINE__.
constexpr const char kObDModule[] = "ob_d";
constexpr const char kObDObjSubsystem[] = "vob/obj";
constexpr const char kObSubsystem[] = "vob/ob";

// Indexes of the common table, the general table and the two module tables.
constexpr int kObDCommonInvalidArgs = 38;
constexpr int kObDCommonNoStorage = 39;
constexpr int kObDVobUnsupportedKind = 0;
constexpr int kObDVobAbortNotFound = 1;
constexpr int kObjBatchStart = 99;
constexpr int kObjBatchFallback = 100;
// The same number as kObjBatchStart, yet no clash: this one is looked up in the table from
// _ob_vob_msg_table_adr, the other in the one from _obj_vob_msg_table_adr. An index means
// something only together with its table, so the two sets must not be mixed.
constexpr int kObEvilTwinsLevel = 99;
constexpr int kObDObNotAtLevel = 106;

// Batch caps of the members that read a second list per entry.
constexpr int32_t kMaxArrows = 128;
// Larger requests are cut to this, not refused: a caller asking for 5000 events gets at most 1024
// in one call and goes on with the same cursor.
constexpr int32_t kMaxEvents = 1024;
// Permissions the visible variants ask for: to see an object, to read it.
constexpr uint32_t kObDPermVisible = 0x2000;
constexpr uint32_t kPermReadable = 0x4000;
// This database status and the next are handled here as answers and not as failures: 2 ends a scan
// over a view the VOB does not know, 12 makes a member fall back or end its scan. Other nonzero
// statuses go through db_failed.
constexpr int32_t kObDDbNotFound = 2;
constexpr int32_t kDbUnsupported = 12;
constexpr vob_mtype_t kObDMtypeHltype = 16;
constexpr vob_procdef_pvar_type_t kObDPvarObject = 2;
constexpr size_t kObDSelectorSize = 1024;
// The build stops if the cursor record changes size. Both things the protocol keeps between calls,
// the database position and the exhausted mark, live in these eight bytes.
static_assert(sizeof(ob_cursor_t) == 8);

// What one call of a member is: its name, facility and database area.
struct Call {
  // The members keep their Call as a function-level static, so these pointers stay good for as
  // long as a trace or a Member built from them needs them. The area only matters to members that
  // go through next_batch, which opens its read transaction there.
  const char *name;
  const char *subsystem;
  int32_t area;
};

// Logs the refusal and hands back the status to return, so that a caller can write it as one
// return statement. Missing arguments give TBS_ST_EINVAL; ob_d_check_kind passes TBS_ST_ERROR
// instead, so a zero object found there is reported as a plain failure.
tbs_status_t ob_d_invalid_args(const Call &c, int line, tbs_status_t st = TBS_ST_EINVAL) {
  tbs_log_int_error(c.subsystem, _tbs_cmsg_tbs_msg_table_adr(), kObDCommonInvalidArgs, kObDModule,
                    line, nullptr, c.name);
  return st;
}

// A database status as the session core reports it, under the call's facility.
tbs_status_t db_failed(vobh_t v, const Call &c, int32_t db_status, int line) {
  // Turns a database status into a tbs status. Inside an `ask` this is all that is needed on
  // failure: next_batch sees the nonzero result, clears the count and aborts the transaction
  // itself.
  return map_db_report_error_trace(v, db_status, c.subsystem, kObDModule, line);
}

// The kind check the facility makes while it traces at level 1: `ok` says whether the
// object's meta-type is one the member takes.
template <class Ok>
tbs_status_t ob_d_check_kind(vobh_t v, const Call &c, tbs_dbid_t obj, Ok ok) {
  // Without the trace the check costs no lookup and accepts whatever it is given, zero included.
  // Callers may therefore not count on the meta-type having been verified; the database call that
  // follows has to cope with the object as it is.
  if (!imsg_trace_wanted(c.subsystem, 1)) return 0;
  if (obj == 0) return ob_d_invalid_args(c, __LINE__, TBS_ST_ERROR);
  int32_t mtype = 0;
  // A failed lookup is returned as it stands and not logged as an unsupported kind, since nothing
  // is known of the object's meta-type then.
  const tbs_status_t st = map_obj_get_mtype(v, obj, &mtype);
  if (st != 0) return st;
  if (ok(mtype)) return 0;
  tbs_log_int_error(c.subsystem, vob::vob_table(), kObDVobUnsupportedKind, kObDModule, __LINE__,
                    nullptr, c.name, utl_mtype_to_str(mtype));
  return TBS_ST_ERROR;
}

// The caller's SID credentials for the visible variants.
struct Credentials {
  // The credentials are fetched in the constructor and `ok` tells whether that worked; `sid` may
  // be handed to the database only after `ok` has been tested. The scans build one inside their
  // `ask`, so the credentials are fetched anew for each batch that needs them.
  credutl_sid_credentials_t sid{};
  bool ok = false;
  Credentials() { ok = credutl_get_sid_credentials(&sid) == 0; }
};

// One call of the protocol (ob_cursor_priv.h) under the call's facility.
template <class Ask>
tbs_status_t next_batch(vobh_t v, const Call &c, ob_cursor_t **cursor, int32_t batch,
                        int32_t *count, Ask ask) {
  // Joins the call's own data with this module's name for the shared protocol step. The `ask`
  // passed on usually captures the caller's locals by reference, which holds because the step runs
  // it before returning and keeps no copy.
  const vob::cursor::Member m{c.name, c.subsystem, kObDModule, c.area};
  return vob::cursor::next_batch(v, m, cursor, batch, count, ask);
}

// The entry of every member that checks its arguments: its trace, a missing handle refused
// like the other missing arguments, and the check of a given one.
tbs_status_t ob_d_enter(vobh_t v, const Call &c) {
  // The trace comes first, so that even a call refused for a null handle leaves its name behind.
  // The null test comes before VOB_CHECK_HANDLE and yields TBS_ST_EINVAL, while a handle that
  // fails the check yields TBS_ST_ERROR.
  vob::trace_called(c.subsystem, c.name);
  if (v == nullptr) return ob_d_invalid_args(c, __LINE__);
  return VOB_CHECK_HANDLE(v, kObDModule) ? 0 : TBS_ST_ERROR;
}

// A plain scan whose database call takes (dbh, cursor, count) through `call`.
template <class Db>
tbs_status_t ob_d_plain(vobh_t v, const Call &c, bool args_ok, ob_cursor_t **cursor, int32_t batch,
                   const void *out, int32_t *count, Db call) {
  // Entry and argument checks come before next_batch, so a refused call neither creates a record
  // nor counts a cursor open, and leaves *count alone. `args_ok` carries the one condition a
  // member adds of its own, such as a nonzero object; `out` is only tested for null here, the
  // closure does the writing.
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (!args_ok || cursor == nullptr || batch <= 0 || out == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(v, c, cursor, batch, count,
                    [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
                      // `call` returns a raw database status, not a tbs status; it is translated
                      // here once for all the plain scans. A closure that wants to treat some
                      // status as success must turn it into 0 itself, as ob_next_do_views does.
                      const int dst = call(dbh, position, got);
                      return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
                    });
}

int32_t level_of(vobh_t v, tbs_status_t *st) {
  // The level starts at 0, so a failed read can look like a very old VOB. Callers test *st before
  // they compare the level, or they would take the legacy path by mistake.
  int32_t level = 0;
  *st = map_get_feature_level(v, &level);
  return level;
}

// The meta-type limit of the object scans.
tbs_status_t check_mtype(vobh_t v, vob_mtype_t mtype) {
  // The limit depends on the feature level, so the same meta-type can be valid in one VOB and
  // refused in another. At level 7 the limit is 43: 42 passes, 43 and negative values are refused
  // with a message naming the meta-type and the level.
  int32_t limit = 0;
  tbs_status_t st = ob_get_num_mtypes(v, &limit);
  if (st != 0) return st;
  if (mtype >= 0 && mtype < limit) return 0;
  int32_t level = level_of(v, &st);
  imsg_print(IMSG_KIND_ERROR, _ob_vob_msg_table_adr(), kObDObNotAtLevel, utl_mtype_to_str(mtype),
             int(level));
  return TBS_ST_ERROR;
}

// Object scans, visible or not.
tbs_status_t next_objs(vobh_t v, const Call &c, bool visible, vob_mtype_t mtype,
                       ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *dbids, int32_t *count) {
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (cursor == nullptr || batch <= 0 || dbids == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(
      v, c, cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // The meta-type is checked inside the `ask`, thus on every batch and after the record
        // exists. A refusal on the first call therefore leaves the caller a live cursor with a
        // zero count, which ob_cursor_close releases.
        tbs_status_t st = check_mtype(v, mtype);
        if (st != 0) return st;
        int dst = 0;
        const int32_t level = level_of(v, &st);
        if (st != 0) return st;
        // The permission-filtered request is used only when three things hold: the visible variant
        // was called, the level is 8 or more, and the caller is not privileged, local and in
        // recovery. Otherwise both variants run the same plain scan.
        if (visible && level >= 8 && !map_is_privileged_local_in_recovery(v)) {
          Credentials creds;
          if (!creds.ok) return TBS_ST_ERROR;
          dst = db_next_objs_visible(dbh, mtype, position, batch, &creds.sid, kObDPermVisible,
                                     dbids, got);
        } else {
          dst = db_next_objs(dbh, mtype, position, batch, dbids, got);
        }
        return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
      });
}

// The legacy read of a batch: a heap buffer of legacy records, converted into `events`.
template <class Db>
int read_legacy(int32_t batch, vob_event_long_info_t *events, int32_t *got, Db call) {
  std::unique_ptr<vob_event_legacy_long_info_t[]> legacy(
      new (std::nothrow) vob_event_legacy_long_info_t[size_t(batch)]);
  // -1 stands for a failed allocation and is kept apart from the database's statuses: the callers
  // test for a negative result and return TBS_ST_ERROR before they would pass it to db_failed.
  if (legacy == nullptr) return -1;
  const int dst = call(legacy.get());
  // The count is checked here although next_batch checks it too, because that check comes only
  // after the conversion. A count above the batch would read past the legacy buffer and write past
  // the caller's array; it is left as it is, and next_batch then turns it into an error.
  if (dst == 0 && *got > 0 && *got <= batch)
    for (int32_t i = 0; i < *got; ++i) events[i] = vob::event_from_legacy(legacy[size_t(i)]);
  return dst;
}

}  // namespace

extern "C" {

// The number of meta-types follows from the feature level: 35 below level 7, 43 at level 7, 45
// above it. Valid meta-types run from 0 to one less than the result, which is how check_mtype uses
// it. A level that cannot be read gives TBS_ST_ERROR, whatever the cause was.
tbs_status_t ob_get_num_mtypes(vobh_t v, int32_t *count) {
  static const Call c{"ob_get_num_mtypes", kObSubsystem, MAP_DB_AREA_VOB};
  vob::trace_called(c.subsystem, c.name);
  if (!VOB_CHECK_HANDLE(v, kObDModule)) return TBS_ST_ERROR;
  int32_t level = 0;
  if (map_get_feature_level(v, &level) != 0) return TBS_ST_ERROR;
  *count = level < 7 ? 35 : level == 7 ? 43 : 45;
  return 0;
}

// Ends a scan before it has run out. A null cursor or one already freed by the protocol counts as
// closed and returns 0, so callers can close after a loop without asking how it ended. On success
// *cursor is null and the handle's count of open cursors is one lower.
tbs_status_t ob_cursor_close(vobh_t v, ob_cursor_t **cursor) {
  static const Call c{"ob_cursor_close", kObSubsystem, MAP_DB_AREA_VOB};
  vob::trace_called(c.subsystem, c.name);
  if (cursor == nullptr || *cursor == nullptr) return 0;
  vob::Inhibit bracket;
  // A position of 0 means the database holds no cursor for this scan: the first batch failed, or
  // the last one is out and the record is only marked exhausted. Then just the record has to go.
  if ((*cursor)->position != 0) {
    db_db_h_t dbh = nullptr;
    // When no database handle can be had, the database's cursor is left alone and the record is
    // freed all the same, so the call still returns 0.
    if (map_get_dbh(v, 0, 0, &dbh) == 0 && dbh != nullptr) {
      db_rcursor_h_t position = (*cursor)->position;
      const int dst = db_cursor_close(dbh, &position);
      // The early return keeps the record, with its position unchanged because the database was
      // given a copy, and it stays counted as open. The caller still owns the cursor after this
      // failure.
      if (dst != 0) return map_db_report_error(v, dst);
    }
  }
  vob::cursor::free_record(v, cursor);
  return 0;
}

// --- An object's lists ---

tbs_status_t obj_next_attrs(vobh_t v, tbs_dbid_t obj, ob_cursor_t **cursor, int32_t batch,
                            stg_area_t area, tbs_dbid_t *attypes, vob_value_t *values,
                            int32_t *count) {
  static const Call c{"obj_next_attrs", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (obj == 0 || cursor == nullptr || batch <= 0 || attypes == nullptr || values == nullptr ||
      count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(
      v, c, cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        // The database fills a scratch array of its own value type, which is then converted entry
        // by entry. It comes from the caller's area, so it is as long as the batch and not as the
        // result.
        auto *db = static_cast<db_attr_value_t *>(
            stg_alloc(area, size_t(batch) * sizeof(db_attr_value_t)));
        if (db == nullptr) return TBS_ST_ERROR;
        // Gives the scratch array back on every way out, including the errors inside the loop.
        // Only heap memory is freed one block at a time; in another area the array stays until
        // that area is released.
        struct Release {
          stg_area_t area;
          db_attr_value_t *db;
          ~Release() {
            if (area == STG_AREA_HEAP) stg_free(db);
          }
        } release{area, db};
        const int dst = db_obj_next_attrs(dbh, obj, position, batch, attypes, db, got);
        if (dst != 0) return db_failed(v, c, dst, __LINE__);
        // next_batch makes the same test, but only after the `ask` has returned. The loop below
        // indexes three arrays of `batch` entries with this count, so it has to be bounded first.
        if (*got < 0 || *got > batch) return TBS_ST_ERROR;
        for (int32_t i = 0; i < *got; ++i) {
          // The database's value does not say how to read it, so the attribute type is asked for
          // its value type first. For entry i, attypes[i], db[i] and values[i] belong together.
          vob_vtype_t vtype = 0;
          tbs_status_t st = attype_get_vtype(v, attypes[i], &vtype);
          if (st != 0) return st;
          vob_value_t fetched;
          memset(&fetched, 0, sizeof fetched);
          st = val_dbvalue_to_value(v, vtype, &db[i], &fetched);
          if (st != 0) return st;
          // The converted value is copied into the caller's area before its source and the
          // database's value are freed. The copy's status is looked at only after both frees, so a
          // failed copy does not leave them behind.
          st = val_copy_value(&fetched, area, &values[i]);
          (void)val_free_value(&fetched);
          (void)val_free_dbvalue(v, &db[i]);
          if (st != 0) return st;
        }
        return 0;
      });
}

tbs_status_t obj_next_hlinks(vobh_t v, tbs_dbid_t obj, tbs_dbid_t hltype, int from,
                             ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *hlinkhs,
                             int32_t *count) {
  static const Call c{"obj_next_hlinks", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (obj == 0 || cursor == nullptr || batch <= 0 || hlinkhs == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(v, c, cursor, batch, count,
                    [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
                      // A hyperlink type of 0 means no restriction and has nothing to check. A
                      // given one must be of the hyperlink-type meta-type, but that is looked up
                      // only while the facility traces.
                      if (hltype != 0) {
                        const tbs_status_t st = ob_d_check_kind(
                            v, c, hltype, [](int32_t m) { return m == kObDMtypeHltype; });
                        if (st != 0) return st;
                      }
                      const int dst = db_obj_next_arrows(dbh, obj, from, hltype, position, batch,
                                                         hlinkhs, got);
                      return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
                    });
}

tbs_status_t obj_next_batch_hlinks(vobh_t v, tbs_dbid_t obj, tbs_dbid_t hltype, int from,
                                   ob_cursor_t **cursor, int32_t batch, int32_t records,
                                   tbs_dbid_t *hlinkhs, int32_t *count) {
  static const Call c{"obj_next_batch_hlinks", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (obj == 0 || cursor == nullptr || batch <= 0 || hlinkhs == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(
      v, c, cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        if (imsg_trace_wanted(c.subsystem, 4))
          imsg_print(IMSG_KIND_TRACE, _obj_vob_msg_table_adr(), kObjBatchStart, int(records));
        // The position is saved before the batched request because that request may change it even
        // when it is refused. The fallback has to start from where the previous batch ended, or it
        // would skip or repeat links.
        const db_rcursor_h_t start = *position;
        int dst = db_obj_next_batch_arrows(dbh, obj, from, hltype, position, batch, records,
                                           hlinkhs, got);
        if (dst == kDbUnsupported) {
          // A server that predates the batched request: the same batch the plain way.
          if (imsg_trace_wanted(c.subsystem, 4))
            imsg_print(IMSG_KIND_TRACE, _obj_vob_msg_table_adr(), kObjBatchFallback);
          *position = start;
          *got = 0;
          // The plain request has no use for `records`; the rest of the arguments are the same.
          // Its status replaces the unsupported one, so the caller sees an error only if this
          // request fails too. The batched request is tried again on the next call.
          dst = db_obj_next_arrows(dbh, obj, from, hltype, position, batch, hlinkhs, got);
        }
        return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
      });
}

tbs_status_t obj_next_hlink_objs_genl(vobh_t v, tbs_dbid_t obj, tbs_dbid_t hltype, int from,
                                      int tolerant, int silent, ob_cursor_t **cursor,
                                      int32_t batch, vobh_t *far_vobhs, tbs_dbid_t *far_dbids,
                                      int *unavailable, int32_t *count) {
  // The name is the one obj_next_hlink_objs goes by, so traces and refusals read the same
  // whichever of the two entries was called.
  static const Call c{"obj_next_hlink_objs", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (obj == 0 || cursor == nullptr || batch <= 0 || far_vobhs == nullptr ||
      far_dbids == nullptr || unavailable == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  // The batch is cut to the size of the handle array on the stack. With batch 500 one call gives
  // at most 128 objects; the caller goes on until the cursor is null.
  const int32_t n = batch < kMaxArrows ? batch : kMaxArrows;
  tbs_dbid_t hlinkhs[kMaxArrows];
  tbs_status_t st = obj_next_hlinks(v, obj, hltype, from, cursor, n, hlinkhs, count);
  // A null cursor after success means the scan ended and `hlinkhs` holds nothing. On the call that
  // frees an exhausted record *count is not even reset, so going on would look up uninitialised
  // handles under an old count.
  if (st != 0 || *cursor == nullptr) return st;
  int any_unavailable = 0;
  st = hlink_hlinkhs_get_objs(v, hlinkhs, *count, from, tolerant, silent, far_vobhs, far_dbids,
                              &any_unavailable);
  // The links were read and their transaction ended before the far objects are looked up, so the
  // cursor already stands behind this batch. The count is cleared because the far arrays may be
  // only partly filled.
  if (st != 0) {
    *count = 0;
    return st;
  }
  // The flag is derived from the missing far handle of each entry, so the caller can tell which
  // links could not be followed; `any_unavailable` only says that there was one.
  for (int32_t i = 0; i < *count; ++i) unavailable[i] = far_vobhs[i] == nullptr ? 1 : 0;
  return 0;
}

tbs_status_t obj_next_hlink_objs(vobh_t v, tbs_dbid_t obj, tbs_dbid_t hltype, int from,
                                 ob_cursor_t **cursor, int32_t batch, vobh_t *far_vobhs,
                                 tbs_dbid_t *far_dbids, int *unavailable, int32_t *count) {
  return obj_next_hlink_objs_genl(v, obj, hltype, from, 0, 0, cursor, batch, far_vobhs, far_dbids,
                                  unavailable, count);
}

tbs_status_t obj_next_triggers(vobh_t v, tbs_dbid_t obj, int selector, ob_cursor_t **cursor,
                               int32_t batch, tbs_dbid_t *trtypes, int32_t *count) {
  static const Call c{"obj_next_triggers", kObDObjSubsystem, MAP_DB_AREA_VOB};
  return ob_d_plain(v, c, obj != 0, cursor, batch, trtypes, count,
               [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                 return db_obj_next_trtypes(dbh, obj, selector, position, batch, trtypes, got);
               });
}

namespace {
// The meta-types accepted by the two parent-directory scans below, which pass this to
// ob_d_check_kind.
bool names_a_file(int32_t mtype) { return mtype == 2 || mtype == 5 || mtype == 7; }
}  // namespace

tbs_status_t obj_next_parent_nsdirs(vobh_t v, tbs_dbid_t obj, int selector, ob_cursor_t **cursor,
                                    int32_t batch, tbs_dbid_t *dirs, int32_t *count) {
  static const Call c{"obj_next_parent_nsdirs", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (cursor == nullptr || batch <= 0 || dirs == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(v, c, cursor, batch, count,
                    [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
                      // The object is not among the arguments refused at entry. A zero or a wrong
                      // meta-type is reported here, and only while the facility traces; otherwise
                      // the database gets the object as given.
                      const tbs_status_t st = ob_d_check_kind(v, c, obj, names_a_file);
                      if (st != 0) return st;
                      const int dst = db_obj_next_parent_nsdirs(dbh, obj, selector, position,
                                                                batch, dirs, got);
                      return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
                    });
}

tbs_status_t obj_next_parent_nsdir_vers_byelem(vobh_t v, tbs_dbid_t element, tbs_dbid_t selector,
                                               ob_cursor_t **cursor, int32_t batch,
                                               tbs_dbid_t *dir_vers, int32_t *count) {
  static const Call c{"obj_next_parent_nsdir_vers_byelem", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (cursor == nullptr || batch <= 0 || dir_vers == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(v, c, cursor, batch, count,
                    [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
                      const tbs_status_t st = ob_d_check_kind(v, c, element, names_a_file);
                      if (st != 0) return st;
                      const int dst = db_obj_next_parent_nsdir_vers_byelem(
                          dbh, element, selector, position, batch, dir_vers, got);
                      return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
                    });
}

// Gives only the event handles, at the caller's full batch size. obj_next_events reads the same
// list but looks up each event and caps the batch.
tbs_status_t obj_next_evenths(vobh_t v, tbs_dbid_t obj, int order, ob_cursor_t **cursor,
                              int32_t batch, tbs_dbid_t *evenths, int32_t *count) {
  static const Call c{"obj_next_evenths", kObDObjSubsystem, MAP_DB_AREA_VOB};
  return ob_d_plain(v, c, obj != 0, cursor, batch, evenths, count,
               [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                 return db_obj_next_events(dbh, obj, order, position, batch, evenths, got);
               });
}

tbs_status_t obj_next_events(vobh_t v, tbs_dbid_t obj, int order, stg_area_t area,
                             ob_cursor_t **cursor, int32_t batch, vob_event_info_t *events,
                             int32_t *count) {
  static const Call c{"obj_next_events", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (obj == 0 || cursor == nullptr || batch <= 0 || events == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  // The capped size must be used throughout: for the protocol's bound, the handle array and the
  // database request. Passing `batch` in any one of them would let the database give more than
  // `handles` can hold.
  const int32_t n = batch < kMaxEvents ? batch : kMaxEvents;
  return next_batch(
      v, c, cursor, n, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        std::vector<tbs_dbid_t> handles(static_cast<size_t>(n));
        const int dst = db_obj_next_events(dbh, obj, order, position, n, handles.data(), got);
        if (dst != 0) return db_failed(v, c, dst, __LINE__);
        if (*got < 0 || *got > n) return TBS_ST_ERROR;
        for (int32_t i = 0; i < *got; ++i) {
          // One lookup for each handle, inside the batch's transaction. If one fails the whole
          // batch fails and the count is 0, even though earlier entries of `events` are already
          // filled in.
          const tbs_status_t st = event_get_info(v, handles[size_t(i)], area, &events[i]);
          if (st != 0) return st;
        }
        return 0;
      });
}

tbs_status_t obj_next_long_events(vobh_t v, tbs_dbid_t obj, vob_mtype_t mtype,
                                  ob_cursor_t **cursor, time_t first_time, time_t second_time,
                                  int32_t batch, int flag, vob_event_long_info_t *events,
                                  int32_t *count) {
  static const Call c{"obj_next_long_events", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (cursor == nullptr || batch <= 0 || events == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(
      v, c, cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        tbs_status_t st = 0;
        const int32_t level = level_of(v, &st);
        if (st != 0) return st;
        int dst = 0;
        // From level 7 on the database writes straight into the caller's array. Below it the
        // records have another layout and go through read_legacy, with the same position and
        // count, so the caller sees no difference.
        if (level >= 7) {
          dst = db_obj_next_long_events(dbh, obj, mtype, position, first_time, second_time,
                                        batch, flag, events, got);
        } else {
          dst = read_legacy(batch, events, got, [&](vob_event_legacy_long_info_t *legacy) {
            return db_obj_next_long_events_legacy(dbh, obj, mtype, position, first_time,
                                                  second_time, batch, flag, legacy, got);
          });
          if (dst < 0) return TBS_ST_ERROR;
        }
        return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
      });
}

// Gives one variable per call. There is no count to return, so the end of the scan shows in
// *cursor alone: once it is null after a successful call, *name and *value were not set. Otherwise
// both are copies in the caller's area.
tbs_status_t obj_next_process_var(vobh_t v, tbs_dbid_t obj, ob_cursor_t **cursor,
                                  stg_area_t area, char **name, char **value) {
  static const Call c{"obj_next_process_var", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (obj == 0 || cursor == nullptr || area == nullptr || name == nullptr || value == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  int32_t count = 0;
  return next_batch(
      v, c, cursor, 1, &count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        char *db_name = nullptr, *db_value = nullptr;
        vob_procdef_pvar_type_t kind = 0;
        vob_mtype_t mtype = 0;
        const int dst = db_process_next_vars(dbh, obj, position, &db_name, &kind, &mtype,
                                             &db_value);
        if (dst != 0) return db_failed(v, c, dst, __LINE__);
        // The strings belong to the database library and are freed on every path from here on,
        // also when the scan has ended. Whatever the caller is to keep has to be copied before
        // this goes out of scope.
        struct Release {
          db_db_h_t dbh;
          char *name, *value;
          ~Release() {
            if (name != nullptr || value != nullptr) (void)db_process_free_next_vars(dbh, name, value);
          }
        } release{dbh, db_name, db_value};
        // The position back at 0 means there was no variable left.
        if (*position == 0) return 0;
        char selector[kObDSelectorSize];
        const char *text = db_value != nullptr ? db_value : "";
        // A variable that refers to an object is handed out as an object selector, built from its
        // meta-type and the stored text; other kinds are handed out as stored. The selector lives
        // in a local buffer, so `text` must be copied before the return.
        if (kind == kObDPvarObject) {
          (void)utl_create_objsel(utl_mtype_to_objsel_kind(mtype), text, nullptr, sizeof selector,
                                  selector);
          text = selector;
        }
        *value = stg_area_strdup(area, text);
        *name = stg_area_strdup(area, db_name != nullptr ? db_name : "");
        if (*value == nullptr || *name == nullptr) {
          imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), kObDCommonNoStorage);
          return TBS_ST_ERROR;
        }
        *got = 1;
        // The position is nonzero here and the count is 1, so this member never leaves a record
        // marked exhausted: the record is freed by the call that finds no further variable.
        return 0;
      });
}

// Takes both strings of one obj_next_process_var call, and refuses the pair if either is null. It
// fits strings made in the heap area, since it frees each block by itself.
tbs_status_t obj_free_next_process_var(vobh_t v, char *name, char *value) {
  static const Call c{"obj_free_next_process_var", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (name == nullptr || value == nullptr) return ob_d_invalid_args(c, __LINE__);
  stg_free(name);
  stg_free(value);
  return 0;
}

// The count is cleared before the protocol runs. The call that frees an exhausted record would
// otherwise leave it untouched, so here a caller that looks only at the count also sees the end as
// 0.
tbs_status_t obj_get_tasks(vobh_t v, tbs_dbid_t obj, ob_cursor_t **cursor, int32_t batch,
                           vob_task_info_t *tasks, int32_t *count) {
  static const Call c{"obj_get_tasks", kObDObjSubsystem, MAP_DB_AREA_VOB};
  static constexpr vob_task_type_t kTaskType = 1;
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (obj == 0 || tasks == nullptr || cursor == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  *count = 0;
  return next_batch(v, c, cursor, batch, count,
                    [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
                      tbs_status_t st = 0;
                      const int32_t level = level_of(v, &st);
                      if (st != 0) return st;
                      if (level < 7) {
                        // No tasks before feature level 7: the scan ends now.
                        *position = 0;
                        *got = 0;
                        // Position 0 with nothing read is what next_batch takes for a finished,
                        // empty scan: it frees the record, and the caller gets success, a null
                        // cursor and a count of 0.
                        return 0;
                      }
                      const int dst =
                          db_obj_get_tasks(dbh, obj, kTaskType, position, batch, tasks, got);
                      return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
                    });
}

// Returns what obj_get_tasks put into the array to the database library, which filled it. `count`
// has to be the one that call returned. It needs a database handle but runs no transaction.
tbs_status_t obj_free_tasks(vobh_t v, int32_t count, vob_task_info_t *tasks) {
  static const Call c{"obj_free_tasks", kObDObjSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (tasks == nullptr) return ob_d_invalid_args(c, __LINE__);
  db_db_h_t dbh = nullptr;
  const tbs_status_t st = map_get_dbh(v, 1, 0, &dbh);
  if (st != 0) return st;
  const int dst = db_obj_free_tasks(dbh, count, tasks);
  return dst != 0 ? map_db_report_error(v, dst) : 0;
}

// --- The VOB's lists ---

tbs_status_t ob_next_objs(vobh_t v, vob_mtype_t mtype, ob_cursor_t **cursor, int32_t batch,
                          tbs_dbid_t *dbids, int32_t *count) {
  static const Call c{"ob_next_objs", kObSubsystem, MAP_DB_AREA_VOB};
  return next_objs(v, c, false, mtype, cursor, batch, dbids, count);
}

tbs_status_t ob_next_objs_visible(vobh_t v, vob_mtype_t mtype, ob_cursor_t **cursor,
                                  int32_t batch, tbs_dbid_t *dbids, int32_t *count) {
  static const Call c{"ob_next_objs_visible", kObSubsystem, MAP_DB_AREA_VOB};
  return next_objs(v, c, true, mtype, cursor, batch, dbids, count);
}

tbs_status_t ob_next_long_events(vobh_t v, ob_cursor_t **cursor, int32_t batch,
                                 vob_event_long_info_t *events, int32_t *count) {
  static const Call c{"ob_next_long_events", kObSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (cursor == nullptr || batch <= 0 || events == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(
      v, c, cursor, batch, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        tbs_status_t st = 0;
        const int32_t level = level_of(v, &st);
        if (st != 0) return st;
        int dst = 0;
        // Three ways to read the same list. From level 8 on an ordinary caller's credentials and
        // both permissions go along with the request. A privileged local caller in recovery, or
        // level 7, gets the unfiltered records, and lower levels the legacy ones.
        if (level >= 8 && !map_is_privileged_local_in_recovery(v)) {
          Credentials creds;
          if (!creds.ok) return TBS_ST_ERROR;
          dst = db_next_lh_events_visible(dbh, position, batch, &creds.sid, kObDPermVisible,
                                          kPermReadable, events, got);
        } else if (level >= 7) {
          dst = db_next_lh_events(dbh, position, batch, events, got);
        } else {
          dst = read_legacy(batch, events, got, [&](vob_event_legacy_long_info_t *legacy) {
            return db_next_lh_events_legacy(dbh, position, batch, legacy, got);
          });
          // Tested before the database status below, because the -1 of a failed buffer allocation
          // is not a status the session core could report.
          if (dst < 0) return TBS_ST_ERROR;
        }
        return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
      });
}

tbs_status_t ob_next_views(vobh_t v, ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *views,
                           int32_t *count) {
  static const Call c{"ob_next_views", kObSubsystem, MAP_DB_AREA_VOB};
  return ob_d_plain(v, c, true, cursor, batch, views, count,
               [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                 return db_next_views(dbh, nullptr, nullptr, position, batch, views, got);
               });
}

tbs_status_t ob_next_do_views(vobh_t v, ob_cursor_t **cursor, int32_t batch, tbs_uuid_t *views,
                              int32_t *count) {
  // This list and the one of ob_next_do_oid_refs are read in the DO_REFS area, so next_batch opens
  // their transactions there and not in the VOB area.
  static const Call c{"ob_next_do_views", kObSubsystem, MAP_DB_AREA_DO_REFS};
  return ob_d_plain(v, c, true, cursor, batch, views, count,
               [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                 const int dst = db_do_lc_all_next_views(dbh, position, batch, views, got);
                 if (dst != kDbUnsupported) return dst;
                 // A server without the list: nothing to list.
                 *position = 0;
                 *got = 0;
                 // With position and count at 0 the status becomes a success, and next_batch frees
                 // the record. The caller cannot tell an old server from a VOB with an empty list.
                 return 0;
               });
}

tbs_status_t ob_next_locked_objs(vobh_t v, ob_cursor_t **cursor, int32_t batch,
                                 tbs_dbid_t *dbids, int32_t *count) {
  static const Call c{"ob_next_locked_objs", kObSubsystem, MAP_DB_AREA_VOB};
  return ob_d_plain(v, c, true, cursor, batch, dbids, count,
               [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                 return db_next_locked_objs(dbh, position, batch, dbids, got);
               });
}

tbs_status_t ob_next_do_oid_refs(vobh_t v, int32_t view, ob_cursor_t **cursor, int32_t batch,
                                 tbs_oid_t *dos, int32_t *link_counts, int32_t *count) {
  static const Call c{"ob_next_do_oid_refs", kObSubsystem, MAP_DB_AREA_DO_REFS};
  // `link_counts` runs parallel to `dos`, entry i of one belonging to entry i of the other.
  // ob_d_plain knows a single output array, so this second one is tested through `args_ok`.
  return ob_d_plain(v, c, link_counts != nullptr, cursor, batch, dos, count,
               [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                 return db_do_lc_next_link_counts(dbh, view, position, batch, dos, link_counts,
                                                  got);
               });
}

tbs_status_t ob_next_hlinks_of_any_hltype(vobh_t v, ob_cursor_t **cursor, int32_t batch,
                                          tbs_dbid_t *hlinkhs, int32_t *count) {
  static const Call c{"ob_next_hlinks_of_any_hltype", kObSubsystem, MAP_DB_AREA_VOB};
  return ob_d_plain(v, c, true, cursor, batch, hlinkhs, count,
               [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) {
                 // Type 0 asks for the links of every hyperlink type.
                 return db_hlink_type_next_arrows(dbh, 0, position, batch, hlinkhs, got);
               });
}

// The database writes the number found straight into the caller's *count and the results into the
// four arrays. The count kept for the protocol, `got_count`, only decides whether the scan is
// over.
tbs_status_t ob_find_evil_twins(vobh_t v, tbs_dbid_t dir_element, vob_mtype_t mtype,
                                ob_cursor_t **cursor, int batch, tbs_dbid_t *count,
                                tbs_dbid_t *first, tbs_dbid_t *second, tbs_dbid_t *third,
                                tbs_dbid_t *fourth) {
  static const Call c{"ob_find_evil_twins", kObSubsystem, MAP_DB_AREA_VOB};
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (cursor == nullptr || count == nullptr) return ob_d_invalid_args(c, __LINE__);
  int32_t got_count = 0;
  // INT32_MAX as the bound switches off the protocol's test against the batch, since *count is not
  // measured against `batch` here. It is clamped to the same value before it becomes `got`, so a
  // larger count cannot overflow into a negative one.
  const tbs_status_t st = next_batch(
      v, c, cursor, INT32_MAX, &got_count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        tbs_status_t lst = 0;
        const int32_t level = level_of(v, &lst);
        if (lst != 0) return lst;
        // Unlike obj_get_tasks, which reports an empty list below level 7, this search fails with
        // a message that names the VOB's level and the one needed.
        if (level < 7) {
          imsg_print(IMSG_KIND_ERROR, _ob_vob_msg_table_adr(), kObEvilTwinsLevel, int(level), 7);
          return TBS_ST_ERROR;
        }
        const int dst = db_ns_find_evil_twins(dbh, dir_element, mtype, position, batch, count,
                                              first, second, third, fourth);
        if (dst != 0) return db_failed(v, c, dst, __LINE__);
        *got = int32_t(*count > INT32_MAX ? INT32_MAX : *count);
        return 0;
      });
  // next_batch clears only `got_count` on failure. The caller's *count may already have been
  // written by the database, so it is cleared here.
  if (st != 0) *count = 0;
  return st;
}

// --- Activities, work entries and checkouts ---

namespace {

// The activity type of a selection: an object given with type 0 gives the object's type.
tbs_status_t activity_type(vobh_t v, tbs_dbid_t actype, tbs_dbid_t object, tbs_dbid_t *out) {
  *out = actype;
  // A given type wins even when an object is given too; with neither, the result is 0. For example
  // type 0 with object 50 looks up the type of 50, while type 7 with object 50 gives 7 without a
  // lookup.
  if (object == 0 || actype != 0) return 0;
  return map_obj_get_type(v, object, out);
}

// The entry of both activity cursors.
bool activity_args_ok(ob_cursor_t **cursor, int32_t batch, const tbs_dbid_t *out,
                      const int32_t *count) {
  return cursor != nullptr && batch > 0 && out != nullptr && count != nullptr;
}

}  // namespace

tbs_status_t ob_next_activities_by_dtsm(ob_activity_dtsm_select_t *q) {
  static const Call c{"ob_next_activities_by_dtsm", kObSubsystem, MAP_DB_AREA_VOB};
  // Everything, the handle included, comes from the selection, so it is tested before the first
  // read. A null selection is logged but does not reach the entry trace in ob_d_enter.
  if (q == nullptr) return ob_d_invalid_args(c, __LINE__);
  vobh_t v = q->vobh;
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (!activity_args_ok(q->cursor, q->batch, q->activities, q->count))
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(
      v, c, q->cursor, q->batch, q->count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        tbs_dbid_t actype = 0;
        // The type is worked out again for each batch and the selection itself is not changed, so
        // the caller can pass the same selection until the cursor is null.
        const tbs_status_t st = activity_type(v, q->actype, q->object, &actype);
        if (st != 0) return st;
        const int dst = db_next_order_activities(dbh, q->flag, q->start, q->selection, actype,
                                                 q->reference, q->object, q->fourth, q->fifth,
                                                 q->second_flag, position, q->batch,
                                                 q->activities, got);
        return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
      });
}

namespace {

// Keeps the activities open to "AnyUser" whose role `user` holds; the count becomes the
// number kept.
tbs_status_t filter_by_user(vobh_t v, tbs_dbid_t user, tbs_dbid_t *activities, int32_t *count) {
  static constexpr vob_wkobj_t kWkAnyUser = 41;
  static constexpr uint32_t kFetchUsersAndRole = ACT_FETCH_USERS | ACT_FETCH_ROLE;
  tbs_dbid_t any_user = 0;
  tbs_status_t st = map_get_wk_obj(v, kWkAnyUser, &any_user);
  if (st != 0) return st;
  int32_t kept = 0;
  // Compacts the array in place: `kept` never runs ahead of `i`, so an entry is read before its
  // slot can be overwritten. With five activities of which the second and fourth pass, they move
  // to slots 0 and 1 and the count becomes 2.
  for (int32_t i = 0; i < *count; ++i) {
    vob_activity_info_t info{};
    st = act_get_info(v, activities[i], kFetchUsersAndRole, STG_AREA_HEAP, &info, nullptr,
                      nullptr);
    if (st != 0) return st;
    // Open to anyone means exactly one related user, and that one being the \"AnyUser\" object.
    // Both this and the role are taken out of `info` before it is freed, as `related` must not be
    // read afterwards.
    bool keep = info.related_count == 1 && info.related != nullptr && info.related[0] == any_user;
    const tbs_dbid_t role = info.dbid3;
    (void)act_free_info(v, &info);
    if (keep) {
      int holds = 0;
      // The role is asked about only for activities that passed the first test, which saves a call
      // for the others. A failed call ends the filter; next_batch then clears the count, so the
      // half-compacted array is not used.
      st = act_user_has_role(v, activities[i], user, role, 1, &holds);
      if (st != 0) return st;
      keep = holds != 0;
    }
    if (keep) activities[kept++] = activities[i];
  }
  *count = kept;
  return 0;
}

// The view dbid of a scan's view uuid (NULL or null: 0).  *known false when the VOB does not
// know the view; the database's cursor is then dropped and the batch is the last, empty one.
tbs_status_t scan_view(vobh_t v, const Call &c, db_db_h_t dbh, const tbs_uuid_t *view,
                       db_rcursor_h_t *position, int32_t *got, db_dbid_t *dbid, bool *known) {
  *dbid = 0;
  *known = true;
  // No view, or the null uuid, means the scan is not limited to one view: the dbid stays 0 and the
  // database is not asked.
  if (view == nullptr || vob::is_null(*view)) return 0;
  const int dst = db_view_find(dbh, view, dbid);
  if (dst == kObDDbNotFound) {
    *known = false;
    // On a first call there is no database cursor to close. On a later one the view may have gone
    // since the last batch, and the cursor must be closed before its position is overwritten, as
    // nothing else remembers it. The close's status does not matter to a scan that ends anyway.
    if (*position != 0) (void)db_cursor_close(dbh, position);
    *position = 0;
    *got = 0;
    // Returns success, so callers have to test *known as well as the status before they use the
    // dbid. A 0 passed on would widen the scan to all views.
    return 0;
  }
  return dst != 0 ? db_failed(v, c, dst, __LINE__) : 0;
}

}  // namespace

tbs_status_t ob_next_activities(ob_activity_select_t *q) {
  static const Call c{"ob_next_activities", kObSubsystem, MAP_DB_AREA_VOB};
  if (q == nullptr) return ob_d_invalid_args(c, __LINE__);
  vobh_t v = q->vobh;
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (!activity_args_ok(q->cursor, q->batch, q->activities, q->count))
    return ob_d_invalid_args(c, __LINE__);
  return next_batch(
      v, c, q->cursor, q->batch, q->count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        tbs_dbid_t actype = 0;
        const tbs_status_t st = activity_type(v, q->actype, q->object, &actype);
        if (st != 0) return st;
        const int dst = db_activity_next_entries(dbh, actype, q->selection, q->object, q->first,
                                                 q->second, q->third, q->flag, position,
                                                 q->batch, q->activities, got);
        if (dst != 0) return db_failed(v, c, dst, __LINE__);
        // Without a user there is nothing to filter. A count outside the batch is passed on
        // untouched, since the filter would run past the array with it; next_batch turns it into
        // an error.
        if (q->user == 0 || *got < 0 || *got > q->batch) return 0;
        // The filter can drop every entry of a batch while the database still has more. The caller
        // then gets a count of 0 with a live cursor, so a loop must end on the null cursor and not
        // on an empty batch.
        return filter_by_user(v, q->user, q->activities, got);
      });
}

tbs_status_t ob_next_work(vobh_t v, tbs_dbid_t user, const tbs_uuid_t *view, tbs_dbid_t activity,
                          ob_cursor_t **cursor, int32_t batch, ob_work_info_t *work,
                          int32_t *count) {
  static const Call c{"ob_next_work", kObSubsystem, MAP_DB_AREA_VOB};
  static constexpr vob_mtype_t kMtypeUser = 32, kMtypeActivity = 28;
  static constexpr int32_t kMaxWork = 128;
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (cursor == nullptr || batch <= 0 || work == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  // Both kind checks stand before next_batch, so a wrong user or activity is refused without
  // creating a record or starting a transaction. 0 leaves that side of the selection open and is
  // not checked.
  if (user != 0) {
    const tbs_status_t st = ob_d_check_kind(v, c, user, [](int32_t m) { return m == kMtypeUser; });
    if (st != 0) return st;
  }
  if (activity != 0) {
    const tbs_status_t st =
        ob_d_check_kind(v, c, activity, [](int32_t m) { return m == kMtypeActivity; });
    if (st != 0) return st;
  }
  // Bounds the batch by the entry array on the stack: asking for 300 gives at most 128 work
  // entries in one call.
  const int32_t n = batch < kMaxWork ? batch : kMaxWork;
  return next_batch(
      v, c, cursor, n, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        db_dbid_t view_dbid = 0;
        bool known = true;
        tbs_status_t st = scan_view(v, c, dbh, view, position, got, &view_dbid, &known);
        // An unknown view returns here with status 0 and an empty, finished batch, before the
        // database is asked for entries.
        if (st != 0 || !known) return st;
        tbs_dbid_t entries[kMaxWork];
        const int dst =
            db_work_next_entries(dbh, activity, user, view_dbid, position, n, entries, got);
        if (dst != 0) return db_failed(v, c, dst, __LINE__);
        if (*got < 0 || *got > n) return TBS_ST_ERROR;
        for (int32_t i = 0; i < *got; ++i) {
          db_dbid_t act = 0, who = 0, where = 0;
          const int est = db_work_get_entry(dbh, entries[i], &act, &who, &where);
          if (est != 0) return db_failed(v, c, est, __LINE__);
          ob_work_info_t &w = work[i];
          // Cleared first so that an entry without a view keeps an all-zero uuid instead of
          // whatever the caller's array held.
          memset(&w, 0, sizeof w);
          w.user = who;
          w.activity = act;
          // When the entry's view is the one the scan was limited to, its uuid is already at hand
          // and the lookup is saved. The test for nonzero also guards *view: without a view
          // argument `view_dbid` is 0, and an entry with `where` 0 would otherwise match it and
          // read through a null pointer.
          if (where != 0 && where == view_dbid) {
            w.view = *view;
          } else if (where != 0) {
            st = ob_view_get_info(v, where, 0, nullptr, 0, nullptr, &w.view);
            if (st != 0) return st;
          }
        }
        return 0;
      });
}

tbs_status_t ob_next_ckouts(vobh_t v, const tbs_uuid_t *view, ob_cursor_t **cursor,
                            int32_t batch, vob_ckout_info_t *ckouts, int32_t *count) {
  static const Call c{"ob_next_ckouts", kObSubsystem, MAP_DB_AREA_VOB};
  static constexpr int32_t kMaxCkouts = 1024;
  if (tbs_status_t entered = ob_d_enter(v, c); entered != 0) return entered;
  if (cursor == nullptr || batch <= 0 || ckouts == nullptr || count == nullptr)
    return ob_d_invalid_args(c, __LINE__);
  // Asking for 3000 checkouts gives at most 1024 in one call, and the same cursor continues with
  // the rest. The version array below is sized by this number, so the database request has to use
  // it too.
  const int32_t n = batch < kMaxCkouts ? batch : kMaxCkouts;
  return next_batch(
      v, c, cursor, n, count,
      [&](db_db_h_t dbh, db_rcursor_h_t *position, int32_t *got) -> tbs_status_t {
        db_dbid_t view_dbid = 0;
        bool known = true;
        tbs_status_t st = scan_view(v, c, dbh, view, position, got, &view_dbid, &known);
        if (st != 0 || !known) return st;
        // The database gives only version dbids; the details come from ver_ckout_get_info, one
        // call for each version. The array is made after the view is resolved, so an unknown view
        // costs no allocation.
        std::vector<tbs_dbid_t> versions(static_cast<size_t>(n));
        const int dst = db_next_ckouts(dbh, 0, view_dbid, position, n, versions.data(), got);
        if (dst != 0) return db_failed(v, c, dst, __LINE__);
        if (*got < 0 || *got > n) return TBS_ST_ERROR;
        for (int32_t i = 0; i < *got; ++i) {
          st = ver_ckout_get_info(v, versions[size_t(i)], &ckouts[i]);
          // One version that cannot be described fails the whole batch: next_batch aborts the
          // transaction and the count is 0, so the entries already filled in are not to be used.
          // The record stays with the caller at its old position.
          if (st != 0) return st;
        }
        return 0;
      });
}

}  // extern "C"
