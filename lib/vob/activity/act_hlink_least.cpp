// Least forms of what hyperlinks of the activity and project-model types change, until the
// activity module exists: each answers TBS_ST_ERROR after an internal error naming it.
#include "vob/activity/act.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "act_hlink_least";
}  // namespace

extern "C" {

tbs_status_t sfm_activity_cset_delete_ent(vobh_t, tbs_dbid_t, tbs_dbid_t) {
  return vob::least("sfm_activity_cset_delete_ent", kModule, __LINE__);
}

}  // extern "C"
