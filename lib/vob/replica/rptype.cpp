// Replica types, the reads: a type's definition (gateway replica and filter entries) and its
// release.
#include <cstring>

#include "obj_logw_priv.h"
#include "rptype_priv.h"
#include "vob/replica/rptype.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"

namespace {


constexpr const char kRptypeModule[] = "rptype";
// The meta-type that map_obj_get_mtype has to report for a replica type, compared only while
// tracing.
constexpr int32_t kRptypeMtypeRptype = 18;

}  // namespace

extern "C" {

// Reads into a local record and copies it to the caller only after the transaction has ended
// without error, so a failing call leaves *info as it was.
tbs_status_t rptype_get_info(vobh_t v, tbs_dbid_t rptype, stg_area_t area,
                             vob_rptype_info_t *info) {
  static const char kName[] = "rptype_get_info";
  vob::trace_called(vob::rptype::kFacility, kName);
  if (!VOB_CHECK_HANDLE(v, kRptypeModule)) return TBS_ST_ERROR;
  if (info == nullptr || area == STG_AREA_NULL)
    return vob::logw::invalid(kName, kRptypeModule, __LINE__);
  vob::logw::Trans t(v, vob::rptype::kFacility, kName, kRptypeModule);
  tbs_status_t st = t.start(MAP_DB_INTENT_READ, __LINE__);
  if (st != 0) return st;
  // The extra lookup is made only while tracing at level 1; otherwise a dbid of another kind goes
  // straight to the database call.
  if (imsg_should_trace(vob::rptype::kFacility, 1)) {
    int32_t m = 0;
    if ((st = t.check(map_obj_get_mtype(v, rptype, &m), __LINE__)) != 0) return st;
    if (m != kRptypeMtypeRptype)
      return t.failed(vob::logw::unexpected(kRptypeModule, __LINE__), __LINE__);
  }
  vob_rptype_info_t got{};
  if ((st = t.check_db(db_rptype_get_info(t.dbh(), uint32_t(rptype), &got), __LINE__)) != 0)
    return st;
  // With STG_AREA_HEAP the entries stay as the database client returned them, and rptype_free_info
  // gives them back.
  if (area != STG_AREA_HEAP && got.entry_count > 0) {
    // A copy in the caller's area; the client's record goes at once.
    const size_t bytes = size_t(got.entry_count) * sizeof(vob_filter_entry_t);
    auto *copy = static_cast<vob_filter_entry_t *>(stg_alloc(area, bytes));
    // The copy has to come before the release, which also runs when the allocation failed, so that
    // the client's record is not left behind on that path.
    if (copy != nullptr) std::memcpy(copy, got.entries, bytes);
    (void)db_rptype_free_info(t.dbh(), &got);
    if (copy == nullptr) return t.failed(TBS_ST_ENOMEM, __LINE__);
    got.entries = copy;
  }
  if ((st = t.end(__LINE__)) != 0) return st;
  *info = got;
  return 0;
}

// Passes the record to the database client's own release, so it suits what rptype_get_info
// returned for STG_AREA_HEAP, not entries copied into another area.
tbs_status_t rptype_free_info(vobh_t v, vob_rptype_info_t *info) {
  vob::trace_called(vob::rptype::kFacility, "rptype_free_info");
  if (!VOB_CHECK_HANDLE(v, kRptypeModule)) return TBS_ST_ERROR;
  if (info == nullptr) return vob::logw::invalid("rptype_free_info", kRptypeModule, __LINE__);
  db_db_h_t dbh = nullptr;
  if (tbs_status_t st = map_get_dbh(v, 1, 0, &dbh); st != 0) return st;
  const int db = db_rptype_free_info(dbh, info);
  return db != 0 ? map_db_report_error_trace(v, db, vob::rptype::kFacility, kRptypeModule, __LINE__)
                 : 0;
}

}  // extern "C"
