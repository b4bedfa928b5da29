// Reads of the project-model records of views: a view's stream and its current
// activity, and the scans over every view-to-activity and view-to-stream
// association of the VOB.
#include "vob/activity/sfm_view.h"

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_priv.h"

namespace vob::sfm_view_r {
namespace {

using vob::objr::Facility;
using vob::objr::Read;

// Point reads and paged scans share one shape: clear the output, check the arguments, read inside
// a Read transaction, and fill the output once the database has answered. The two point getters
// pass their body to with_read as a lambda. The two scans go through next_assocs and differ only
// in the database batch function they pass. A scan's place is kept in the caller's cursor between
// calls, so the same cursor has to be passed each time.
constexpr Facility kSfmView{"vob/sfm_view", "sfm_view"};

using Batch = int (*)(db_db_h_t, db_rcursor_h_t *, int32_t, vob_sfm_view_assoc_t *, int32_t *);

// One batch of a scan over associations, by the cursor protocol of ob_d.h.
tbs_status_t next_assocs(vobh_t v, const char *routine, ob_cursor_t **cursor, int32_t maximum,
                         vob_sfm_view_assoc_t *assocs, int32_t *count, Batch batch) {
  // Cleared ahead of the checks, so a refused call and a finished scan both report 0 rows.
  if (count != nullptr) *count = 0;
  vob::trace_called(kSfmView.subsystem, routine);
  // A null *cursor marks the first call, which needs a positive maximum. A positive maximum in
  // turn needs both assocs and count.
  if (v == nullptr || cursor == nullptr || (*cursor == nullptr && maximum <= 0) ||
      (maximum > 0 && (assocs == nullptr || count == nullptr)))
    return vob::objr::invalid(kSfmView, routine, __LINE__);
  if (!vob::check_handle(v, kSfmView.module, __LINE__)) return TBS_ST_ERROR;
  bool done = false;
  // When done is set, the call returns here with status 0, before a transaction is opened.
  if (tbs_status_t st = vob::objr::cursor_begin(v, cursor, kSfmView, &done); st != 0 || done)
    return st;
  Read r(v, routine, kSfmView);
  tbs_status_t st = r.check(r.start(), __LINE__);
  if (st != 0) return st;
  // The batch moves this copy. The caller's cursor is advanced only after finish succeeds, so a
  // failed batch does not move the stored position past rows the caller never received.
  db_rcursor_h_t position = (*cursor)->position;
  int32_t got = 0;
  if ((st = r.check_db(batch(r.dbh(), &position, maximum, assocs, &got), __LINE__)) != 0) return st;
  if ((st = r.finish(__LINE__)) != 0) return st;
  vob::objr::cursor_advance(v, cursor, position, got);
  *count = got;
  return 0;
}

}  // namespace

// The entries keep C linkage and the library's export inside this file's
// namespace.
extern "C" {

QL_API tbs_status_t sfm_view_get_stream(vobh_t v, tbs_dbid_t view, tbs_dbid_t *stream) {
  if (stream != nullptr) *stream = 0;
  return vob::objr::with_read(
      v, "sfm_view_get_stream", v != nullptr && view != 0 && stream != nullptr,
      [&](Read &r) {
        db_dbid_t got = 0;
        const int dst = db_sfm_view_get_stream(r.dbh(), uint32_t(view), &got);
        // A view without a stream row is no failure of the transaction.
        if (dst == DB_S_NOT_FOUND) return r.finish(__LINE__, TBS_ST_NOT_FOUND);
        if (dst != 0) return r.db_failed(dst, __LINE__);
        *stream = got;
        return r.finish(__LINE__);
      },
      kSfmView);
}

QL_API tbs_status_t sfm_view_get_activity(vobh_t v, const tbs_uuid_t *view_uuid,
                                          tbs_dbid_t *activity) {
  if (activity != nullptr) *activity = 0;
  return vob::objr::with_read(
      v, "sfm_view_get_activity", view_uuid != nullptr && activity != nullptr,
      [&](Read &r) {
        db_dbid_t view = 0;
        // A uuid without a view record fails the call here, unlike a view without an activity
        // below.
        if (tbs_status_t st = r.check_db(db_view_find(r.dbh(), view_uuid, &view), __LINE__);
            st != 0)
          return st;
        db_dbid_t got = 0;
        const int dst = db_sfm_view_get_activity(r.dbh(), uint32_t(view), &got);
        // Not found means that the view has no current activity: the call succeeds with 0, whereas
        // sfm_view_get_stream returns TBS_ST_NOT_FOUND for a missing stream.
        if (dst != 0 && dst != DB_S_NOT_FOUND) return r.db_failed(dst, __LINE__);
        *activity = dst == 0 ? got : 0;
        return r.finish(__LINE__);
      },
      kSfmView);
}

QL_API tbs_status_t sfm_view_get_all_activity_assocs(vobh_t v, ob_cursor_t **cursor,
                                                     int32_t maximum, vob_sfm_view_assoc_t *assocs,
                                                     int32_t *count) {
  return next_assocs(v, "sfm_view_get_all_activity_assocs", cursor, maximum, assocs, count,
                     db_sfm_view_get_all_activity_assocs);
}

QL_API tbs_status_t sfm_view_get_all_stream_assocs(vobh_t v, ob_cursor_t **cursor, int32_t maximum,
                                                   vob_sfm_view_assoc_t *assocs, int32_t *count) {
  return next_assocs(v, "sfm_view_get_all_stream_assocs", cursor, maximum, assocs, count,
                     db_sfm_view_get_all_stream_assocs);
}

}  // extern "C"

}  // namespace vob::sfm_view_r
