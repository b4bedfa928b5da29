// Least form of the current user's object, until users are built: it writes no out argument
// and answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/object/user.h"

namespace {
constexpr const char kModule[] = "user_least";
}  // namespace

extern "C" {

tbs_status_t user_lookup_curr(vobh_t, int, tbs_dbid_t *) {
  return vob::least("user_lookup_curr", kModule, __LINE__);
}

}  // extern "C"
