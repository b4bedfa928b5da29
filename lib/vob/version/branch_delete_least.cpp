// Least form of deleting a branch with everything below it, until the element deletion
// exists: it answers TBS_ST_ERROR after an internal error naming it.
#include "vob/version/ver.h"

#include "map_priv.h"

extern "C" tbs_status_t branch_delete(vobh_t, tbs_dbid_t, const vob_event_info_t *, int) {
  return vob::least("branch_delete", "branch_delete_least", __LINE__);
}
