// Removing a view's work entries waits for the work module.
#include "map_priv.h"
#include "vob/object/ob_viewref_w.h"

extern "C" tbs_status_t work_rm_view(vobh_t, tbs_dbid_t, int, tbs_dbid_t, const tbs_uuid_t *,
                                     int *) {
  return vob::least("work_rm_view", "work_rm_view_least", __LINE__);
}
