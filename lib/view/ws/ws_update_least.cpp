// Least forms of the built-in workspace updates after a VOB change, until they land: each
// answers 1001 after an internal error that names the call.  The hooks still choose the load
// preferences and install their observer for the call; a tool's replacement handlers run for
// real.
#include "tbs/tbs_product.h"
#include "view/ws/ws_vob_op.h"
#include "ws_priv.h"

namespace {

tbs_status_t ws_update_least_least(const char *call, int line) {
  tbs_log_int_error(ws::kFacility, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

tbs_status_t ws_update_name(ws_handle_t *, const tbs_uuid_t *, const tbs_oid_t *, const char *,
                            const char *, int) {
  return ws_update_least_least("ws_update_name", __LINE__);
}

tbs_status_t ws_update_obj(ws_handle_t *, const tbs_uuid_t *, const tbs_oid_t *, int) {
  return ws_update_least_least("ws_update_obj", __LINE__);
}

tbs_status_t ws_load_scope_ver(ws_handle_t *, const char *, const tbs_oid_t *, int) {
  return ws_update_least_least("ws_load_scope_ver", __LINE__);
}

tbs_status_t ws_rename_scope(ws_handle_t *, const char *, const char *, const char *,
                             const char *) {
  return ws_update_least_least("ws_rename_scope", __LINE__);
}

}  // extern "C"
