// The stand-in's procedures: what the view-aware checkout, checkin and checked-out data ask of the
// database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_viewutl() {}

}  // namespace testbed
