// The stand-in's rows of types beyond what an object's row holds: supertype lists, required
// attribute types, trigger-type records and the directories inheriting trigger types,
// activity-type records, hyperlink-type info and the labelled versions of label types.  A test
// seeds them directly (under the stand-in's lock); the write procedures journal every change
// (model_txn.h).
//
// A type's supertype list is its row here when it has one (set by 106, or seeded with more
// than one entry), else the object's `supertype` alone; 106 keeps `supertype` as the first
// entry so that the reference rule of deletion sees it.
#ifndef QL_TESTBED_VOBDB_MODEL_TYPE_H
#define QL_TESTBED_VOBDB_MODEL_TYPE_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_server/db_proto.h"

namespace vobdb {

struct TypeRows {
  struct Trtype {
    int32_t all = 0;
    int32_t verbose = 0;  // the current form's own flag (the legacy form has none)
    int32_t kind = 0;
    int32_t obj_kind = 0;
    uint32_t opvec[8] = {};
    std::vector<std::pair<int32_t, std::string>> actions;
    std::vector<std::string> exempt;
    std::vector<std::pair<int32_t, db_dbid_t>> restrictions;  // meta-type, dbid
  };
  struct Actype {
    int32_t rule = 3;
    std::string format = "%n%Nd";
    uint32_t sequence = 0;
    db_dbid_t process = 0;
    std::string selector;
  };

  std::map<db_dbid_t, std::vector<db_dbid_t>> supertypes;
  std::map<db_dbid_t, std::vector<db_dbid_t>> attr_types;
  std::map<db_dbid_t, Trtype> trtypes;
  // Trigger types a directory passes on to what it holds, by directory.
  std::map<db_dbid_t, std::vector<db_dbid_t>> inherited_triggers;
  std::map<db_dbid_t, Actype> actypes;
  // Hyperlink-type info (141, 142): the word and the two ends' texts and occurrence rules.
  struct Hltype {
    uint32_t word = 0;
    std::string from_text, to_text;
    int32_t from_occurs = 0, to_occurs = 0;
  };
  std::map<db_dbid_t, Hltype> hltypes;
  // The versions carrying a label of each label type, by label type, in the order applied.
  std::map<db_dbid_t, std::vector<db_dbid_t>> labels;
};

}  // namespace vobdb

#endif
