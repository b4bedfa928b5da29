// The stand-in's procedures: what the VOB-object, replica, pool, policy, role-map, type,
// derived-object, record and checker entries ask of the database.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_api_ob() {}

}  // namespace testbed
