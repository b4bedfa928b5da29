// Least forms of the replication subsystem's epoch rows and missing-oid memory, until that
// subsystem exists: each answers TBS_ST_ERROR after an internal error naming it, writing no
// out argument.
#include "vob/replica/replica.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "replica_least";
}  // namespace

extern "C" {

tbs_status_t replica_get_epoch_row(vobh_t, tbs_dbid_t, stg_area_t, vob_epoch_row_entry_t **,
                                   int32_t *) {
  return vob::least("replica_get_epoch_row", kModule, __LINE__);
}

tbs_status_t replica_free_epoch_row(vobh_t, tbs_dbid_t, vob_epoch_row_entry_t *, int32_t) {
  return vob::least("replica_free_epoch_row", kModule, __LINE__);
}

tbs_status_t replica_get_epoch_row_entry(vobh_t, tbs_dbid_t, tbs_dbid_t,
                                         vob_epoch_row_entry_t *) {
  return vob::least("replica_get_epoch_row_entry", kModule, __LINE__);
}

tbs_status_t replica_set_epoch_row_entry(vobh_t, tbs_dbid_t, const vob_epoch_row_entry_t *,
                                         int) {
  return vob::least("replica_set_epoch_row_entry", kModule, __LINE__);
}

void oplog_save_missing_oid(const tbs_oid_t *) {
  (void)vob::least("oplog_save_missing_oid", kModule, __LINE__);
}

}  // extern "C"
