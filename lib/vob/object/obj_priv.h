// Private to lib/vob/object: the read shape shared by the object module's files (the
// transaction of one operation and its failure path) and the file status merge shared by the
// view information and the returned file status of an object.
#ifndef VOB_OBJECT_OBJ_PRIV_H
#define VOB_OBJECT_OBJ_PRIV_H

#include <cstdlib>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/imsg.h"
#include "map_priv.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/object/ob_d.h"
#include "vob/session/utl.h"

namespace vob {

// Turns the stored file status of object `obj` of `mtype` into the one handed out, with its
// element's stored status (`element_fstat`, NULL when it has no element) and the text mode.
tbs_status_t merge_fstat(vobh_t vobh, int32_t mtype, tbs_dbid_t obj, tbs_dbid_t element,
                         const tbs_fstat_db_t *element_fstat, int text_mode,
                         tbs_fstat_db_t *fstat);

namespace objr {

inline constexpr const char kObjSubsystem[] = "vob/obj";
inline constexpr const char kObjModule[] = "obj";
// Index of "Invalid input arguments to "%s"." in the common table.
inline constexpr int kCommonInvalidArgs = 38;
// Indexes of the general table ("vob").
inline constexpr int kVobNotSupported = 0;
inline constexpr int kVobAbortNotFound = 1;

// Where a routine traces and which source module its failures name.
struct Facility {
  const char *subsystem;
  const char *module;
};
inline constexpr Facility kObj{kObjSubsystem, kObjModule};

inline tbs_status_t invalid(const Facility &f, const char *routine, int line,
                            tbs_status_t st = TBS_ST_EINVAL) {
  tbs_log_int_error(f.subsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs, f.module,
                    line, nullptr, routine);
  return st;
}

inline tbs_status_t unexpected(const Facility &f, int line) {
  tbs_log_int_error(f.subsystem, _tbs_cmsg_tbs_msg_table_adr(), COMMON_MSG_UNEXPECTED, f.module,
                    line, nullptr);
  return TBS_ST_ERROR;
}

inline tbs_status_t not_supported(const Facility &f, const char *routine, vob_mtype_t mtype,
                                  int line) {
  tbs_log_int_error(f.subsystem, vob_table(), kVobNotSupported, f.module, line, nullptr, routine,
                    utl_mtype_to_str(mtype));
  return TBS_ST_ERROR;
}

// The read transaction of one operation and its failure path.
class Read {
 public:
  Read(vobinfo_t *v, const char *routine, const Facility &f = kObj)
      : v_(v), routine_(routine), f_(f) {}
  Read(const Read &) = delete;
  Read &operator=(const Read &) = delete;
  ~Read() {
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
  }

  tbs_status_t start() {
    if (dbh_ != nullptr) return 0;
    return map_db_start_trans(v_, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh_);
  }
  // A write transaction in place of the read, for the writes that share this shape.
  tbs_status_t start_write() {
    if (dbh_ != nullptr) return 0;
    return map_db_start_trans(v_, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh_);
  }
  db_db_h_t dbh() const { return dbh_; }
  bool started() const { return dbh_ != nullptr; }
  vobinfo_t *vob() const { return v_; }
  tbs_status_t end() {
    if (dbh_ == nullptr) return 0;
    return map_db_end_trans(v_, &dbh_);
  }
  // Ends the transaction and answers `result`, or the failure of the end.
  tbs_status_t finish(int line, tbs_status_t result = 0) {
    const tbs_status_t st = end();
    return st != 0 ? failed(st, line) : result;
  }
  // Ends the transaction; when the end fails, `give_back` (called with the database handle)
  // first returns what the read fetched from the client, then the failure path runs.
  template <class GiveBack>
  tbs_status_t finish_or(int line, GiveBack give_back) {
    db_db_h_t dbh = dbh_;
    const tbs_status_t st = end();
    if (st == 0) return 0;
    give_back(dbh);
    return failed(st, line);
  }
  // A database status, mapped and reported.
  tbs_status_t db_failed(int32_t db_status, int line) {
    const tbs_status_t st =
        map_db_report_error_trace(v_, db_status, f_.subsystem, f_.module, line);
    return failed(st, line, db_status == DB_S_NOT_FOUND);
  }
  // `st` itself, after the failure path when it is not 0.
  tbs_status_t check(tbs_status_t st, int line) { return st != 0 ? failed(st, line) : 0; }
  tbs_status_t check_db(int32_t db_status, int line) {
    return db_status != 0 ? db_failed(db_status, line) : 0;
  }
  tbs_status_t failed(tbs_status_t st, int line, bool db_not_found = false) {
    if (imsg_trace_wanted(f_.subsystem, 1)) {
      imsg_print(IMSG_KIND_TRACE, vob_table(), VOB_MSG_FAILURE_IN, routine_, f_.module, line);
      if (db_not_found || st == TBS_ST_NOT_FOUND)
        imsg_print(IMSG_KIND_TRACE, vob_table(), kVobAbortNotFound, routine_);
    }
    if (dbh_ != nullptr) (void)map_db_abort_trans(v_, &dbh_);
    return st;
  }

