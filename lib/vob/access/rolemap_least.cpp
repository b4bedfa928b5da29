// Least form of the role-map read the policy warnings make, until the role-map module exists:
// it leaves the record empty and answers TBS_ST_ERROR after an internal error naming it.
#include "vob/access/rolemap.h"

#include "map_priv.h"

extern "C" tbs_status_t rolemap_get_info(vobh_t, tbs_dbid_t, int, vob_rolemap_info_t *info) {
  if (info != nullptr) {
    info->policy = 0;
    info->bindings = nullptr;
  }
  return vob::least("rolemap_get_info", "rolemap_least", __LINE__);
}
