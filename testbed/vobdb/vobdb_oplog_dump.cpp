// The stand-in's procedures: what the operation-log dump and the replay dispatcher ask of the
// database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_oplog_dump() {}

}  // namespace testbed
