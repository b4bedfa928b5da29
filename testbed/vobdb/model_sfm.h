// The stand-in's rows of the project model beyond the objects themselves: the VOB's task
// objects, each a record of a dbid, a task type and a name, as the task cursor (481) walks
// them.  A test seeds them directly (under the stand-in's lock).
#ifndef QL_TESTBED_VOBDB_MODEL_SFM_H
#define QL_TESTBED_VOBDB_MODEL_SFM_H

#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/vob_xdr_mastership.h"

namespace vobdb {

struct SfmRows {
  struct Task {
    db_dbid_t dbid = 0;
    vob_task_type_t type = 0;
    std::string name;
  };
  // In the order the walk delivers them.
  std::vector<Task> tasks;
};

}  // namespace vobdb

#endif
