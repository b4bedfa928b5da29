// What the stand-in's model holds of single objects for the generic object reads: locks,
// checkouts by view, role maps and their policies (attribute values and process variables are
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
  // A lock: the users it excepts, and whether it makes the object obsolete (lock flag 0x2).
  struct Lock {
    std::vector<std::string> excepted;
    bool obsolete = false;
  };
  // Locks by object.
  std::map<db_dbid_t, Lock> locks;
  // (element, view) pairs where the view holds a checkout of the element.
  std::map<std::pair<db_dbid_t, db_dbid_t>, bool> checked_out;
  // The role map that protects an object (none: 0), and the policy of each role map.
  std::map<db_dbid_t, db_dbid_t> rolemaps;
  std::map<db_dbid_t, db_dbid_t> policies;
};

}  // namespace vobdb

#endif
