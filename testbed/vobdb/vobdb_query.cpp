// The stand-in's queries: whether a merge arrow runs between two branches (164).
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_query() {}

}  // namespace testbed
