// Private to lib/vob/replica: the replica module's message table and the facilities.
#ifndef VOB_REPLICA_REPLICA_PRIV_H
#define VOB_REPLICA_REPLICA_PRIV_H

#include <string>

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
  REPLICA_MSG_RAISED_TO = 15,
  REPLICA_MSG_RAISED_REMOTELY = 16,
  REPLICA_MSG_RAISED_FROM = 17,
  REPLICA_MSG_LEVEL_NOT_ABOVE = 18,
  REPLICA_MSG_LEVEL_REMOTE = 19,
  REPLICA_MSG_LEVEL_SCHEMA = 20,
  REPLICA_MSG_LEVEL_SUPPORT = 21,
  REPLICA_MSG_LEVEL_NO_ATTRS = 22,
  REPLICA_MSG_LEVEL_VOB_MASTER = 23,
  REPLICA_MSG_LEVEL_ATTYPE_COMMENT = 24,
  REPLICA_MSG_NOT_REPLICATED = 25,
  REPLICA_MSG_CHANGED_INFO = 26,
  REPLICA_MSG_DELETE_LOCAL = 27,
  REPLICA_MSG_STILL_MASTERED = 28,
  REPLICA_MSG_STILL_MASTERED_BY = 29,
  REPLICA_MSG_CHECKING_MTYPE = 30,
  REPLICA_MSG_UNKNOWN = 31,
  REPLICA_MSG_DESTROYED = 32,
  REPLICA_MSG_NOTHING_TO_SCRUB = 33,
  REPLICA_MSG_SCRUBBING = 34,
  REPLICA_MSG_OWN_ENTRY = 35,
  REPLICA_MSG_SCRUBBED = 36,
  REPLICA_MSG_NEW_ORDER = 37,
  REPLICA_MSG_GET_ORDER = 38,
  REPLICA_MSG_RESTORE_STARTED = 39,
  REPLICA_MSG_RESTORE_FINISHED = 40,
  REPLICA_MSG_PROPAGATION_STARTED = 41,
  REPLICA_MSG_RECOVERY_NOT_LOCAL = 42,
  REPLICA_MSG_DUPLICATE_RESTORE = 43,
  REPLICA_MSG_STALE_RESTORE = 44,
  REPLICA_MSG_CANT_ACK = 45,
  REPLICA_MSG_DBID_NAME = 46,
};

const imsg_msg_table_t *table();

// While `facility` traces at level 1: the replica is given and is one (internal error, 1001,
// through `t`'s failure path).
tbs_status_t typed(vob::logw::Trans &t, tbs_dbid_t replica, const char *facility, int line);

// replica_set_epoch_row_entry as one of a run of row writes inside the caller's transaction:
// the caller's privilege is asked at the first write of the run only (`*privileged` is set
// once it has been found), since nothing in the run can change it.
tbs_status_t set_epoch_row_entry_in_run(vobh_t vobh, tbs_dbid_t row_replica,
                                        const vob_epoch_row_entry_t *pair, int skip_removed,
                                        bool *privileged);

// Replica flag bits and the VOB object's import switch.
inline constexpr uint32_t kFlagMarkedForDelete = 512;
inline constexpr uint32_t kFlagDeleted = 1024;
inline constexpr uint32_t kFlagAwaitingRecovery = 2048;
inline constexpr uint32_t kFlagDisconnected = 4096;
inline constexpr uint32_t kFlagImportSwitch = 0x1000000;
// Preservation-mode bits of a replica's flags word.
inline constexpr uint32_t kFlagPreserveBoth = 0x100;
inline constexpr uint32_t kFlagPreservePermsOnly = 0x10000;
inline constexpr int32_t kMtypeReplicaObj = 24;
inline constexpr int32_t kMtypeRptype = 18;

// The text of message `index` of the replica table with its arguments.
template <class... A>
std::string text(int index, A... args) {
  char buffer[1024] = "";
  (void)imsg_snprintf(buffer, sizeof buffer, table(), index, args...);
  return buffer;
}

}  // namespace vob::replica

#endif
