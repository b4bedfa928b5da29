// Least forms of the driverless workspace lookups and of the workspace calls the object layer
// makes after a VOB change, until the workspace layer exists: each answers TBS_ST_ERROR after
// an internal error that names the call, writing no out argument.
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_vob_op.h"

#include "tbs/tbs_product.h"
#include "view_msgs.h"

namespace {

tbs_status_t least(const char *call, int line) {
  tbs_log_int_error(view::kSubsystem, "%s not available\n", -1, __FILE__, line, nullptr, call);
  return TBS_ST_ERROR;
}

}  // namespace

extern "C" {

// least form: ws_get_view
tbs_status_t ws_get_view(const char *, tbs_uuid_t *, size_t, char *, size_t, char *, size_t,
                         char *, size_t, char *, size_t, char *) {
  return least("ws_get_view", __LINE__);
}

// least form: view_ws_lookup_pn
tbs_status_t view_ws_lookup_pn(const char *, int, int, view_clnt_handle_t **, view_fhandle_t *,
                               view_vstat_t *, tbs_oid_t *, tbs_uuid_t *, int *, int *,
                               tbs_uuid_t *, view_fhandle_t *, view_fhandle_t *, size_t,
                               char *) {
  return least("view_ws_lookup_pn", __LINE__);
}

// The workspace calls after a VOB change.
// least form: ws_get_handle_by_viewh
tbs_status_t ws_get_handle_by_viewh(view_clnt_handle_t *, ws_handle_t **) {
  return least("ws_get_handle_by_viewh", __LINE__);
}
// least form: ws_get_handle_by_viewh_silent
tbs_status_t ws_get_handle_by_viewh_silent(view_clnt_handle_t *, ws_handle_t **) {
  return least("ws_get_handle_by_viewh_silent", __LINE__);
}
// least form: ws_get_load_info
tbs_status_t ws_get_load_info(ws_handle_t *, int32_t *, time_t *, int32_t *, char *, size_t,
                              char *, size_t) {
  return least("ws_get_load_info", __LINE__);
}
// least form: ws_get_view_ext
tbs_status_t ws_get_view_ext(const char *, int, ws_handle_t **, size_t, char *) {
  return least("ws_get_view_ext", __LINE__);
}
// least form: ws_vob_op_update_obj
tbs_status_t ws_vob_op_update_obj(ws_handle_t *, const tbs_uuid_t *, const tbs_oid_t *,
                                  int32_t) {
  return least("ws_vob_op_update_obj", __LINE__);
}
// least form: ws_vob_op_update_name
tbs_status_t ws_vob_op_update_name(ws_handle_t *, const tbs_uuid_t *, const tbs_oid_t *,
                                   const tbs_oid_t *, const char *, int32_t) {
  return least("ws_vob_op_update_name", __LINE__);
}
// least form: ws_vob_op_load_scope_ver
tbs_status_t ws_vob_op_load_scope_ver(ws_handle_t *, const char *, const tbs_oid_t *, int,
                                      int32_t) {
  return least("ws_vob_op_load_scope_ver", __LINE__);
}
// least form: ws_vob_op_rename_scope
tbs_status_t ws_vob_op_rename_scope(ws_handle_t *, const char *, const char *, const char *,
                                    const char *) {
  return least("ws_vob_op_rename_scope", __LINE__);
}

}  // extern "C"
