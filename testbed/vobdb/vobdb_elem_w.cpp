// The stand-in's element writes: pool lists and component root directories.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_elem_w() {}

}  // namespace testbed
