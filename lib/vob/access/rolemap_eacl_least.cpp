// Least form of the role maps' effective ACLs, until role maps exist: the read answers
// TBS_ST_ERROR after an internal error naming it and writes no out argument; the release frees
// what a record holds.
#include <cstring>

#include "map_priv.h"
#include "vob/access/rolemap.h"

namespace {
constexpr const char kModule[] = "rolemap_eacl_least";
}  // namespace

extern "C" {

tbs_status_t rolemap_get_effective_acl_info(vobh_t, tbs_dbid_t, const credutl_sid_credentials_t *,
                                            const vob_mtype_t *, const tbs_acl_permission_set_t *,
                                            int, vob_eacl_info_t *, void *, tbs_oid_t *) {
  return vob::least("rolemap_get_effective_acl_info", kModule, __LINE__);
}

void rolemap_effective_acl_free_info(vob_eacl_info_t *eacl) {
  if (eacl == nullptr) return;
  for (int32_t i = 0; i < eacl->count && i < VOB_EACL_ENTRIES; ++i)
    tbs_sid_acl_free(&eacl->entry[i].acl);
  std::memset(eacl, 0, sizeof *eacl);
}

}  // extern "C"
