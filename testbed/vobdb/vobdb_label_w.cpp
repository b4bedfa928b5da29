// The stand-in's label writes: a label of a type applied to a version (92) and removed (93).
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_label_w() {}

}  // namespace testbed
