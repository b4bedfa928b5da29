// Least forms of the workspace lookups and load-rule changes that the view-aware checkout
// calls, until the workspace modules that own them are built: each answers TBS_ST_ERROR after
// an internal error that names the call, writing no out argument.
#include "tbs/tbs_product.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_scope.h"
#include "ws_priv.h"

namespace {
namespace ws_viewutl_least {

tbs_status_t least(const char *call, int line) {
  tbs_log_int_error(ws::kFacility, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace ws_viewutl_least
}  // namespace

extern "C" {

tbs_status_t ws_lookup_ext(struct ws_handle *, const char *, int, int, int, view_fhandle_t *,
                           view_vstat_t *, uint32_t *, tbs_uuid_t *, uint32_t *, size_t, char *) {
  return ws_viewutl_least::least("ws_lookup_ext", __LINE__);
}

tbs_status_t ws_ok_to_load(ws_handle_t *, int *) {
  return ws_viewutl_least::least("ws_ok_to_load", __LINE__);
}

tbs_status_t ws_add_scopes(ws_handle_t *, const char *const *, int, int) {
  return ws_viewutl_least::least("ws_add_scopes", __LINE__);
}

}  // extern "C"
