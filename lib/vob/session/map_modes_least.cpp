// Least forms of the per-VOB caches' and the object reads' calls that the VOB modes make, for a
// tree that does not hold those modules yet.  The modules' own definitions replace this file.
#include "map_priv.h"
#include "tbs/vob_xdr_event.h"

namespace {
constexpr const char kModule[] = "map_modes_least";
}  // namespace

extern "C" {

QL_API tbs_status_t map_get_wk_obj(vobh_t, vob_wkobj_t, tbs_dbid_t *dbid) {
  *dbid = 0;
  return vob::least("map_get_wk_obj", kModule, __LINE__);
}

QL_API tbs_status_t map_get_feature_level(vobh_t, int32_t *level) {
  *level = 0;
  return vob::least("map_get_feature_level", kModule, __LINE__);
}

QL_API tbs_status_t obj_get_flag(vobh_t, tbs_dbid_t, uint32_t, int *set) {
  *set = 0;
  return vob::least("obj_get_flag", kModule, __LINE__);
}

}  // extern "C"
