// Private to lib/vob/replica: the replica-type module's facility and message table.
#ifndef VOB_REPLICA_RPTYPE_PRIV_H
#define VOB_REPLICA_RPTYPE_PRIV_H

#include "ks/imsg.h"

namespace vob::rptype {

inline constexpr const char kFacility[] = "vob/rptype";

enum RptypeMsg {
  RPTYPE_MSG_CHANGED = 0,
  RPTYPE_MSG_REPLICATED = 1,
  RPTYPE_MSG_REPLICAS_LEFT = 2,
  RPTYPE_MSG_SUBTYPES = 3,
  RPTYPE_MSG_DESTROYED = 4,
  RPTYPE_MSG_PREDEFINED = 5,
};

const imsg_msg_table_t *table();

}  // namespace vob::rptype

#endif
