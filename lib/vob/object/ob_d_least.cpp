// Least forms of the calls the cursors and searches make into modules that come later: the
// value type of an attribute type, and an event's record, its copy and its release.  Each answers
// TBS_ST_ERROR after an internal error naming the call.
#include "map_priv.h"
#include "vob/access/attype.h"
#include "vob/object/event.h"

namespace {
constexpr const char kModule[] = "ob_d_least";
}  // namespace

extern "C" {

tbs_status_t attype_get_vtype(vobh_t, tbs_dbid_t, vob_vtype_t *vtype) {
  if (vtype != nullptr) *vtype = 0;
  return vob::least("attype_get_vtype", kModule, __LINE__);
}

tbs_status_t event_get_info(vobh_t, tbs_dbid_t, stg_area_t, vob_event_info_t *) {
  return vob::least("event_get_info", kModule, __LINE__);
}

tbs_status_t event_realloc(vobh_t, vob_event_info_t *, stg_area_t, int) {
  return vob::least("event_realloc", kModule, __LINE__);
}

tbs_status_t event_info_free(vobh_t, vob_event_info_t *) {
  return vob::least("event_info_free", kModule, __LINE__);
}

}  // extern "C"
