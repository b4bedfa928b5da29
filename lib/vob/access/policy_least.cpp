// Least form of the permission tables the ACL refusal names permissions by, until the policy
// module exists.  Weak, so that the policy module's definition takes its place wherever both
// are linked.
#include "map_priv.h"
#include "ks/strutl.h"
#include "tbs/tbs_acl.h"

extern "C" __attribute__((weak)) tbs_status_t policy_get_app_perms(
    vob_mtype_t, int32_t *, const strutl_flag_item_t **, tbs_acl_generic_map_t *) {
  return vob::least("policy_get_app_perms", "policy_least", __LINE__);
}
