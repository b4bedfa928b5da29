// Least forms of the trigger-type calls that putting a trigger on an object makes: the record
// read answers TBS_ST_ERROR after an internal error naming the call; the restriction test, a
// switch, logs the same error and admits nothing.
#include "map_priv.h"
#include "obj_attr_seams.h"

namespace {
constexpr const char kModule[] = "trtype_least";
}  // namespace

extern "C" {

tbs_status_t trtype_get_info(vobh_t, tbs_dbid_t, stg_area_t, vob_trtype_info_t *) {
  return vob::least("trtype_get_info", kModule, __LINE__);
}

void trtype_free_info(vob_trtype_info_t *) {}

int trig_type_match(const vob_trtype_info_t *, tbs_dbid_t, int32_t, int32_t) {
  (void)vob::least("trig_type_match", kModule, __LINE__);
  return 0;
}

}  // extern "C"
