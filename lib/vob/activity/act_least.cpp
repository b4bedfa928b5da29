// Least forms of the activity reads the whole-VOB queries make, until the activity module
// exists: each answers TBS_ST_ERROR after an internal error naming it.
#include "vob/activity/act.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "act_least";
}  // namespace

extern "C" {

tbs_status_t sfm_baseline_gen_name(vobh_t, const vob_sfm_baseline_info_t *, size_t, char *) {
  return vob::least("sfm_baseline_gen_name", kModule, __LINE__);
}

}  // extern "C"
