// Derived-object reference counts: the views' counts of a derived object, kept in the
// database's second area apart from the objects themselves.
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"

namespace {


// Changes and removes the per-view counts of derived objects, addressed by oid, so the calls still
// work once the object itself is deleted. The workers check handle and arguments, open a write
// transaction in the area of the counts, call the database and end the transaction. A count that
// is not found is taken as success throughout.
constexpr vob::objr::Facility kDoRef{"vob/do", "do_ref_w"};

}  // namespace

extern "C" tbs_status_t do_oid_update_ref(vobh_t v, const tbs_oid_t *oid, const tbs_uuid_t *view,
                                          int32_t change) {
  static constexpr const char kName[] = "do_oid_update_ref";
  vob::trace_called(kDoRef.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kDoRef.module)) return TBS_ST_ERROR;
  if (oid == nullptr || view == nullptr) return vob::objr::invalid(kDoRef, kName, __LINE__);
  // Tested after the arguments, so a null oid or view is refused even when there is nothing to
  // change.
  if (change == 0) return 0;
  vob::logw::Trans t(v, kDoRef.subsystem, kName, kDoRef.module);
  tbs_status_t st = t.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The database moves a count one step per call; a pair it no longer holds has nothing left
  // to lower, which is what the caller wanted.
  const int32_t step = change > 0 ? 1 : -1;
  // Widened to 64 bits before it is negated, since the lowest int32_t, -2147483648, has no
  // positive counterpart in 32 bits. A change of -3 makes up to three calls with step -1, all in
  // the one transaction.
  for (int64_t left = change > 0 ? int64_t(change) : -int64_t(change); left > 0; --left) {
    const int32_t db = db_do_lc_update(t.dbh(), oid, view, step);
    // Leaves the loop but not the function, so the transaction with the steps already made is
    // still ended normally.
    if (db == DB_S_NOT_FOUND) break;
    if ((st = t.check_db(db, __LINE__)) != 0) return st;
  }
  return t.end(__LINE__);
}

extern "C" tbs_status_t do_oid_update_ref_batch(vobh_t v, const tbs_oid_t *dos,
                                                const tbs_uuid_t *view,
                                                const int32_t *link_counts, int32_t number) {
  static constexpr const char kName[] = "do_oid_update_ref_batch";
  vob::trace_called(kDoRef.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kDoRef.module)) return TBS_ST_ERROR;
  // An empty batch may come with null arrays, but the view is required even then.
  if (view == nullptr || number < 0 || (number > 0 && (dos == nullptr || link_counts == nullptr)))
    return vob::objr::invalid(kDoRef, kName, __LINE__);
  vob::logw::Trans t(v, kDoRef.subsystem, kName, kDoRef.module);
  tbs_status_t st = t.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  const int32_t db = db_do_lc_update_batch(t.dbh(), dos, view, link_counts, number);
  if (db != DB_S_NOT_FOUND && (st = t.check_db(db, __LINE__)) != 0) return st;
  return t.end(__LINE__);
}

extern "C" tbs_status_t do_oid_delete_refs(vobh_t v, int32_t count, const tbs_oid_t *oids) {
  static constexpr const char kName[] = "do_oid_delete_refs";
  vob::trace_called(kDoRef.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kDoRef.module)) return TBS_ST_ERROR;
  if (count < 0 || (count > 0 && oids == nullptr))
    return vob::objr::invalid(kDoRef, kName, __LINE__);
  vob::logw::Trans t(v, kDoRef.subsystem, kName, kDoRef.module);
  tbs_status_t st = t.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // A derived object without counts has none to remove.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t db = db_do_lc_delete(t.dbh(), &oids[i]);
    // A missing count moves on to the next oid; another failure returns at once, before the later
    // oids are tried.
    if (db != DB_S_NOT_FOUND && (st = t.check_db(db, __LINE__)) != 0) return st;
  }
  return t.end(__LINE__);
}

extern "C" tbs_status_t do_oid_delete_ref(vobh_t v, const tbs_oid_t *oid) {
  vob::trace_called(kDoRef.subsystem, "do_oid_delete_ref");
  if (oid == nullptr) return vob::objr::invalid(kDoRef, "do_oid_delete_ref", __LINE__);
  return do_oid_delete_refs(v, 1, oid);
}
