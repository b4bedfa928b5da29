// The vocabulary forwarders of the public interface: they add nothing to the operations they
// call.
#include "vob/api/vob_utl.h"
#include "vob/session/utl.h"

#include <type_traits>

extern "C" {

const char *vob_utl_mtype_to_str(vob_mtype_t mtype) { return utl_mtype_to_str(mtype); }
static_assert(std::is_same_v<decltype(&vob_utl_mtype_to_str), decltype(&utl_mtype_to_str)>,
              "vob_utl_mtype_to_str passes its arguments to utl_mtype_to_str as they are");

}  // extern "C"
