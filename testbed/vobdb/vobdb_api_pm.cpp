// The stand-in's procedures: what the process-engine write entries and the activity, checkpoint,
// domain, role, state, user, work and project-model entries ask of the database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_api_pm() {}

}  // namespace testbed
