// The stand-in's procedures: what the read entries and the label, attribute and hyperlink sessions
// ask of the database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_trig_md() {}

}  // namespace testbed
