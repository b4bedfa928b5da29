// The stand-in's checkpoint and process-definition reads.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_procdef() {}

}  // namespace testbed
