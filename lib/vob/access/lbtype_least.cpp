// Least form of the label types' mastership test, until the label types exist: an internal
// error naming it, then TBS_ST_ERROR.
#include "map_priv.h"
#include "vob/access/lbtype.h"

extern "C" tbs_status_t lbtype_check_modmaster(vobh_t, tbs_dbid_t, int *) {
  return vob::least("lbtype_check_modmaster", "lbtype_least", __LINE__);
}
