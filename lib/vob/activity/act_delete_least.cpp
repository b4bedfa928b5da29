// Least form of the deletion of an activity, until the activity writes exist: it answers
// TBS_ST_ERROR after an internal error naming it, and deletes nothing.
#include "map_priv.h"
#include "vob/activity/act.h"

namespace {
constexpr const char kModule[] = "act_delete_least";
}  // namespace

extern "C" tbs_status_t act_delete(vobh_t, tbs_dbid_t, int, const tbs_dbid_t *, int32_t,
                                   const vob_event_info_t *, const vob_oplog_ent_t *) {
  return vob::least("act_delete", kModule, __LINE__);
}
