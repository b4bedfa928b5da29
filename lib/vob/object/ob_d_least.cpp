// Least forms of the calls the cursors make into modules that come later: the value type of
// an attribute type.  Each answers TBS_ST_ERROR after an internal error naming the call.
#include "map_priv.h"
#include "vob/access/attype.h"

namespace {
constexpr const char kModule[] = "ob_d_least";
}  // namespace

extern "C" {

tbs_status_t attype_get_vtype(vobh_t, tbs_dbid_t, vob_vtype_t *vtype) {
  if (vtype != nullptr) *vtype = 0;
  return vob::least("attype_get_vtype", kModule, __LINE__);
}

}  // extern "C"
