// Private to objbase: what the writes of the ACL-bearing objects (policies, role maps) share:
// the feature level they need and the two-way comparison of SID ACLs.
#ifndef VOB_ACCESS_ACL_W_PRIV_H
#define VOB_ACCESS_ACL_W_PRIV_H

#include "ks/imsg.h"
#include "obj_logw_priv.h"
#include "tbs/tbs_acl.h"
#include "vob/session/map_cache_vob.h"

namespace vob::aclw {

// Policies and role maps exist from this feature level on.
inline constexpr int32_t kAclLevel = 8;
// "Operation "%s" not valid while VOB feature level is less than %d.\n" of the general table.
inline constexpr int kVobLevelTooLow = 81;

inline tbs_status_t level_too_low(logw::Trans &t, const char *label, int line) {
  imsg_print(IMSG_KIND_ERROR, vob::vob_table(), kVobLevelTooLow, label, int(kAclLevel));
  return t.failed(TBS_ST_FEATURE_LEVEL_TOO_LOW, line);
}

// 1043 with the level message naming `label` below the level of ACL-bearing objects.
inline tbs_status_t require_level(logw::Trans &t, const char *label, int line) {
  int32_t level = 0;
  if (tbs_status_t st = t.check(map_get_feature_level(t.vobh(), &level), line); st != 0)
    return st;
  return level < kAclLevel ? level_too_low(t, label, line) : 0;
}

// Whether two ACLs differ (none and one differ; two nones do not).  The comparison passes when
// every entry of its first ACL is found in the second with at least its permissions, so it is
// made both ways: a widened permission or an added identity is a change as surely as a
// narrowed one.
inline bool sid_acls_differ(tbs_sid_acl_h_t a, tbs_sid_acl_h_t b) {
  if (a == nullptr || b == nullptr) return a != b;
  return tbs_sid_acl_cmp_acl(&a, &b) == 0 || tbs_sid_acl_cmp_acl(&b, &a) == 0;
}

}  // namespace vob::aclw

#endif
