// Work-item reads: a view's and a user's work items in batches, and whether a view has any.
#include "vob/activity/work.h"

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_priv.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;

constexpr Facility kWork{"vob/work", "work"};

}  // namespace

extern "C" {

tbs_status_t work_next_view_items(vobh_t v, tbs_dbid_t user, const tbs_uuid_t *view,
                                  ob_cursor_t **cursor, int32_t batch, ob_work_info_t *items,
                                  int32_t *count) {
  static constexpr const char kName[] = "work_next_view_items";
  vob::trace_called(kWork.subsystem, kName);
  if (cursor == nullptr || items == nullptr || count == nullptr)
    return vob::objr::invalid(kWork, kName, __LINE__);
  return ob_next_work(v, user, view, 0, cursor, batch, items, count);
}

tbs_status_t work_view_has_work(vobh_t v, const tbs_uuid_t *view, int *has_work) {
  if (has_work != nullptr) *has_work = 0;
  return vob::objr::with_read(
      v, "work_view_has_work", view != nullptr && has_work != nullptr,
      [&](Read &r) {
        db_dbid_t view_dbid = 0;
        int dst = db_view_find(r.dbh(), view, &view_dbid);
        // A view the VOB has never seen has no work in it.
        if (dst == DB_S_NOT_FOUND) return r.finish(__LINE__);
        if (dst != 0) return r.db_failed(dst, __LINE__);
        db_rcursor_h_t cursor = 0;
        bool found = false;
        do {
          db_dbid_t entry = 0;
          int32_t got = 0;
          dst = db_work_next_entries(r.dbh(), 0, 0, uint32_t(view_dbid), &cursor, 1, &entry, &got);
          if (dst != 0) break;
          // An empty batch with the cursor still open only means that the server has not
          // reached an entry yet.
          found = got > 0;
        } while (!found && cursor != 0);
        if (cursor != 0) {
          const int closed = db_cursor_close(r.dbh(), &cursor);
          if (dst == 0) dst = closed;
        }
        if (dst != 0) return r.db_failed(dst, __LINE__);
        if (tbs_status_t s = r.finish(__LINE__); s != 0) return s;
        *has_work = found ? 1 : 0;
        return tbs_status_t(0);
      },
      kWork);
}

}  // extern "C"
