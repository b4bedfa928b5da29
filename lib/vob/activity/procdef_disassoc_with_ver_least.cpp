// Dropping a version's process definition: the argument, level-1 type and process-VOB checks
// are real; outside a process VOB there is nothing to drop.  Reading the association needs
// the process-definition module, so a process VOB's version answers 1001 here.
#include "map_priv.h"
#include "vob/object/ob_viewref_w.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/utl.h"

namespace {
constexpr const char kSubsystem[] = "vob/procdef";
constexpr const char kModule[] = "procdef_disassoc_with_ver_least";
constexpr const char kName[] = "procdef_disassoc_with_ver";
constexpr int kCommonInvalidArgs = 38;
constexpr int kVobNotSupported = 0;
}  // namespace

extern "C" tbs_status_t procdef_disassoc_with_ver(vobh_t v, tbs_dbid_t version) {
  vob::trace_called(kSubsystem, kName);
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  if (version == 0) {
    tbs_log_int_error(kSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs, kModule,
                      __LINE__, nullptr, kName);
    return TBS_ST_EINVAL;
  }
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &dbh);
  if (st != 0) return st;
  if (imsg_trace_wanted(kSubsystem, 1)) {
    int32_t mtype = 0;
    st = map_obj_get_mtype(v, version, &mtype);
    if (st == 0 && mtype != 8 && mtype != 6 && mtype != 3) {
      tbs_log_int_error(kSubsystem, vob::vob_table(), kVobNotSupported, kModule, __LINE__,
                        nullptr, kName, utl_mtype_to_str(mtype));
      st = TBS_ST_ERROR;
    }
    if (st != 0) {
      (void)map_db_abort_trans(v, &dbh);
      return st;
    }
  }
  int pvob = 0;
  if ((st = map_is_pvob(v, &pvob)) != 0 || pvob == 0) {
    if (st != 0) {
      (void)map_db_abort_trans(v, &dbh);
      return st;
    }
    return map_db_end_trans(v, &dbh);
  }
  (void)map_db_abort_trans(v, &dbh);
  return vob::least(kName, kModule, __LINE__);
}
