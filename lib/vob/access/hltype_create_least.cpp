// Least forms until the module of this kind exists: an internal error naming the call, then
// TBS_ST_ERROR; the out dbid of a creation is 0.
#include "map_priv.h"
#include "vob/access/hltype.h"

extern "C" {

tbs_status_t hltype_create(vobh_t, const char *, vob_occurs_t, vob_occurs_t, int32_t, int,
                           vob_master_kind_t, const tbs_dbid_t *, int32_t, const vob_event_info_t *,
                           const vob_oplog_ent_t *, tbs_dbid_t *hltype) {
  if (hltype != nullptr) *hltype = 0;
  return vob::least("hltype_create", "hltype_create_least", __LINE__);
}

tbs_status_t hltype_redefine(vobh_t, tbs_dbid_t, vob_occurs_t, vob_occurs_t, int32_t,
                             vob_master_kind_t, const tbs_dbid_t *, int32_t,
                             const vob_event_info_t *, const vob_oplog_ent_t *, int) {
  return vob::least("hltype_redefine", "hltype_create_least", __LINE__);
}

}  // extern "C"
