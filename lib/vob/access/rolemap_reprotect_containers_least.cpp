// Least form of the reprotection of a role map's containers, until container protection by
// role maps exists: it answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/access/rolemap.h"

extern "C" tbs_status_t rolemap_reprotect_containers(vobh_t, tbs_dbid_t) {
  return vob::least("rolemap_reprotect_containers", "rolemap_reprotect_containers_least",
                    __LINE__);
}
