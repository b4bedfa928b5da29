// The stand-in's reads that start at an element.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_elem_reads() {}

}  // namespace testbed
