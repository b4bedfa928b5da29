// Least forms of the access checks the object reads ask for, until the access-check recipes
// exist: each writes a refusal and answers TBS_ST_ERROR after an internal error naming it.
#include "vob/access/acc.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "acc_least";

tbs_status_t refuse(const char *call, int *granted, int line) {
  if (granted != nullptr) *granted = 0;
  return vob::least(call, kModule, line);
}
}  // namespace

extern "C" {

tbs_status_t acc_check_obj_visibility(vobh_t, tbs_dbid_t, int32_t, int, int *granted) {
  return refuse("acc_check_obj_visibility", granted, __LINE__);
}

tbs_status_t acc_check_obj_readability(vobh_t, tbs_dbid_t, int32_t, int, int *granted) {
  return refuse("acc_check_obj_readability", granted, __LINE__);
}

tbs_status_t acc_check_get_rolemap(vobh_t, tbs_dbid_t, int32_t, int, int *granted) {
  return refuse("acc_check_get_rolemap", granted, __LINE__);
}

tbs_status_t acc_check_setevent(vobh_t) { return refuse("acc_check_setevent", nullptr, __LINE__); }

tbs_status_t acc_check_chevent(vobh_t, tbs_dbid_t) {
  return refuse("acc_check_chevent", nullptr, __LINE__);
}

}  // extern "C"
