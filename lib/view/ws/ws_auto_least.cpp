// Least forms of the automatic-view updates, until they land: each answers 1001 after an
// internal error that names the call.  A full update of an automatic view then answers 1001,
// and so does unloading the names an automatic view no longer shows when there are any.
#include "tbs/tbs_product.h"
#include "view/ws/ws_load.h"
#include "ws_priv.h"

namespace {

tbs_status_t ws_auto_least_least(const char *call, int line) {
  tbs_log_int_error(ws::kFacility, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t ws_load_scopes_auto_int(ws_handle_t *, view_frz_load_scope_info_t *, int) {
  return ws_auto_least_least("ws_load_scopes_auto_int", __LINE__);
}

tbs_status_t ws_load_automatic_scope(ws_handle_t *, const view_frz_load_scope_info_t *) {
  return ws_auto_least_least("ws_load_automatic_scope", __LINE__);
}

tbs_status_t ws_unload_scopes(ws_handle_t *, char **, int) {
  return ws_auto_least_least("ws_unload_scopes", __LINE__);
}

}  // extern "C"
