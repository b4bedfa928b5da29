// The stand-in's activity rows: each activity's record (the fields of vob_activity_info_t,
// its modification time stamp and change-set modification count), its role map (per role
// the mapped entries and the users it gives the role), and its timeline.  The activity tree
// is the records' parent field; sub-activities list in dbid order.  A test seeds them
// directly (under the stand-in's lock).
#ifndef QL_TESTBED_VOBDB_MODEL_ACTIVITY_H
#define QL_TESTBED_VOBDB_MODEL_ACTIVITY_H

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_act.h"

namespace vobdb {

struct ActivityRows {
  struct Record {
    std::string title;
    db_dbid_t parent = 0;
    db_dbid_t second = 0;
    tbs_uuid_t process{};
    uint32_t planned_effort = 0xFFFFFFFFu;
    time_t planned_start = 0, planned_end = 0;
    uint32_t actual_effort = 0xFFFFFFFFu;
    time_t actual_start = 0, actual_end = 0;
    int32_t priority = 0;
    std::vector<db_dbid_t> users;  // at least one (NoUser) in a stored record
    db_dbid_t role = 0;
    db_dbid_t state = 0;
    std::string config_spec, view;
    uint32_t flags = 0;
    time_t dtsm = 0;
    uint32_t modcnt = 0;
  };
  struct RoleEntry {
    std::vector<db_dbid_t> entries;  // what 266 and 268 give
    std::vector<db_dbid_t> users;    // what 283 gives
  };
  std::map<db_dbid_t, Record> records;                               // by activity
  std::map<db_dbid_t, std::map<db_dbid_t, RoleEntry>> role_maps;     // by activity, then role
  std::map<db_dbid_t, std::vector<vob_timeline_t>> timelines;        // by activity
};

}  // namespace vobdb

#endif
