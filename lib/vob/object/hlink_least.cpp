// Least forms of the hyperlink writes, until they are built: each answers TBS_ST_ERROR after an
// internal error naming it.
#include "map_priv.h"
#include "vob/object/hlink.h"

namespace {
constexpr const char kModule[] = "hlink_least";
}  // namespace

extern "C" {

tbs_status_t hlink_delete(vobh_t, tbs_dbid_t, tbs_dbid_t, int, int, int, int,
                          const vob_event_info_t *, const vob_oplog_ent_t *, int) {
  return vob::least("hlink_delete", kModule, __LINE__);
}

tbs_status_t hlink_hlinkh_update_oid(vobh_t, tbs_dbid_t, int, const tbs_oid_t *) {
  return vob::least("hlink_hlinkh_update_oid", kModule, __LINE__);
}

}  // extern "C"
