// The stand-in's checkin: a configuration record bound to a derived object (162).
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_ckin() {}

}  // namespace testbed
