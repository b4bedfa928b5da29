// The stand-in's procedures: what the write entries with trigger sessions ask of the database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_trig_w() {}

}  // namespace testbed
