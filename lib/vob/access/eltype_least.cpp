// Least form of the element meta-type read of element types, until the element-type module
// exists: it writes no out argument and answers TBS_ST_ERROR after an internal error naming it.
#include "vob/access/eltype.h"

#include "map_priv.h"

extern "C" tbs_status_t eltype_get_elem_mtype(vobh_t, tbs_dbid_t, vob_mtype_t *) {
  return vob::least("eltype_get_elem_mtype", "eltype_least", __LINE__);
}
