// What the stand-in's model holds of single objects for the generic object reads: attribute
// values, locks, checkouts by view, role maps and their policies, process variables.  A test
// states them directly (under the stand-in's lock); no procedure of the model writes them.
#ifndef QL_TESTBED_VOBDB_MODEL_READ_OBJ_H
#define QL_TESTBED_VOBDB_MODEL_READ_OBJ_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_server/db_proto.h"

namespace vobdb {

struct ObjReads {
  // A lock: the users it excepts, and whether it makes the object obsolete (lock flag 0x2).
  struct Lock {
    std::vector<std::string> excepted;
    bool obsolete = false;
  };
  // A process variable: a text (kind 1), or an object (kind 2, with its meta-type) whose name
  // is the value.
  struct Pvar {
    int32_t kind = 1;
    vob_mtype_t mtype = 0;
    db_dbid_t object = 0;
    std::string text;
  };

  // Attribute values by (object, attribute type).
  std::map<std::pair<db_dbid_t, db_dbid_t>, db_attr_value_t> attrs;
  // Locks by object.
  std::map<db_dbid_t, Lock> locks;
  // (element, view) pairs where the view holds a checkout of the element.
  std::map<std::pair<db_dbid_t, db_dbid_t>, bool> checked_out;
  // The role map that protects an object (none: 0), and the policy of each role map.
  std::map<db_dbid_t, db_dbid_t> rolemaps;
  std::map<db_dbid_t, db_dbid_t> policies;
  // Process variables by (object, name).
  std::map<std::pair<db_dbid_t, std::string>, Pvar> pvars;
};

}  // namespace vobdb

#endif
