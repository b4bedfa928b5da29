// Activity-type reads: the record of a type's naming rule, name template, sequence number and
// process definition, as the name generation and the activity writes read it.
#include "vob/activity/actype.h"

#include <cstring>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "obj_priv.h"
#include "vob/session/map_db.h"

namespace {

using vob::objr::Facility;
using vob::objr::Read;

constexpr Facility kActype{"vob/actype", "actype"};
constexpr vob_mtype_t kMtypeActype = 27;

}  // namespace

extern "C" {

tbs_status_t actype_get_info(vobh_t v, tbs_dbid_t type, stg_area_t area,
                             vob_actype_info_t *info) {
  static const char kName[] = "actype_get_info";
  return vob::objr::with_read(
      v, kName, type != 0 && area != STG_AREA_NULL && info != nullptr, [&](Read &r) {
        if (imsg_trace_wanted(kActype.subsystem, 1)) {
          vob_mtype_t m = 0;
          if (tbs_status_t s = r.check(vob::objr::mtype_of(v, type, &m), __LINE__); s != 0)
            return s;
          if (m != kMtypeActype)
            return r.failed(vob::objr::not_supported(kActype, kName, m, __LINE__), __LINE__);
        }
        vob_actype_info_t got{};
        if (int dst = db_actype_get_info(r.dbh(), type, &got); dst != 0)
          return r.db_failed(dst, __LINE__);
        *info = got;
        if (area == STG_AREA_HEAP) return tbs_status_t(0);
        // Copies in the caller's area; the client's record goes at once.
        info->proc_elem_name =
            stg_area_strdup(area, got.proc_elem_name != nullptr ? got.proc_elem_name : "");
        info->ver_selector =
            stg_area_strdup(area, got.ver_selector != nullptr ? got.ver_selector : "");
        (void)db_actype_free_info(r.dbh(), &got);
        if (info->proc_elem_name == nullptr || info->ver_selector == nullptr) {
          memset(info, 0, sizeof *info);
          return r.failed(TBS_ST_ENOMEM, __LINE__);
        }
        return tbs_status_t(0);
      }, kActype);
}

tbs_status_t actype_free_info(vobh_t v, vob_actype_info_t *info) {
  vob::trace_called(kActype.subsystem, "actype_free_info");
  if (!VOB_CHECK_HANDLE(v, kActype.module)) return TBS_ST_ERROR;
  if (info == nullptr) return vob::objr::invalid(kActype, "actype_free_info", __LINE__);
  db_db_h_t dbh = nullptr;
  if (tbs_status_t st = map_get_dbh(v, 1, 0, &dbh); st != 0) return st;
  const int dst = db_actype_free_info(dbh, info);
  return dst != 0 ? map_db_report_error(v, dst) : 0;
}

}  // extern "C"
