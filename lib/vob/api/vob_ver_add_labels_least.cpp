// Least form of the public label batch on versions, until the public version interface
// exists: every version's status is 1001 and the call answers TBS_ST_ERROR after an internal
// error naming it.
#include "vob/api/vob_ver.h"

#include "map_priv.h"

extern "C" tbs_status_t vob_ver_add_labels(vob_ob_vobh_t, const tbs_dbid_t *, const char *const *,
                                           int32_t count, tbs_dbid_t, const char *, tbs_dbid_t *,
                                           int, const char *, const vob_event_info_t *,
                                           tbs_dbid_t *results, tbs_status_t *statuses) {
  for (int32_t i = 0; i < count; ++i) {
    if (results != nullptr) results[i] = 0;
    if (statuses != nullptr) statuses[i] = TBS_ST_ERROR;
  }
  return vob::least("vob_ver_add_labels", "vob_ver_add_labels_least", __LINE__);
}
