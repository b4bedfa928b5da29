// The stand-in's procedures: the activity state machine, deletion and process, type and parent changes.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_act_sm() {}

}  // namespace testbed
