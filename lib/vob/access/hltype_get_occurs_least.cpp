// Least form until its kind's module exists: an internal error naming the call, then
// TBS_ST_ERROR, no out argument written.
#include "map_priv.h"
#include "vob/access/hltype.h"

extern "C" tbs_status_t hltype_get_occurs(vobh_t, tbs_dbid_t, vob_occurs_t *, vob_occurs_t *) {
  return vob::least("hltype_get_occurs", "hltype_get_occurs_least", __LINE__);
}
