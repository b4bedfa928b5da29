// Least forms of the replica objects a VOB is created with and of a replica's recorded level,
// until the replica writes exist: each answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/replica/replica.h"

namespace {
constexpr const char kModule[] = "replica_define_default_least";
}  // namespace

extern "C" {

tbs_status_t rptype_define_default(vobh_t, const vob_event_info_t *) {
  return vob::least("rptype_define_default", kModule, __LINE__);
}
tbs_status_t replica_define_default(vobh_t, const tbs_uuid_t *, const vob_event_info_t *) {
  return vob::least("replica_define_default", kModule, __LINE__);
}
tbs_status_t replica_raise_feature_level(vobh_t, tbs_dbid_t, int32_t, int32_t,
                                         const vob_event_info_t *, const vob_oplog_ent_t *) {
  return vob::least("replica_raise_feature_level", kModule, __LINE__);
}

}  // extern "C"
