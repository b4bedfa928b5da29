// Least form of setting the minimum client feature level, until the VOB settings are written.
#include "vob/object/ob_w.h"

#include "map_priv.h"

extern "C" tbs_status_t ob_set_min_client_flevel(vobh_t, int32_t, int) {
  return vob::least("ob_set_min_client_flevel", "ob_set_min_client_flevel_least", __LINE__);
}
