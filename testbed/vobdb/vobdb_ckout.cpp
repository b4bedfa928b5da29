// The stand-in's checkouts: made (302), deleted (65), their reservation set (169).
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_ckout() {}

}  // namespace testbed
