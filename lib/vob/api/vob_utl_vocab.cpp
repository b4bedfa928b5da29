// The vocabulary forwarders of the public interface: they add nothing to the operations they
// call.
#include "vob/api/vob_utl.h"
#include "vob/session/utl.h"
#include "vob/session/utl_v.h"

#include <type_traits>

extern "C" {

// Each call goes straight to its session-layer namesake and returns that result unchanged, with no
// framing or checks added. The assertions compare whole function types, so changing a parameter or
// return type on one side alone stops the build instead of letting an implicit conversion slip in.
const char *vob_utl_mtype_to_str(vob_mtype_t mtype) { return utl_mtype_to_str(mtype); }
static_assert(std::is_same_v<decltype(&vob_utl_mtype_to_str), decltype(&utl_mtype_to_str)>,
              "vob_utl_mtype_to_str passes its arguments to utl_mtype_to_str as they are");

tbs_status_t vob_utl_view_get_activity(view_clnt_handle_t *view, stg_area_t area,
                                       vob_ob_vobh_t *vobh, tbs_dbid_t *activity) {
  return utl_view_get_activity(view, area, vobh, activity);
}
static_assert(std::is_same_v<decltype(&vob_utl_view_get_activity),
                             decltype(&utl_view_get_activity)>,
              "vob_utl_view_get_activity passes its arguments to utl_view_get_activity as they are");

}  // extern "C"
