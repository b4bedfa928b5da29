// What the write steps call outside their template: the guard check of element and branch
// changes.
#include "vob_write.h"

#include "vob/api/vob_utl.h"

namespace vob::api {

tbs_status_t guard_check(vobh_t vobh, tbs_dbid_t brtype, tbs_dbid_t activity, vob_op_t op) {
  return vob_utl_sfm_elem_op_check(vobh, brtype, activity, op);
}

}  // namespace vob::api
