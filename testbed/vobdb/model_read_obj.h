// What the stand-in's model holds of single objects for the generic object reads: checkouts
// by view (locks are model_lock.h's, role maps and policies model_acl.h's; attribute values and process variables are
// the read cursors' lists, model_read_cursor.h).  A test states them directly (under the
// stand-in's lock); no procedure of the model writes them.
#ifndef QL_TESTBED_VOBDB_MODEL_READ_OBJ_H
#define QL_TESTBED_VOBDB_MODEL_READ_OBJ_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_server/db_proto.h"

namespace vobdb {

struct ObjFacts {
  // (element, view) pairs where the view holds a checkout of the element.
  std::map<std::pair<db_dbid_t, db_dbid_t>, bool> checked_out;
};

}  // namespace vobdb

#endif
