// The stand-in's reads of branches.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_branch_reads() {}

}  // namespace testbed
