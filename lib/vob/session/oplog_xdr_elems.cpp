// Operation-log payloads of elements, branches, versions, links, names, labels, attributes,
// hyperlinks, locks, protections, events, version maps and tasks: the descriptors of the
// family's table, its kinds, and the filter of each of its records.
#include "oplog_xdr_priv.h"

namespace {

OPLOG_RECORDS(VOB_OPLOG_ELEMS_TABLE)

constexpr vob::oplog::Kind kOplogXdrElemsKinds[] = {OPLOG_KINDS(VOB_OPLOG_ELEMS_TABLE)};

}  // namespace

vob::oplog::KindTable vob::oplog::elems_kinds() {
  return {kOplogXdrElemsKinds, std::size(kOplogXdrElemsKinds)};
}

extern "C" {

OPLOG_FILTERS(VOB_OPLOG_ELEMS_TABLE)

}  // extern "C"
