// The stand-in's rows of the project model beyond the objects themselves: the VOB's task
// objects, each a record of a dbid, a task type and a name, as the task cursor (481) walks
// them; and the model the project-model reads answer from (vobdb_sfm.cpp): folders, projects,
// streams (under their project or a parent stream), activities (headline, stream, count,
// state, change set, view), baselines, components, timelines, templates, the views associated
// with a stream and its legacy record.  A test seeds them directly (under the stand-in's
// lock); every object is also an object of the database (its meta-type).
#ifndef QL_TESTBED_VOBDB_MODEL_SFM_H
#define QL_TESTBED_VOBDB_MODEL_SFM_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db_server/db_proto.h"
#include "tbs/vob_xdr_act.h"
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

  struct Folder {
    db_dbid_t parent = 0;  // 0 for the root folder
  };
  struct Project {
    db_dbid_t folder = 0;
    bool flag = false;  // handed out as the record's first flag
  };
  struct Stream {
    std::string cspec;
    db_dbid_t parent = 0;      // its project, or its parent stream
    vob_mtype_t parent_mtype = 37;  // 37 project, 39 stream
    bool flag = false;
    std::vector<db_dbid_t> views;  // associated views, in order
    // The legacy record's three links; none: not found.
    std::optional<std::array<db_dbid_t, 3>> legacy;
  };
  struct Activity {
    std::optional<std::string> headline;  // none: the record's headline is NULL
    db_dbid_t stream = 0;
    uint32_t modcnt = 0;
    db_dbid_t state = 0;
    std::vector<vob_timeline_t> cset;  // counted entries first, then checked-out versions
    db_dbid_t view = 0;               // 0: set in no view (not found)
  };
  struct Baseline {
    db_dbid_t parent = 0;             // a component or a timeline
    vob_mtype_t parent_mtype = 35;
    std::string deps, desc;
    std::vector<vob_checkpoint_cset_list_t> cset;
  };
  struct Timeline {
    db_dbid_t stream = 0;
    std::vector<vob_timeline_t> entries;
  };
  std::map<db_dbid_t, Folder> folders;
  std::map<db_dbid_t, Project> projects;
  std::map<db_dbid_t, Stream> streams;
  std::map<db_dbid_t, Activity> activities;
  std::map<db_dbid_t, Baseline> baselines;
  std::map<db_dbid_t, std::vector<vob_baseline_t>> components;  // each one's baseline list
  std::map<db_dbid_t, Timeline> timelines;
  std::map<db_dbid_t, db_dbid_t> project_templates;  // template -> folder
  std::map<db_dbid_t, db_dbid_t> stream_templates;   // template -> project
};

}  // namespace vobdb

#endif