 private:
  vobinfo_t *v_;
  const char *routine_;
  Facility f_;
  db_db_h_t dbh_ = nullptr;
};

// The common shape of a read: the entry trace, the required arguments (`args_ok`; a routine
// that requires the VOB handle counts `v != nullptr` among them), the handle check, the read
// transaction, `body`, and the end of the transaction when `body` answered 0 and did not end it
// itself.
template <class Body>
tbs_status_t with_read(vobinfo_t *v, const char *routine, bool args_ok, Body body,
                       const Facility &f = kObj) {
  trace_called(f.subsystem, routine);
  if (!args_ok) return invalid(f, routine, __LINE__);
  if (!check_handle(v, f.module, __LINE__)) return TBS_ST_ERROR;
  Read r(v, routine, f);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st == 0) st = body(r);
  if (st != 0 || !r.started()) return st;
  return r.finish(__LINE__);
}

// The common shape of a release of the database client's allocation, outside any
// transaction: the entry trace, the required arguments, the handle check and `body` with the
// session's database handle (NULL while no database is open; the client's releases need none).
template <class Body>
tbs_status_t with_release(vobinfo_t *v, const char *routine, bool args_ok, Body body,
                          const Facility &f = kObj) {
  trace_called(f.subsystem, routine);
  if (!args_ok) return invalid(f, routine, __LINE__);
  if (!check_handle(v, f.module, __LINE__)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  if (const tbs_status_t st = map_get_dbh(v, 0, 0, &dbh); st != 0) return st;
  return body(dbh);
}

// The meta-type of an object through the cache, inside the caller's transaction.
inline tbs_status_t mtype_of(vobinfo_t *v, tbs_dbid_t obj, vob_mtype_t *mtype) {
  int32_t m = 0;
  const tbs_status_t st = map_obj_get_mtype(v, obj, &m);
  *mtype = m;
  return st;
}

// The two ends of one call of a next-routine that keeps the cursor record itself (ob_d.h's
// protocol).  cursor_begin makes the record on the first call (the handle counts one more open
// cursor) and ends a finished scan (*done: the record freed, *cursor NULL, nothing delivered).
inline void cursor_free(vobinfo_t *v, ob_cursor_t **cursor) {
  free(*cursor);
  *cursor = nullptr;
  map_removed_open_cursor(v);
}
inline tbs_status_t cursor_begin(vobinfo_t *v, ob_cursor_t **cursor, const Facility &f,
                                 bool *done) {
  *done = false;
  if (*cursor == nullptr) {
    auto *record = static_cast<ob_cursor_t *>(calloc(1, sizeof(ob_cursor_t)));
    if (record == nullptr) return unexpected(f, __LINE__);
    *cursor = record;
    (void)map_new_open_cursor(v);
  } else if ((*cursor)->exhausted) {
    cursor_free(v, cursor);
    *done = true;
  }
  return 0;
}
// After the database's batch of `got` ending at `position`: an exhausted cursor is freed at
// once when the batch was empty, else marked so that the next call ends it.
inline void cursor_advance(vobinfo_t *v, ob_cursor_t **cursor, db_rcursor_h_t position,
                           int64_t got) {
  (*cursor)->position = position;
  if (position != 0) return;
  if (got != 0)
    (*cursor)->exhausted = 1;
  else
    cursor_free(v, cursor);
}

}  // namespace objr
}  // namespace vob

#endif
