// Least form of the type manager's merge, until the comparison and merge module is built: a
// hijacked file that a checkout would merge answers TBS_ST_ERROR after the internal error that
// names the call, writing no out argument.
#include "map_priv.h"
#include "vob/viewutl/utl_merge_v.h"

extern "C" tbs_status_t vob_utl_merge(vob_ob_vobh_t, tbs_dbid_t, int, const char *, tbs_dbid_t,
                                      const char *, int, const char *, int, int, int, int,
                                      const char *const *, const tbs_dbid_t *, const char *,
                                      int *) {
  return vob::least("vob_utl_merge", "utl_merge_least", __LINE__);
}
