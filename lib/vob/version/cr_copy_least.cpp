// Least forms of a configuration record's lookup by its derived objects and of its copy and
// elevation, until the derived-object module's lookups exist: each clears the handle out and
// answers TBS_ST_ERROR after an internal error naming it.
#include "vob/version/cr.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "cr_copy_least";
}  // namespace

extern "C" {

tbs_status_t cr_get_crh_by_oid(vobh_t, const tbs_oid_t *, int32_t, vob_cr_h_t *cr) {
  if (cr != nullptr) *cr = 0;
  return vob::least("cr_get_crh_by_oid", kModule, __LINE__);
}

tbs_status_t cr_copy_cr_elevate_data(vobh_t, vob_cr_h_t, int, int, struct view_clnt_handle *,
                                     vobh_t, vob_cr_h_t *target_cr) {
  if (target_cr != nullptr) *target_cr = 0;
  return vob::least("cr_copy_cr_elevate_data", kModule, __LINE__);
}

tbs_status_t cr_copy_cr(vobh_t, vob_cr_h_t, vobh_t, vob_cr_h_t *target_cr) {
  if (target_cr != nullptr) *target_cr = 0;
  return vob::least("cr_copy_cr", kModule, __LINE__);
}

tbs_status_t cr_elevate_cr_data(vobh_t, vob_cr_h_t, struct view_clnt_handle *) {
  return vob::least("cr_elevate_cr_data", kModule, __LINE__);
}

}  // extern "C"
