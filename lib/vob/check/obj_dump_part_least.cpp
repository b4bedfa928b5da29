// The dump's verbose listings of a VOB's objects, its parts of derived objects, activities
// and project-model objects, and the own lines of replica types, activity types, policies and
// role maps wait for their readers here.
#include "map_priv.h"
#include "obj_dump_priv.h"

extern "C" tbs_status_t obj_dump_part(vobh_t, tbs_dbid_t, int32_t, int) {
  return vob::least("obj_dump_part", "obj_dump_part_least", __LINE__);
}
