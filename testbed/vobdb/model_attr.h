// What the stand-in holds of attribute types for the attribute-type reads: each type's value
// type, default, bounds (kind 1 absent, 2 strict, 3 inclusive) and enumeration, seeded by a
// test directly (under the stand-in's lock).  String and opaque values name entries of the
// value store (model_read_cursor.h); each read hands out a copy under a handle of its own, so
// that the client's release of what it read leaves the stored value in place.
#ifndef QL_TESTBED_VOBDB_MODEL_ATTR_H
#define QL_TESTBED_VOBDB_MODEL_ATTR_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/vob_xdr_event.h"

namespace vobdb {

struct AttrTypeInfo {
  vob_vtype_t vtype = 4;
  std::optional<db_attr_value_t> dflt;
  db_bound_kind_t lower_kind = 1;
  db_attr_value_t lower{};
  db_bound_kind_t upper_kind = 1;
  db_attr_value_t upper{};
  std::vector<db_attr_value_t> enums;
};

struct AttrTypes {
  std::map<db_dbid_t, AttrTypeInfo> info;
};

}  // namespace vobdb

#endif
