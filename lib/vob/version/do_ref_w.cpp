// Derived-object reference counts: the views' counts of a derived object, kept in the
// database's second area apart from the objects themselves.
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_logw_priv.h"
#include "ver_priv.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"

namespace {

using vob::logw::Trans;

constexpr vob::objr::Facility kDoRef{"vob/do", "do_ref_w"};

}  // namespace

extern "C" tbs_status_t do_oid_update_ref(vobh_t v, const tbs_oid_t *oid, const tbs_uuid_t *view,
                                          int32_t change) {
  static constexpr const char kName[] = "do_oid_update_ref";
  vob::trace_called(kDoRef.subsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kDoRef.module)) return TBS_ST_ERROR;
  if (oid == nullptr || view == nullptr) return vob::objr::invalid(kDoRef, kName, __LINE__);
  if (change == 0) return 0;
  Trans t(v, kDoRef.subsystem, kName, kDoRef.module);
  tbs_status_t st = t.start_in(MAP_DB_AREA_DO_REFS, MAP_DB_INTENT_WRITE, __LINE__);
  if (st != 0) return st;
  // The database moves a count one step per call; a pair it no longer holds has nothing left
  // to lower, which is what the caller wanted.
  const int32_t step = change > 0 ? 1 : -1;
  for (int64_t left = change > 0 ? int64_t(change) : -int64_t(change); left > 0; --left) {
    const int32_t db = db_do_lc_update(t.dbh(), oid, view, step);
    if (db == DB_S_NOT_FOUND) break;
    if ((st = t.check_db(db, __LINE__)) != 0) return st;
  }
  return t.end(__LINE__);
}
