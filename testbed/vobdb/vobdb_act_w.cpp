// Stand-in procedures: see the group's line in vobdb.h.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_act_w() {}

}  // namespace testbed
