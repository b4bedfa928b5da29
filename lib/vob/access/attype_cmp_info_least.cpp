// Least form until the attribute types exist: an internal error naming the call, then 0
// (never equal).
#include "map_priv.h"
#include "vob/access/attype.h"

extern "C" int attype_cmp_info(const vob_attype_vinfo_t *, const vob_attype_vinfo_t *) {
  (void)vob::least("attype_cmp_info", "attype_cmp_info_least", __LINE__);
  return 0;
}
