// Least form until its kind's module exists: an internal error naming the call, then
// TBS_ST_ERROR, no out argument written.
#include "map_priv.h"
#include "vob/access/attype.h"

extern "C" tbs_status_t attype_get_info(vobh_t, tbs_dbid_t, stg_area_t, vob_attype_vinfo_t *) {
  return vob::least("attype_get_info", "attype_get_info_least_73", __LINE__);
}
