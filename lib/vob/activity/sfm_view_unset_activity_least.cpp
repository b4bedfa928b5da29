// Clearing a view's current activity waits for the project model.
#include "map_priv.h"
#include "vob/object/ob_viewref_w.h"

extern "C" tbs_status_t sfm_view_unset_activity(vobh_t, const tbs_uuid_t *,
                                                const vob_event_info_t *, int) {
  return vob::least("sfm_view_unset_activity", "sfm_view_unset_activity_least", __LINE__);
}
