// Least form of the latest-version read of a branch, until the version tree exists: the
// version stays 0 and the answer is TBS_ST_ERROR after an internal error naming it.
#include "vob/version/ver.h"

#include "map_priv.h"

extern "C" {

tbs_status_t branch_get_latest_ver(vobh_t, tbs_dbid_t, tbs_dbid_t *version) {
  if (version != nullptr) *version = 0;
  return vob::least("branch_get_latest_ver", "branch_latest_least", __LINE__);
}

}  // extern "C"
