// Least form of enabling mastership checks for a VOB, until the VOB settings are written.
#include "vob/object/ob_w.h"

#include "map_priv.h"

extern "C" tbs_status_t ob_set_mod_master(vobh_t) {
  return vob::least("ob_set_mod_master", "ob_set_mod_master_least", __LINE__);
}
