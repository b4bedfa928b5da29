// Least forms of the project model's view reads and writes the view-side utilities call,
// until activities and the project model are built: each writes no out argument and answers
// TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/activity/sfm_view.h"

namespace {
constexpr const char kModule[] = "work_least";
}  // namespace

extern "C" {

tbs_status_t sfm_view_create(vobh_t, const tbs_uuid_t *, const char *, const char *,
                             const vob_event_info_t *, const vob_oplog_ent_t *, tbs_dbid_t *,
                             tbs_dbid_t *) {
  return vob::least("sfm_view_create", kModule, __LINE__);
}

tbs_status_t sfm_view_get_stream(vobh_t, tbs_dbid_t, tbs_dbid_t *) {
  return vob::least("sfm_view_get_stream", kModule, __LINE__);
}

tbs_status_t sfm_view_get_activity(vobh_t, const tbs_uuid_t *, tbs_dbid_t *) {
  return vob::least("sfm_view_get_activity", kModule, __LINE__);
}

tbs_status_t sfm_view_set_stream(vobh_t, tbs_dbid_t, tbs_dbid_t, const tbs_uuid_t *,
                                 const char *, const char *, const vob_event_info_t *,
                                 const vob_oplog_ent_t *) {
  return vob::least("sfm_view_set_stream", kModule, __LINE__);
}

tbs_status_t sfm_view_unset_stream(vobh_t, tbs_dbid_t, const tbs_uuid_t *, const char *,
                                   const char *, const vob_event_info_t *,
                                   const vob_oplog_ent_t *, int) {
  return vob::least("sfm_view_unset_stream", kModule, __LINE__);
}

}  // extern "C"
