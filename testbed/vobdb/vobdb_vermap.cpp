// The stand-in's version maps: a label type applied to a batch of versions (340).
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_vermap() {}

}  // namespace testbed
