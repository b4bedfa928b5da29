// The stand-in's procedures: what the view-aware pathname, work-object, vocabulary and
// checkpoint-difference services ask of the database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_viewutl_svc() {}

}  // namespace testbed
