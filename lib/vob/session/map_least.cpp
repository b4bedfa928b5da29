// Least forms of the session core's calls into modules that come later: the per-VOB caches,
// the driver's mount table and pool maps, the storage identity files and the vob server
// client.  Those that answer stand exactly for a process where the module's state cannot
// exist yet; the others answer TBS_ST_ERROR after an internal error naming the call.
#include "map_priv.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_stg.h"
#include "vob/session/mfs.h"
#include "vob/session/vobsvr.h"

namespace {
constexpr const char kModule[] = "map_least";
}  // namespace

extern "C" {

// Every cache is disabled at load, so a save stores nothing and an action has nothing to do.
tbs_status_t map_all_cache_action(vobh_t, vob_cache_actn_t, int) { return 0; }
void map_objflags_cache_save(vobh_t, tbs_dbid_t, uint32_t) {}
void map_oid_cache_save(vobh_t, tbs_dbid_t, const tbs_oid_t *) {}
void map_mtype_cache_save(vobh_t, tbs_dbid_t, int32_t) {}
void map_objtype_cache_save(vobh_t, tbs_dbid_t, tbs_dbid_t) {}

// No pool map is kept; registration ignores the result.
tbs_status_t map_fill_in_poolmaps(vobh_t, int32_t, int32_t) { return 0; }

tbs_status_t mfs_vob_oid_to_mount_dir_pname(const tbs_oid_t *, size_t, char *, int32_t *) {
  return vob::least("mfs_vob_oid_to_mount_dir_pname", kModule, __LINE__);
}

tbs_status_t mfs_replica_uuid_to_mount_dir_pname(const tbs_uuid_t *, size_t, char *) {
  return vob::least("mfs_replica_uuid_to_mount_dir_pname", kModule, __LINE__);
}

tbs_status_t mfs_mount_pname_to_vob_info(const char *, int, int, tbs_oid_t *, tbs_uuid_t *,
                                         size_t, char *, size_t, char *, size_t, char *, size_t,
                                         char *, int32_t *) {
  return vob::least("mfs_mount_pname_to_vob_info", kModule, __LINE__);
}

tbs_status_t map_read_vob_oid(const char *, int, tbs_oid_t *vob_oid) {
  *vob_oid = TBS_OID_NULL;
  return vob::least("map_read_vob_oid", kModule, __LINE__);
}

tbs_status_t map_read_replica_uuid(const char *, int, tbs_uuid_t *replica_uuid) {
  *replica_uuid = TBS_UUID_NULL;
  return vob::least("map_read_replica_uuid", kModule, __LINE__);
}

}  // extern "C"

extern "C" {

// Whether privileged users of other hosts may modify a VOB belongs to the whole-VOB queries;
// until they exist the answer is the safe one.
int ob_remote_privileged_allowed(void) {
  vob::least("ob_remote_privileged_allowed", kModule, __LINE__);
  return 0;
}

}  // extern "C"
