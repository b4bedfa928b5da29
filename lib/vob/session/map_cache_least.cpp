// Least form of the call the cached facts make into a module that comes later: the
// type-manager operations.  It answers TBS_ST_ERROR after an internal error naming the call.
#include <cstring>

#include "map_cache_priv.h"

namespace {
constexpr const char kModule[] = "map_cache_least";
}  // namespace

extern "C" {

tbs_status_t tsop_find_mgr_name(vobh_t, tbs_dbid_t, size_t size, char *name, int *whole_copy) {
  if (name != nullptr && size > 0) name[0] = '\0';
  if (whole_copy != nullptr) *whole_copy = 0;
  return vob::least("tsop_find_mgr_name", kModule, __LINE__);
}

}  // extern "C"
