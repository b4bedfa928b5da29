// Operation-log payloads of replicas, types, feature levels, well-known objects, policies,
// role maps and protection: the descriptors of the family's table, its kinds, and the filter
// of each of its records.
#include "oplog_xdr_priv.h"

namespace {

OPLOG_RECORDS(VOB_OPLOG_TYPES_TABLE)

constexpr vob::oplog::Kind kOplogXdrTypesKinds[] = {OPLOG_KINDS(VOB_OPLOG_TYPES_TABLE)};

}  // namespace

vob::oplog::KindTable vob::oplog::types_kinds() {
  return {kOplogXdrTypesKinds, std::size(kOplogXdrTypesKinds)};
}

extern "C" {

OPLOG_FILTERS(VOB_OPLOG_TYPES_TABLE)

}  // extern "C"
