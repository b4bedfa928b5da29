// The directory item and the global pathname of an object, until the workspace names and VOB
// lookups exist: each answers TBS_ST_ERROR after an internal error that names the call,
// writing no out argument.  The modified test's time repair and the link form of the test
// answer it.
#include "tbs/tbs_product.h"
#include "view/ws/ws_wso.h"
#include "ws_priv.h"

namespace {

tbs_status_t ws_names_least_least(const char *call, int line) {
  tbs_log_int_error(ws::kFacility, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t ws_pname_to_dir_item(const char *, ws_handle_t *, view_fhandle_t *, size_t, char *,
                                  size_t, char *) {
  return ws_names_least_least("ws_pname_to_dir_item", __LINE__);
}

tbs_status_t ws_gpath(ws_handle_t *, const view_fhandle_t *, char *, int, size_t) {
  return ws_names_least_least("ws_gpath", __LINE__);
}

}  // extern "C"
