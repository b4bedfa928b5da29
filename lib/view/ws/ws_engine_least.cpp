// Least forms of the load engine and the update log, until they land: each answers 1001 after
// an internal error that names the call, writing no out argument.  The per-entry load of a
// directory then fails on every entry that is not skipped before it, the check-in switch's
// partial update answers 1001, and ending a load session reports the update log's 1001.
#include "tbs/tbs_product.h"
#include "view/ws/ws_name.h"
#include "ws_priv.h"

namespace {

tbs_status_t ws_engine_least_least(const char *call, int line) {
  tbs_log_int_error(ws::kFacility, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t ws_load_one_object(ws_handle_t *, int, const view_fhandle_t *, const char *,
                                const char *, const tbs_oid_t *, const char *, int *,
                                ws_dir_recurse_info_t **, view_fhandle_t *, int *,
                                ws_xfer_cache_t **) {
  return ws_engine_least_least("ws_load_one_object", __LINE__);
}

tbs_status_t ws_log_end(ws_load_observer_t *, int) {
  return ws_engine_least_least("ws_log_end", __LINE__);
}

tbs_status_t ws_load_scopes(ws_handle_t *, char **, int) {
  return ws_engine_least_least("ws_load_scopes", __LINE__);
}

}  // extern "C"
