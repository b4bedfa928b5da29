// Least forms of the pool lookup and the view pathname of an object, until the pool and
// view-object modules exist: each answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob_resolve_priv.h"

namespace {
constexpr const char kModule[] = "pool_obj_v_least";
}  // namespace

extern "C" {

tbs_status_t pool_lookup(vobh_t, const char *, int, tbs_dbid_t *pool) {
  if (pool != nullptr) *pool = 0;
  return vob::least("pool_lookup", kModule, __LINE__);
}

tbs_status_t obj_to_pname(vobh_t, tbs_dbid_t, const char *, int, int, int, int, size_t size,
                          char *pname) {
  if (pname != nullptr && size > 0) pname[0] = '\0';
  return vob::least("obj_to_pname", kModule, __LINE__);
}

}  // extern "C"
