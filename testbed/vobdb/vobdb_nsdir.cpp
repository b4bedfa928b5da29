// The stand-in's directory entries and symbolic links' texts.
#include "testbed/vobdb/vobdb.h"

namespace testbed {

void Vobdb::add_nsdir() {}

}  // namespace testbed
