// The stand-in's procedures: what the configuration records and derived objects read from views and
// VOBs ask of the database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_cm() {}

}  // namespace testbed
