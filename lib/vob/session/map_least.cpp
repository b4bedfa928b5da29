// Least forms of the session core's calls into the storage pools, which come later: each
// answers TBS_ST_ERROR after an internal error naming the call.
#include "map_priv.h"
#include "vob/session/map_stg.h"
#include "vob/session/mfs.h"
#include "vob/session/vobsvr.h"
#include "vob/object/ob.h"
#include "vob/session/pool.h"

namespace {
constexpr const char kModule[] = "map_least";
}  // namespace

extern "C" {

// The pathnames of pools come with the storage pools.
tbs_status_t pool_get_pname(vobh_t, tbs_dbid_t, int, size_t, char *) {
  return vob::least("pool_get_pname", kModule, __LINE__);
}

tbs_status_t pool_get_poolkind(vobh_t, tbs_dbid_t, int32_t *) {
  return vob::least("pool_get_poolkind", kModule, __LINE__);
}

}  // extern "C"
