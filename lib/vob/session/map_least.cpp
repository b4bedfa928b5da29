// Least forms of the session core's calls into modules that come later: the whole-VOB
// queries and the storage pools.  Those that answer stand exactly for a
// process where the module's state cannot exist yet; the others answer TBS_ST_ERROR after an
// internal error naming the call.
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

// Whether privileged users of other hosts may modify a VOB belongs to the whole-VOB queries;
// until they exist the answer is the safe one.
int ob_remote_privileged_allowed(void) {
  vob::least("ob_remote_privileged_allowed", kModule, __LINE__);
  return 0;
}

// The pathnames of pools come with the storage pools.
tbs_status_t pool_get_pname(vobh_t, tbs_dbid_t, int, size_t, char *) {
  return vob::least("pool_get_pname", kModule, __LINE__);
}

}  // extern "C"
