// Least form of whether a version is a checkout, until the version reads exist: an internal
// error naming it, then TBS_ST_ERROR.
#include "map_priv.h"
#include "vob/version/ver.h"

extern "C" tbs_status_t ver_is_checked_out(vobh_t, tbs_dbid_t, int *) {
  return vob::least("ver_is_checked_out", "ver_ckout_least", __LINE__);
}
