// Least forms until the module of this kind exists: an internal error naming the call, then
// TBS_ST_ERROR; the out dbid of a creation is 0.
#include "map_priv.h"
#include "vob/access/eltype.h"

extern "C" {

tbs_status_t eltype_create(vobh_t, const char *, const char *, tbs_dbid_t, int32_t, int,
                           const tbs_dbid_t *, int32_t, int, int32_t, const vob_event_info_t *,
                           const vob_oplog_ent_t *, tbs_dbid_t *eltype) {
  if (eltype != nullptr) *eltype = 0;
  return vob::least("eltype_create", "eltype_create_least", __LINE__);
}

tbs_status_t eltype_redefine(vobh_t, tbs_dbid_t, const char *, tbs_dbid_t, int32_t,
                             const tbs_dbid_t *, int32_t, int, int32_t, const vob_event_info_t *,
                             const vob_oplog_ent_t *, int) {
  return vob::least("eltype_redefine", "eltype_create_least", __LINE__);
}

}  // extern "C"
