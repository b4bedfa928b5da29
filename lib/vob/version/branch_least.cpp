// Least form of clearing a checkout's pending flags, until the branch module exists: it
// answers TBS_ST_ERROR after an internal error naming it.
#include "vob/version/ver.h"

#include "map_priv.h"

extern "C" tbs_status_t branch_clear_pending_co_flag(vobh_t, tbs_dbid_t) {
  return vob::least("branch_clear_pending_co_flag", "branch_least", __LINE__);
}
