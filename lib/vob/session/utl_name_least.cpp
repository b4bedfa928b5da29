// Least form of the name check of new and renamed objects, until it is built: it answers
// TBS_ST_ERROR after an internal error naming it, writing no out argument.
#include "map_priv.h"
#include "vob/session/utl.h"

namespace {
constexpr const char kModule[] = "utl_name_least";
}  // namespace

extern "C" {

tbs_status_t utl_check_obj_name(vobh_t, int32_t, const char *, tbs_dbid_t, int, int, size_t,
                                char *) {
  return vob::least("utl_check_obj_name", kModule, __LINE__);
}

}  // extern "C"
