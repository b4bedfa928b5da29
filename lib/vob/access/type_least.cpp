// Least forms of the type reads the mastership checks make, until the type module exists:
// each writes no out argument and answers TBS_ST_ERROR after an internal error naming it.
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

tbs_status_t type_gen_name(vobh_t, tbs_dbid_t, const char *, size_t, char *) {
  return vob::least("type_gen_name", kModule, __LINE__);
}

tbs_status_t type_sfm_gen_name(vobh_t, int32_t, const char *, size_t, char *) {
  return vob::least("type_sfm_gen_name", kModule, __LINE__);
}

}  // extern "C"
