// Config specs set through the workspace layer.  Setting one is the config-spec layer's work,
// which this library does not hold yet: the call answers as not available.
#include "view/ws/ws_cspec.h"

#include "tbs/tbs_product.h"

extern "C" {

// least form: view_set_spec
tbs_status_t view_set_spec(view_clnt_handle_t *, const char *) {
  tbs_log_int_error("view", "%s not available\n", -1, __FILE__, __LINE__, nullptr,
                    "view_set_spec");
  return TBS_ST_ERROR;
}

}  // extern "C"
