// The stand-in's procedures: what the update log, the load engine and the per-object load ask of
// the database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_ws_load() {}

}  // namespace testbed
