// Least forms of the driverless workspace lookups, until the workspace layer's lookup module
// exists: each answers TBS_ST_ERROR after an internal error that names the call, writing no
// out argument.
#include "view/ws/ws_lookup.h"

#include "tbs/tbs_product.h"
#include "view_msgs.h"

namespace {

tbs_status_t least(const char *call, int line) {
  tbs_log_int_error(view::kSubsystem, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t ws_get_view(const char *, tbs_uuid_t *, size_t, char *, size_t, char *, size_t,
                         char *, size_t, char *, size_t, char *) {
  return least("ws_get_view", __LINE__);
}

tbs_status_t view_ws_lookup_pn(const char *, int, int, view_clnt_handle_t **, view_fhandle_t *,
                               view_vstat_t *, tbs_oid_t *, tbs_uuid_t *, int *, int *,
                               tbs_uuid_t *, view_fhandle_t *, view_fhandle_t *, size_t,
                               char *) {
  return least("view_ws_lookup_pn", __LINE__);
}

}  // extern "C"
