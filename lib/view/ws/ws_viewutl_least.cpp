// Least form of the load-rule addition that the view-aware checkout calls, until the module
// of updates after VOB changes is built: it answers TBS_ST_ERROR after an internal error that
// names the call, writing nothing.
#include "tbs/tbs_product.h"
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

tbs_status_t ws_add_scopes(ws_handle_t *, const char *const *, int, int) {
  return ws_viewutl_least::least("ws_add_scopes", __LINE__);
}

}  // extern "C"
