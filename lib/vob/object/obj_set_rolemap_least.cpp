// Least form of giving an object its role map, until the association writes exist: it
// answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/object/obj_assoc_w.h"

extern "C" tbs_status_t obj_set_rolemap(vobh_t, tbs_dbid_t, tbs_dbid_t, const vob_event_info_t *,
                                        const vob_oplog_ent_t *) {
  return vob::least("obj_set_rolemap", "obj_set_rolemap_least", __LINE__);
}
