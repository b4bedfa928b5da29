// Least form of the label-type read the access checks ask for, until the label types exist:
// *blocked stays 0 and the answer is TBS_ST_ERROR after an internal error naming it.
#include "vob/access/lbtype.h"

#include "map_priv.h"

extern "C" {

tbs_status_t lbtype_check_modmaster(vobh_t, tbs_dbid_t, int *blocked) {
  if (blocked != nullptr) *blocked = 0;
  return vob::least("lbtype_check_modmaster", "lbtype_least", __LINE__);
}

}  // extern "C"
