// The kind of a view from its properties, through view_getprop (which keeps property 14 on the
// connection).
#include "view/ws/view_ws_prop.h"

#include <cstdint>

#include "view/clnt/view_clnt_obj.h"

extern "C" {

tbs_status_t view_ws_is_automatic_view(view_clnt_handle_t *h, int *automatic_out) {
  uint32_t value = 0;
  const tbs_status_t st = view_getprop(h, VIEW_PROP_AUTOMATIC, &value);
  if (st == TBS_ST_VERSION_MISMATCH || st == TBS_ST_EINVAL) {
    *automatic_out = 0;
    return 0;
  }
  if (st != 0) return st;
  *automatic_out = value != 0 ? 1 : 0;
  return 0;
}

tbs_status_t view_ws_is_ws_view(view_clnt_handle_t *h, int *snapshot_out) {
  uint32_t value = 0;
  const tbs_status_t st = view_getprop(h, VIEW_PROP_SNAPSHOT, &value);
  if (st == TBS_ST_EINVAL) {
    *snapshot_out = 0;
    return 0;
  }
  if (st != 0) return st;
  *snapshot_out = value != 0 ? 1 : 0;
  return 0;
}

}  // extern "C"
