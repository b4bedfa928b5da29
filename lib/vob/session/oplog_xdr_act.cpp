// Operation-log payloads of activities, checkpoints, process variables and definitions, users,
// domains, roles, states, work and view settings, and the project model: the descriptors of
// the family's table, its kinds, and the filter of each of its records.
#include "oplog_xdr_priv.h"

namespace {

OPLOG_RECORDS(VOB_OPLOG_ACT_TABLE)

constexpr vob::oplog::Kind kOplogXdrActKinds[] = {OPLOG_KINDS(VOB_OPLOG_ACT_TABLE)};

}  // namespace

vob::oplog::KindTable vob::oplog::act_kinds() {
  return {kOplogXdrActKinds, std::size(kOplogXdrActKinds)};
}

extern "C" {

OPLOG_FILTERS(VOB_OPLOG_ACT_TABLE)

}  // extern "C"
