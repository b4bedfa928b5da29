// Private to lib/vob/replica: the replica module's message table and the facilities.
#ifndef VOB_REPLICA_REPLICA_PRIV_H
#define VOB_REPLICA_REPLICA_PRIV_H

#include "ks/imsg.h"
#include "obj_logw_priv.h"

namespace vob::replica {

inline constexpr const char kReadFacility[] = "vob";
inline constexpr const char kWriteFacility[] = "vob/replica";

// Indexes of the replica module's table ("vob/replica").
enum ReplicaMsg {
  REPLICA_MSG_DELETED = 0,
  REPLICA_MSG_IMPORT_DELETED = 1,
  REPLICA_MSG_REPLAY_DELETED = 2,
  REPLICA_MSG_OWN_ENTRY = 3,
};

const imsg_msg_table_t *table();

// While `facility` traces at level 1: the replica is given and is one (internal error, 1001,
// through `t`'s failure path).
tbs_status_t typed(vob::logw::Trans &t, tbs_dbid_t replica, const char *facility, int line);

}  // namespace vob::replica

#endif
