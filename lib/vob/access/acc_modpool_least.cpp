// Least form of the pool-data check, until the access-check recipes exist.  Replay applies
// other replicas' changes without any lock test, so it passes there as the recipe would;
// anywhere else it answers TBS_ST_ERROR after an internal error naming it.
#include "vob/access/acc.h"

#include "map_priv.h"
#include "vob/session/map_modes.h"

extern "C" tbs_status_t acc_check_modpool_data(vobh_t vobh, tbs_dbid_t) {
  if (!VOB_CHECK_HANDLE(vobh, "acc_modpool_least")) return TBS_ST_ERROR;
  if (map_is_replaying(vobh)) return 0;
  return vob::least("acc_check_modpool_data", "acc_modpool_least", __LINE__);
}
