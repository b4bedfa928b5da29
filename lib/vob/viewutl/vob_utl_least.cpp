// Least forms of the view-aware utilities that other libraries call before those utilities are
// built: each answers TBS_ST_ERROR after an internal error that names the call, writing no out
// argument.
#include "tbs/tbs_product.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_sfm_activity.h"
#include "vob/api/vob_utl.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_modes.h"

extern "C" tbs_status_t vob_utl_get_view_from_path(const char *, int, size_t, char *, size_t,
                                                   char *, size_t, char *, tbs_uuid_t *, void *,
                                                   void *) {
  tbs_log_int_error("vob", "%s not available\n", -1, __FILE__, __LINE__, nullptr,
                    "vob_utl_get_view_from_path");
  return TBS_ST_ERROR;
}

// Only the lightweight project model's VOBs are served until the utilities exist: below feature
// level 7 by the older activity family, from 7 by the project model's.
extern "C" tbs_status_t vob_utl_get_change_set(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                               int checkouts_only, const tbs_uuid_t *view_uuid,
                                               int quiet, vob_ob_vobh_t **vobhs,
                                               tbs_dbid_t **versions, int32_t *count,
                                               int32_t *unavailable) {
  int kind = 0;
  if (tbs_status_t st = map_get_vob_type(vobh, &kind); st != 0) return st;
  if (kind == MAP_VOB_TYPE_PVOB_LIGHTWEIGHT) {
    int32_t level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level); st != 0) return st;
    return level < 7 ? vob_act_cset_get_vers(vobh, activity, checkouts_only, view_uuid, quiet,
                                             vobhs, versions, count, unavailable)
                     : vob_sfm_activity_cset_get_vers(vobh, activity, checkouts_only,
                                                      view_uuid, quiet, vobhs, versions, count,
                                                      unavailable);
  }
  tbs_log_int_error("vob", "%s not available\n", -1, __FILE__, __LINE__, nullptr,
                    "vob_utl_get_change_set");
  return TBS_ST_ERROR;
}
