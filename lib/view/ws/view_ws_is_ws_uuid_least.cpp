// Least form of the snapshot-view question by view uuid, until the workspace names and lookups
// read the view object registry: it writes no output and answers TBS_ST_ERROR after an
// internal error naming it.  The config spec's first-element-rule check then warns that it
// cannot tell.
#include "tbs/tbs_product.h"
#include "view/ws/view_ws_prop.h"

extern "C" {

tbs_status_t view_ws_is_ws_uuid(const tbs_uuid_t *, int *) {
  tbs_log_int_error("view", "%s not available\n", -1, __FILE__, __LINE__, nullptr,
                    "view_ws_is_ws_uuid");
  return TBS_ST_ERROR;
}

}  // extern "C"
