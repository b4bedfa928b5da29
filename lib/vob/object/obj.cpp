// Generic reads of any object: its flags.
#include "vob/object/obj.h"

#include "map_priv.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"

namespace {

constexpr const char kModule[] = "obj";
constexpr const char kObjSubsystem[] = "vob/obj";
// Index of "Invalid input arguments to "%s"." in the common table.
constexpr int kCommonInvalidArgs = 38;
// Index of "Aborting due to 'not found' status in "%s"." in the general table.
constexpr int kVobAbortNotFound = 1;

tbs_status_t failed(vobh_t v, db_db_h_t *dbh, const char *routine, tbs_status_t st, int line) {
  if (imsg_trace_wanted(kObjSubsystem, 1)) {
    imsg_print(IMSG_KIND_TRACE, vob::vob_table(), vob::VOB_MSG_FAILURE_IN, routine, kModule, line);
    if (st == TBS_ST_NOT_FOUND)
      imsg_print(IMSG_KIND_TRACE, vob::vob_table(), kVobAbortNotFound, routine);
  }
  (void)map_db_abort_trans(v, dbh);
  return st;
}

}  // namespace

extern "C" {

tbs_status_t obj_get_flag(vobh_t v, tbs_dbid_t obj, uint32_t mask, int *set) {
  static constexpr const char kName[] = "obj_get_flag";
  vob::trace_called(kObjSubsystem, kName);
  if (set != nullptr) *set = 0;
  if (!VOB_CHECK_HANDLE(v, kModule)) return TBS_ST_ERROR;
  if (obj == 0 || set == nullptr) {
    tbs_log_int_error(kObjSubsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonInvalidArgs, kModule,
                      __LINE__, nullptr, kName);
    return TBS_ST_EINVAL;
  }
  db_db_h_t dbh = nullptr;
  tbs_status_t st = map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh);
  if (st != 0) return failed(v, &dbh, kName, st, __LINE__);
  uint32_t flags = 0;
  st = map_obj_get_flags(v, obj, &flags);
  if (st != 0) return failed(v, &dbh, kName, st, __LINE__);
  st = map_db_end_trans(v, &dbh);
  if (st != 0) return failed(v, &dbh, kName, st, __LINE__);
  *set = (flags & mask) != 0 ? 1 : 0;
  return 0;
}

}  // extern "C"
