// Private to lib/vob/activity: the read frame shared by the project-model read modules
// (activities, baselines, components, folders, streams, timelines, projects): each module's
// facility and meta-type, the four ways a database "not found" is taken, and the shapes of
// their single reads, info records, counted lists, batch cursors and releases.
#ifndef VOB_ACTIVITY_SFM_READ_PRIV_H
#define VOB_ACTIVITY_SFM_READ_PRIV_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/stg.h"
#include "obj_priv.h"
#include "ver_priv.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_db.h"

namespace vob::sfm {

using objr::Facility;
using objr::Read;

inline constexpr Facility kActivity{"vob/activity", "sfm_activity"};
inline constexpr Facility kBaseline{"vob/baseline", "sfm_baseline"};
inline constexpr Facility kComponent{"vob/component", "sfm_component"};
inline constexpr Facility kFolder{"vob/folder", "sfm_folder"};
inline constexpr Facility kStream{"vob/stream", "sfm_stream"};
inline constexpr Facility kTimeline{"vob/timeline", "sfm_timeline"};
inline constexpr Facility kProject{"vob/project", "sfm_project"};

inline constexpr vob_mtype_t kMtypeComponent = 35, kMtypeFolder = 36, kMtypeProject = 37,
                             kMtypeActivity = 38, kMtypeStream = 39, kMtypeTimeline = 40,
                             kMtypeBaseline = 41;

// Index of the general table's "Unable to continue list operation due to missing data.
// Please try again.".
inline constexpr int kVobListMissingData = 113;

// How a database status 2 (not found) is taken.
enum class Missing {
  kAnswer,   // 1002, no report, the transaction ended normally
  kMessage,  // the same after printing the missing-data message
  kFault,    // like any other database failure: reported, the transaction aborted
};

// The traced check of the object's meta-type (only while the facility traces at level 1).
inline tbs_status_t check(Read &r, const Facility &f, const char *name, tbs_dbid_t obj,
                          vob_mtype_t mtype) {
  return verr::check_kind(r, f, name, obj, [mtype](vob_mtype_t m) { return m == mtype; });
}

// A nonzero database status inside `r`, taken as `missing` says when it is 2.
inline tbs_status_t db_status(Read &r, int32_t dst, Missing missing, int line) {
  if (dst == DB_S_NOT_FOUND && missing != Missing::kFault) {
    if (missing == Missing::kMessage)
      imsg_print(IMSG_KIND_ERROR, vob_table(), kVobListMissingData);
    return r.finish(line, TBS_ST_NOT_FOUND);
  }
  return r.db_failed(dst, line);
}

// One value read by `ask(dbh, &got)` into *out (cleared first, set only on success).
template <class T, class Ask>
tbs_status_t single(vobh_t v, const Facility &f, const char *name, vob_mtype_t mtype,
                    tbs_dbid_t obj, T *out, Missing missing, Ask ask) {
  if (out != nullptr) *out = T{};
  T got{};
  const tbs_status_t st = objr::with_read(
      v, name, v != nullptr && obj != 0 && out != nullptr,
      [&](Read &r) {
        if (const tbs_status_t s = check(r, f, name, obj, mtype); s != 0) return s;
        const int32_t dst = ask(r.dbh(), &got);
        return dst != 0 ? db_status(r, dst, missing, __LINE__) : tbs_status_t(0);
      },
      f);
  if (st == 0) *out = got;
  return st;
}

// A boolean answer of the database as 0 or 1.
template <class Ask>
tbs_status_t boolean(vobh_t v, const Facility &f, const char *name, vob_mtype_t mtype,
                     tbs_dbid_t obj, int *out, Missing missing, Ask ask) {
  tbs_boolean_t got = 0;
  if (out != nullptr) *out = 0;
  const tbs_status_t st = single<tbs_boolean_t>(v, f, name, mtype, obj,
                                                out != nullptr ? &got : nullptr, missing, ask);
  if (st == 0) *out = got != 0 ? 1 : 0;
  return st;
}

// An info record read by `ask(dbh, &record)` and released by `release(dbh, &record)`.  With
// `info` given, its words are the record's; STG_AREA_HEAP hands the client's texts over,
// another area gets copies of the `texts` members and the record goes at once.
template <class Info, class Ask, class Release, class... Texts>
tbs_status_t info_read(vobh_t v, const Facility &f, const char *name, vob_mtype_t mtype,
                       tbs_dbid_t obj, stg_area_t area, Info *info, Missing missing, Ask ask,
                       Release release, Texts... texts) {
  if (info != nullptr && area != STG_AREA_NULL) memset(info, 0, sizeof *info);
  return objr::with_read(
      v, name, v != nullptr && obj != 0 && (info == nullptr || area != STG_AREA_NULL),
      [&](Read &r) {
        if (const tbs_status_t s = check(r, f, name, obj, mtype); s != 0) return s;
        Info got;
        memset(&got, 0, sizeof got);
        const int32_t dst = ask(r.dbh(), &got);
        if (dst != 0) return db_status(r, dst, missing, __LINE__);
        if (info == nullptr) {
          (void)release(r.dbh(), &got);
          return tbs_status_t(0);
        }
        *info = got;
        if (area == STG_AREA_HEAP)
          // A failed end gives the client's record back: nothing is handed out.
          return r.finish_or(__LINE__, [&](db_db_h_t dbh) {
            (void)release(dbh, info);
            memset(info, 0, sizeof *info);
          });
        bool ok = true;
        auto dup = [&](char *Info::*member) {
          char *&text = info->*member;
          if (text == nullptr) return;
          text = stg_area_strdup(area, text);
          ok = ok && text != nullptr;
        };
        (dup(texts), ...);
        (void)release(r.dbh(), &got);
        if (!ok) {
          memset(info, 0, sizeof *info);
          return r.failed(TBS_ST_ENOMEM, __LINE__);
        }
        return tbs_status_t(0);
      },
      f);
}

// A counted list read by `ask(dbh, &number, &array)` (elements of `Db`, laid out as `Pub`)
// and released by `release(dbh, number, array)`: STG_AREA_HEAP hands the client's array
// over, another area gets a copy.  The count is 0 on failure.
template <class Pub, class Db, class Ask, class Release>
tbs_status_t list_read(vobh_t v, const Facility &f, const char *name, vob_mtype_t mtype,
                       tbs_dbid_t obj, stg_area_t area, Pub **out, int32_t *count, Ask ask,
                       Release release) {
  static_assert(sizeof(Pub) == sizeof(Db) && alignof(Pub) == alignof(Db) &&
                std::is_trivially_copyable_v<Pub> && std::is_trivially_copyable_v<Db>);
  if (out != nullptr) *out = nullptr;
  if (count != nullptr) *count = 0;
  Pub *array = nullptr;
  int32_t n = 0;
  const tbs_status_t st = objr::with_read(
      v, name, v != nullptr && obj != 0 && area != STG_AREA_NULL && out != nullptr &&
                   count != nullptr,
      [&](Read &r) {
        if (const tbs_status_t s = check(r, f, name, obj, mtype); s != 0) return s;
        Db *got = nullptr;
        uint32_t number = 0;
        const int32_t dst = ask(r.dbh(), &number, &got);
        if (dst != 0) return r.db_failed(dst, __LINE__);
        if (number > uint32_t(INT32_MAX)) {
          (void)release(r.dbh(), number, got);
          return r.failed(objr::unexpected(f, __LINE__), __LINE__);
        }
        n = int32_t(number);
        if (area == STG_AREA_HEAP) {
          array = reinterpret_cast<Pub *>(got);
          // A failed end gives the client's array back: nothing is handed out.
          return r.finish_or(__LINE__, [&](db_db_h_t dbh) {
            (void)release(dbh, number, got);
            array = nullptr;
          });
        }
        if (n > 0) {
          array = static_cast<Pub *>(stg_alloc(area, size_t(n) * sizeof(Pub)));
          if (array != nullptr) memcpy(static_cast<void *>(array), got, size_t(n) * sizeof(Pub));
        }
        (void)release(r.dbh(), number, got);
        if (n > 0 && array == nullptr) return r.failed(TBS_ST_ENOMEM, __LINE__);
        return tbs_status_t(0);
      },
      f);
  if (st == 0) {
    *out = array;
    *count = n;
  }
  return st;
}

// A release of the database client's allocation: the VOB's database handle without a
// transaction, and a failure reported through the session core.
template <class Release>
tbs_status_t release_db(vobh_t v, const Facility &f, const char *name, bool args_ok,
                        Release release) {
  trace_called(f.subsystem, name);
  if (v == nullptr || !args_ok) return objr::invalid(f, name, __LINE__);
  if (!VOB_CHECK_HANDLE(v, f.module)) return TBS_ST_ERROR;
  db_db_h_t dbh = nullptr;
  if (const tbs_status_t st = map_get_dbh(v, 1, 0, &dbh); st != 0) return st;
  const int32_t dst = release(dbh);
  return dst != 0 ? map_db_report_error(v, dst) : 0;
}

// How a cursor reacts to a "not found" of its object.
struct CursorRule {
  Missing missing;
  bool ends_scan;  // the cursor record freed as by an empty finishing batch
};

// One call of a batch cursor: `ask(dbh, &position, &got)` reads at most `maximum` entries
// from the position.  `obj` 0 with `mtype` 0 is a listing of the whole VOB.
template <class Ask>
tbs_status_t next(vobh_t v, const Facility &f, const char *name, vob_mtype_t mtype,
                  tbs_dbid_t obj, ob_cursor_t **cursor, int32_t maximum, const void *array,
                  int32_t *count, CursorRule rule, Ask ask) {
  trace_called(f.subsystem, name);
  if (count != nullptr) *count = 0;
  if (v == nullptr || (mtype != 0 && obj == 0) || cursor == nullptr || maximum <= 0 ||
      array == nullptr || count == nullptr)
    return objr::invalid(f, name, __LINE__);
  if (!VOB_CHECK_HANDLE(v, f.module)) return TBS_ST_ERROR;
  bool done = false;
  if (const tbs_status_t st = objr::cursor_begin(v, cursor, f, &done); st != 0 || done)
    return st;
  Read r(v, name, f);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st == 0 && mtype != 0) st = check(r, f, name, obj, mtype);
  if (st != 0) return st;
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  const int32_t dst = ask(r.dbh(), &position, &got);
  if (dst != 0) {
    if (dst == DB_S_NOT_FOUND && rule.missing != Missing::kFault && rule.ends_scan)
      objr::cursor_advance(v, cursor, 0, 0);
    return db_status(r, dst, rule.missing, __LINE__);
  }
  if (got < 0 || got > maximum) return r.failed(objr::unexpected(f, __LINE__), __LINE__);
  objr::cursor_advance(v, cursor, position, got);
  st = r.finish(__LINE__);
  if (st == 0) *count = got;
  return st;
}

}  // namespace vob::sfm

#endif
