// Least form of the role maps' effective ACLs, until role maps exist: the read answers
// TBS_ST_ERROR after an internal error naming it and writes no out argument; the release frees
// what a record holds.
#include "vob/access/rolemap_eacl.h"

#include <cstdlib>

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "rolemap_eacl_least";
}  // namespace

extern "C" {

tbs_status_t rolemap_get_effective_acl_info(vobh_t, tbs_dbid_t, vob_mtype_t,
                                            vob_policy_acl_list_t *) {
  return vob::least("rolemap_get_effective_acl_info", kModule, __LINE__);
}

void rolemap_effective_acl_free_info(vob_policy_acl_list_t *info) {
  if (info == nullptr) return;
  for (int32_t i = 0; i < info->count && info->entries != nullptr; ++i)
    tbs_sid_acl_free(&info->entries[i].acl);
  free(info->entries);
  info->entries = nullptr;
  info->count = 0;
}

}  // extern "C"
