// Least form of the manager-name read of element types, until the type module exists: it
// writes no out argument and answers TBS_ST_ERROR after an internal error naming it.
#include "vob/access/type.h"

#include "map_priv.h"

extern "C" tbs_status_t type_find_mgr_name(vobh_t, tbs_dbid_t, tbs_dbid_t *, size_t, char *) {
  return vob::least("type_find_mgr_name", "type_mgr_least", __LINE__);
}
