// The stand-in's procedures: what the object, version and type write entries across global
// hierarchies ask of the database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_obj_wr() {}

}  // namespace testbed
