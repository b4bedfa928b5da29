// The stand-in's container writes: a container record made (58), given a new pathname (60) and
// set as a version's container (63).
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_container() {}

}  // namespace testbed
