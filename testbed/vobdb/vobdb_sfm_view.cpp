// The stand-in's procedures: baselines, components, the project-model records of views and the work
// entries of views.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_sfm_view() {}

}  // namespace testbed
