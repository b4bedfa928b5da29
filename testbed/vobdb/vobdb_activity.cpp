// The stand-in's activity reads.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_activity() {}

}  // namespace testbed
