// Whether ACL checks apply to objects of a meta-type in a VOB: never while the VOB is being
// made; for the protected kinds from feature level 8, and for all but policies and role maps
// only while the VOB's ACL enforcement is switched on.
#include "map_priv.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache_vob.h"

namespace {

constexpr const char kAccEnforcedModule[] = "acc_enforced";
constexpr const char kAccEnforcedAccSubsystem[] = "vob/acc";
constexpr int32_t kAclFeatureLevel = 8;
constexpr int32_t kEnforcedAtLevel8 = 2;
constexpr int32_t kAccEnforcedMtypePolicy = 43;
constexpr int32_t kAccEnforcedMtypeRolemap = 44;

bool protected_kind(int32_t mtype) {
  switch (mtype) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 8:
    case kAccEnforcedMtypePolicy:
    case kAccEnforcedMtypeRolemap:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

tbs_status_t acc_check_acls_enforced(vobh_t v, int32_t mtype, int *enforced) {
  vob::trace_called(kAccEnforcedAccSubsystem, "acc_check_acls_enforced");
  if (enforced != nullptr) *enforced = 0;
  if (!VOB_CHECK_HANDLE(v, kAccEnforcedModule)) return TBS_ST_ERROR;
  if (enforced == nullptr) {
    vob::unexpected(kAccEnforcedModule, __LINE__);
    return TBS_ST_ERROR;
  }
  if (v->vob_creation_mode || !protected_kind(mtype)) return 0;
  int32_t level = 0;
  tbs_status_t st = map_get_feature_level(v, &level);
  if (st != 0) return st;
  if (level < kAclFeatureLevel) return 0;
  if (mtype != kAccEnforcedMtypePolicy && mtype != kAccEnforcedMtypeRolemap) {
    int32_t setting = 0;
    st = map_get_acl_enforcement(v, &setting);
    if (st != 0) return st;
    if (setting < kEnforcedAtLevel8) return 0;
  }
  *enforced = 1;
  return 0;
}

}  // extern "C"
