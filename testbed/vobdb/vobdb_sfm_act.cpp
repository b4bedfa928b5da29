// The stand-in's procedures: project-model activities, change sets, modification counts, task links and checkpoints.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_sfm_act() {}

}  // namespace testbed
