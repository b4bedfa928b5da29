// Least forms until the module of this kind exists: an internal error naming the call, then
// TBS_ST_ERROR; the out dbid of a creation is 0.
#include "map_priv.h"
#include "vob/trigger/trig.h"

extern "C" {

tbs_status_t trtype_create(vobh_t, const char *, const vob_trtype_info_t *,
                           const vob_event_info_t *, tbs_dbid_t *trtype) {
  if (trtype != nullptr) *trtype = 0;
  return vob::least("trtype_create", "trtype_create_least", __LINE__);
}

tbs_status_t trtype_redefine(vobh_t, tbs_dbid_t, const vob_trtype_info_t *,
                             const vob_event_info_t *) {
  return vob::least("trtype_redefine", "trtype_create_least", __LINE__);
}

}  // extern "C"
