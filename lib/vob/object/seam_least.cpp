// The least form of the event search, until its module exists: it answers TBS_ST_ERROR after
// an internal error naming it, writing no out argument.
#include "seam_least.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "seam_least";
}  // namespace

extern "C" {

tbs_status_t obj_find_event(vobh_t, tbs_dbid_t, vob_evkind_t, stg_area_t, tbs_dbid_t *,
                            vob_event_info_t *) {
  return vob::least("obj_find_event", kModule, __LINE__);
}

}  // extern "C"
