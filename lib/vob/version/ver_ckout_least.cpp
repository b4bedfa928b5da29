// Least form of whether a version is a checkout, until the version reads exist: an internal
// error naming it, then TBS_ST_ERROR.  Weak, so that the version module's definition takes its
// place wherever both are linked.
#include "map_priv.h"
#include "vob/version/ver.h"

extern "C" __attribute__((weak)) tbs_status_t ver_is_checked_out(vobh_t, tbs_dbid_t, int *) {
  return vob::least("ver_is_checked_out", "ver_ckout_least", __LINE__);
}
