// Least forms of the element snapshot's builders, until the element module reads branches,
// versions and containers: the snapshot is never made (TBS_ST_ERROR after an internal error
// naming the call, *info NULL).
#include "vob/version/elem_info.h"

#include "map_priv.h"

namespace {
constexpr const char kModule[] = "elem_info_least";

tbs_status_t none(const char *call, elem_info_t **info, int line) {
  if (info != nullptr) *info = nullptr;
  return vob::least(call, kModule, line);
}
}  // namespace

extern "C" {

tbs_status_t elem_get_elem_info_ckouts(vobh_t, tbs_dbid_t, uint32_t, const tbs_dbid_t *,
                                       uint32_t, const tbs_dbid_t *, uint32_t, int, int,
                                       elem_info_t **info) {
  return none("elem_get_elem_info_ckouts", info, __LINE__);
}

tbs_status_t elem_get_elem_info(vobh_t, tbs_dbid_t, uint32_t, const tbs_dbid_t *, uint32_t,
                                const tbs_dbid_t *, uint32_t, int, elem_info_t **info) {
  return none("elem_get_elem_info", info, __LINE__);
}

}  // extern "C"
