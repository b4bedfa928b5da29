// The stream guard check: an element operation on a branch type guarded by a stream passes
// only when the guard is not locked against it and the caller works in an activity of that
// stream.
#include "ks/credutl.h"
#include "utl_viewutl_priv.h"
#include "vob/access/acc.h"
#include "vob/access/brtype.h"
#include "vob/activity/act.h"
#include "vob/activity/sfm_activity.h"
#include "vob/api/vob_utl.h"
#include "vob/session/map_cache_vob.h"
#include "vob_frame.h"

namespace {
namespace utl_sfm_v {

constexpr char kFacility[] = "vob/utl_sfm_v";
constexpr char kName[] = "vob_utl_sfm_elem_op_check";
// The lock test of a guard is that of modifying an element.
constexpr int32_t kLockOpModifyElem = 2;
constexpr vob_op_t kOpRmbranch = 15;
constexpr vob_op_t kOpChtype = 18;
// From this feature level an activity's stream is its parent; below it the parent's parent.
constexpr int32_t kProjectModelLevel = 7;

tbs_status_t check(vobh_t vobh, tbs_dbid_t brtype, tbs_dbid_t activity, vob_op_t op) {
  using namespace vob::viewutl;
  if (vobh == nullptr || brtype == 0) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgInvalidArgs, __FILE__,
                      __LINE__, nullptr, kName);
    return TBS_ST_EINVAL;
  }
  vobh_t guard_vobh = nullptr;
  tbs_dbid_t guard = 0;
  if (tbs_status_t st = brtype_get_iguard_hlink_obj(vobh, brtype, &guard_vobh, &guard); st != 0)
    return st;
  if (guard == 0 || guard_vobh == nullptr) return 0;
  credutl_sid_credentials_t credentials{};
  if (credutl_get_sid_credentials(&credentials) != 0) return TBS_ST_ERROR;
  if (tbs_status_t st =
          acc_check_locks_on_obj(guard_vobh, guard, 0, kLockOpModifyElem, &credentials);
      st != 0)
    return st;
  if (op == kOpRmbranch || op == kOpChtype) return 0;
  if (activity == 0) {
    say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_GUARD_NO_ACTIVITY);
    return TBS_ST_ERROR;
  }
  int32_t level = 0;
  if (tbs_status_t st = map_get_feature_level(guard_vobh, &level); st != 0) return st;
  tbs_dbid_t stream = 0;
  if (level >= kProjectModelLevel) {
    if (tbs_status_t st = sfm_activity_get_parent(guard_vobh, activity, &stream); st != 0)
      return st;
  } else {
    tbs_dbid_t parent = 0;
    if (tbs_status_t st = act_get_parent(guard_vobh, activity, &parent); st != 0) return st;
    if (tbs_status_t st = act_get_parent(guard_vobh, parent, &stream); st != 0) return st;
  }
  if (stream == guard) return 0;
  say(IMSG_KIND_ERROR, kFacility, vob::VIEWUTL_ROW_GUARD_OTHER_STREAM);
  return TBS_ST_ERROR;
}

}  // namespace utl_sfm_v
}  // namespace

extern "C" tbs_status_t vob_utl_sfm_elem_op_check(vob_ob_vobh_t vobh, tbs_dbid_t brtype,
                                                  tbs_dbid_t activity, vob_op_t op) {
  static const vob::api::Site site{utl_sfm_v::kName, "lib/vob/viewutl/utl_sfm_v", __LINE__,
                                   "vob/utl_sfm_v"};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] { return utl_sfm_v::check(h, brtype, activity, op); });
}
