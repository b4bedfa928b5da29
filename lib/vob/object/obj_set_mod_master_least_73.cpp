// Least form until the mastership writes exist: an internal error naming the call, then
// TBS_ST_ERROR.
#include "map_priv.h"
#include "vob/object/obj_w.h"

extern "C" tbs_status_t obj_set_mod_master(vobh_t, tbs_dbid_t, int, int) {
  return vob::least("obj_set_mod_master", "obj_set_mod_master_least_73", __LINE__);
}
