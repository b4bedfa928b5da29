// Least form of removing one label, until the version module's labels exist: it answers
// TBS_ST_ERROR after an internal error naming it.
#include "vob/version/ver.h"

#include "map_priv.h"

extern "C" tbs_status_t ver_drop_label(vobh_t, tbs_dbid_t, tbs_dbid_t, const vob_event_info_t *,
                                       const vob_oplog_ent_t *, int) {
  return vob::least("ver_drop_label", "ver_drop_label_least", __LINE__);
}
