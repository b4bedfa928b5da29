// Least form of the master replica of an object, until the mastership checks exist: it
// answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/object/obj.h"

namespace {
constexpr const char kModule[] = "obj_master_least";
}  // namespace

extern "C" tbs_status_t obj_get_master(vobh_t, tbs_dbid_t, int, tbs_dbid_t *) {
  return vob::least("obj_get_master", kModule, __LINE__);
}
