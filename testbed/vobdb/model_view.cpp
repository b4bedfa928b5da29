// A view object lives while something of the VOB names it: a checkout in the view, a derived
// object whose data the view keeps, a configuration record of the view, a work entry, or its
// association with a stream or an activity.  The
// removals that take the last of them take the view object too.
#include "testbed/vobdb/model.h"

namespace vobdb {

bool Vob::view_named(db_dbid_t view) const {
  for (const auto &[version, holder] : queries.ckouts)
    if (holder == view) return true;
  for (const auto &[dbid, rec] : do_records)
    if (!rec.has_data && rec.place == view) return true;
  for (const auto &[handle, rec] : cr_records)
    if (rec.view == view) return true;
  for (const auto &[entry, w] : queries.work)
    if (w.view == view) return true;
  for (const auto &[dbid, s] : sfm.streams)
    for (db_dbid_t v : s.views)
      if (v == view) return true;
  for (const auto &[dbid, a] : sfm.activities)
    if (a.view == view) return true;
  return false;
}

void Vob::release_view(db_dbid_t view) {
  if (view == 0 || queries.views.count(view) == 0 || view_named(view)) return;
  journal_row(queries.views, view);
  queries.views.erase(view);
}

void Vob::forget_ckout(db_dbid_t version) {
  const auto it = queries.ckouts.find(version);
  if (it == queries.ckouts.end()) return;
  const db_dbid_t view = it->second;
  journal_row(queries.ckouts, version);
  queries.ckouts.erase(it);
  if (queries.ckout_rows.count(version) != 0) {
    journal_row(queries.ckout_rows, version);
    queries.ckout_rows.erase(version);
  }
  release_view(view);
}

}  // namespace vobdb
