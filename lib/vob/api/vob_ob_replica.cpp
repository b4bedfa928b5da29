// The replica a VOB handle stands for, as the public interface hands it on.
#include "map_priv.h"
#include "vob/api/vob_ob.h"
#include "vob/session/map.h"

extern "C" tbs_status_t vob_ob_get_replica_oid(vob_ob_vobh_t vobh, tbs_oid_t *replica_oid) {
  vob::trace_called("vob", "vob_ob_get_replica_oid");
  return map_get_replica_oid(vobh, replica_oid);
}
