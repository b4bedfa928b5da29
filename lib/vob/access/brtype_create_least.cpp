// Least forms until the module of this kind exists: an internal error naming the call, then
// TBS_ST_ERROR; the out dbid of a creation is 0.
#include "map_priv.h"
#include "vob/access/brtype.h"

extern "C" {

tbs_status_t brtype_create(vobh_t, const char *, vob_occurs_t, int32_t, int,
                           const vob_event_info_t *, const vob_oplog_ent_t *, tbs_dbid_t *brtype) {
  if (brtype != nullptr) *brtype = 0;
  return vob::least("brtype_create", "brtype_create_least", __LINE__);
}

tbs_status_t brtype_redefine(vobh_t, tbs_dbid_t, vob_occurs_t, int32_t, const vob_event_info_t *,
                             const vob_oplog_ent_t *, int) {
  return vob::least("brtype_redefine", "brtype_create_least", __LINE__);
}

}  // extern "C"
