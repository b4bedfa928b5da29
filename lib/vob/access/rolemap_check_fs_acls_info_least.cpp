// Least form of the pool check of a proposed role map, until container protection by role maps
// exists: it answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/access/rolemap.h"

extern "C" tbs_status_t rolemap_check_fs_acls_info(vobh_t, const vob_rolemap_info_t *, tbs_dbid_t,
                                                   const vob_policy_info_t *) {
  return vob::least("rolemap_check_fs_acls_info", "rolemap_check_fs_acls_info_least", __LINE__);
}
