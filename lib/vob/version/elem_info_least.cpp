// Least forms of an element's snapshot, until the element module exists: the snapshot is
// never made (TBS_ST_ERROR after an internal error naming the call, writing no out argument),
// so there is nothing to walk or free.
#include "vob/version/ver.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "elem_least";
}  // namespace

extern "C" {

tbs_status_t elem_get_elem_info(vobh_t, tbs_dbid_t, int32_t, const tbs_dbid_t *, int32_t, int,
                                int, int, elem_info_t **) {
  return vob::least("elem_get_elem_info", kModule, __LINE__);
}

tbs_status_t elem_info_get_container(const elem_info_t *, uint32_t, tbs_dbid_t *pool,
                                     const char **name) {
  if (pool != nullptr) *pool = 0;
  if (name != nullptr) *name = nullptr;
  return TBS_ST_NOT_FOUND;
}

tbs_status_t elem_info_free(elem_info_t **info) {
  if (info != nullptr) *info = nullptr;
  return 0;
}

}  // extern "C"
