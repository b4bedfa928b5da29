// Least forms of the calls the cursors make into modules that come later: the value type of
// an attribute type and the far ends of hyperlinks.  Each answers
// TBS_ST_ERROR after an internal error naming the call.
#include "map_priv.h"
#include "vob/access/attype.h"
#include "vob/object/hlink.h"

namespace {
constexpr const char kModule[] = "ob_d_least";
}  // namespace

extern "C" {

tbs_status_t attype_get_vtype(vobh_t, tbs_dbid_t, vob_vtype_t *vtype) {
  if (vtype != nullptr) *vtype = 0;
  return vob::least("attype_get_vtype", kModule, __LINE__);
}

tbs_status_t hlink_hlinkhs_get_objs(vobh_t, const tbs_dbid_t *, int32_t, int, int, int, vobh_t *,
                                    tbs_dbid_t *) {
  return vob::least("hlink_hlinkhs_get_objs", kModule, __LINE__);
}

}  // extern "C"
