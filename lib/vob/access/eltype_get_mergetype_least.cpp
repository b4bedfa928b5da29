// Least form until its kind's module exists: an internal error naming the call, then
// TBS_ST_ERROR, no out argument written.
#include "map_priv.h"
#include "vob/access/eltype.h"

extern "C" tbs_status_t eltype_get_mergetype(vobh_t, tbs_dbid_t, int32_t *) {
  return vob::least("eltype_get_mergetype", "eltype_get_mergetype_least", __LINE__);
}
