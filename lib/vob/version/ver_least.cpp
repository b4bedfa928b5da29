// Least forms of the version tree's names and data, until the version module exists: each
// leaves the caller's text empty and answers TBS_ST_ERROR after an internal error naming it.
#include "vob/version/ver.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "ver_least";
}  // namespace

// Mastership of a version's labels, version data pathnames, predecessors and configuration
// records: the same least form, writing nothing.
extern "C" {

tbs_status_t nsdir_lookup_obj(vobh_t, tbs_dbid_t, const char *, tbs_dbid_t *) {
  return vob::least("nsdir_lookup_obj", kModule, __LINE__);
}

tbs_status_t nsdir_uncatalog_all(vobh_t, tbs_dbid_t, const vob_event_info_t *) {
  return vob::least("nsdir_uncatalog_all", kModule, __LINE__);
}

tbs_status_t nsdir_obj_next_entries(vobh_t, tbs_dbid_t, tbs_dbid_t, uint32_t *, char *, size_t,
                                    int32_t, int32_t *count, int *) {
  if (count != nullptr) *count = 0;
  return vob::least("nsdir_obj_next_entries", kModule, __LINE__);
}

tbs_status_t nsdir_uncatalog_obj(vobh_t, tbs_dbid_t, const char *, int, int, int, int, int,
                                 const vob_event_info_t *, const vob_oplog_ent_t *, int, void *,
                                 tbs_dbid_t *, int *) {
  return vob::least("nsdir_uncatalog_obj", kModule, __LINE__);
}

}  // extern "C"
