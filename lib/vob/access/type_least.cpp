// Least form of the branch walk the mastership checks make, until branch types exist: it
// writes no out argument and answers TBS_ST_ERROR after an internal error naming it.
#include "vob/access/type.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "type_least";
}  // namespace

extern "C" {

tbs_status_t brtype_next_objs(vobh_t, tbs_dbid_t, int, ob_cursor_t **, int32_t, tbs_dbid_t *,
                              int32_t *count) {
  if (count != nullptr) *count = 0;
  return vob::least("brtype_next_objs", kModule, __LINE__);
}

}  // extern "C"
