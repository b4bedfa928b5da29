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
  REPLICA_MSG_NOT_MASTERED = 3,
  REPLICA_MSG_OWN_CONNECTIVITY = 4,
  REPLICA_MSG_MARKED = 5,
  REPLICA_MSG_EXPORTED = 6,
  REPLICA_MSG_IMPORTED = 7,
  REPLICA_MSG_NAME_UNAVAILABLE = 8,
  REPLICA_MSG_CHEPOCH = 9,
  REPLICA_MSG_OLD_ROW = 10,
  REPLICA_MSG_NEW_ROW = 11,
  REPLICA_MSG_ROW_ENTRY = 12,
  REPLICA_MSG_CHEPOCH_TRUNCATED = 13,
  REPLICA_MSG_EVENT_FAILED = 14,
  REPLICA_MSG_OWN_ENTRY = 35,
};

const imsg_msg_table_t *table();

// While `facility` traces at level 1: the replica is given and is one (internal error, 1001,
// through `t`'s failure path).
tbs_status_t typed(vob::logw::Trans &t, tbs_dbid_t replica, const char *facility, int line);

// Replica flag bits and the VOB object's import switch.
inline constexpr uint32_t kFlagMarkedForDelete = 512;
inline constexpr uint32_t kFlagDeleted = 1024;
inline constexpr uint32_t kFlagAwaitingRecovery = 2048;
inline constexpr uint32_t kFlagDisconnected = 4096;
inline constexpr uint32_t kFlagImportSwitch = 0x1000000;

}  // namespace vob::replica

#endif
