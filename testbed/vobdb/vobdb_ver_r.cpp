// The stand-in's reads of versions.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_ver_reads() {}

}  // namespace testbed
