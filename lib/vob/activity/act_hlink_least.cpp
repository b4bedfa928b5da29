// Least forms of what hyperlinks of the activity and project-model types change, until the
// activity module exists: each answers TBS_ST_ERROR after an internal error naming it.
#include "vob/activity/act.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "act_hlink_least";
}  // namespace

extern "C" {

tbs_status_t act_dependency_check(vobh_t, tbs_dbid_t, int32_t) {
  return vob::least("act_dependency_check", kModule, __LINE__);
}
tbs_status_t act_ready_wait_trans(vobh_t, tbs_dbid_t, const vob_event_info_t *) {
  return vob::least("act_ready_wait_trans", kModule, __LINE__);
}

}  // extern "C"
