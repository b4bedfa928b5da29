// Least forms of the process layer's predefined objects, until the activity module exists.
// Each makes objects only while a VOB is created, so a raise of an existing VOB (current
// level not -1) has nothing to make and answers 0; a creation answers TBS_ST_ERROR after an
// internal error naming the call.
#include "map_priv.h"
#include "vob/activity/actype.h"

namespace {

constexpr const char kModule[] = "act_define_default_least";

tbs_status_t at_creation(const char *call, int32_t current, int line) {
  return current == -1 ? vob::least(call, kModule, line) : 0;
}

}  // namespace

extern "C" {

tbs_status_t act_define_default(vobh_t, int32_t current, int32_t, const vob_event_info_t *) {
  return at_creation("act_define_default", current, __LINE__);
}
tbs_status_t act_qsm_define_default(vobh_t, int32_t current, int32_t,
                                    const vob_event_info_t *) {
  return at_creation("act_qsm_define_default", current, __LINE__);
}
tbs_status_t act_legacy_define_default(vobh_t, int32_t current, int32_t,
                                       const vob_event_info_t *) {
  return at_creation("act_legacy_define_default", current, __LINE__);
}

}  // extern "C"
