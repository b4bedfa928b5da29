// Least forms of the replication reads the object-layer utilities make, until the replication
// module exists: each answers TBS_ST_ERROR after an internal error naming it.
#include "vob/replica/replica.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "replica_least";
}  // namespace

extern "C" {

tbs_status_t replica_get_epoch_row(vobh_t, tbs_dbid_t, stg_area_t, vob_epoch_row_entry_t **entries,
                                   int32_t *count) {
  if (entries != nullptr) *entries = nullptr;
  if (count != nullptr) *count = 0;
  return vob::least("replica_get_epoch_row", kModule, __LINE__);
}

tbs_status_t replica_free_epoch_row(vobh_t, tbs_dbid_t, vob_epoch_row_entry_t *, int32_t) {
  return vob::least("replica_free_epoch_row", kModule, __LINE__);
}

}  // extern "C"
