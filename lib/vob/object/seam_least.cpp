// Least forms of the whole-VOB clock and of the event search, until their modules exist: each
// answers TBS_ST_ERROR after an internal error naming it, writing no out argument.
#include "seam_least.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "seam_least";
}  // namespace

extern "C" {

tbs_status_t ob_get_time(vobh_t, struct timeval *) {
  return vob::least("ob_get_time", kModule, __LINE__);
}

tbs_status_t obj_find_event(vobh_t, tbs_dbid_t, vob_evkind_t, stg_area_t, tbs_dbid_t *,
                            vob_event_info_t *) {
  return vob::least("obj_find_event", kModule, __LINE__);
}

}  // extern "C"
