// Least forms of the type operations the name checks and the name templates call, until the
// common type operations are built: each writes no out argument and answers TBS_ST_ERROR after
// an internal error naming it.
#include "vob/access/type.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "type_least_72a";
}  // namespace

extern "C" {

tbs_status_t type_compare_type_data(vobh_t, tbs_dbid_t, vobh_t, tbs_dbid_t, const void *,
                                    int *) {
  return vob::least("type_compare_type_data", kModule, __LINE__);
}

}  // extern "C"

extern "C" {

tbs_status_t type_incr_seq(vobh_t, tbs_dbid_t, uint32_t *) {
  return vob::least("type_incr_seq", kModule, __LINE__);
}

}  // extern "C"
