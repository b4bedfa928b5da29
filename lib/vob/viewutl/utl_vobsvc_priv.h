// Private to lib/vob/viewutl: how the VOB services of this folder (the view of a pathname, the
// site's VOBs, the lock wait, the ACL switch and the checkpoint differences) print their texts.
#ifndef QL_LIB_VOB_VIEWUTL_UTL_VOBSVC_PRIV_H
#define QL_LIB_VOB_VIEWUTL_UTL_VOBSVC_PRIV_H

#include <cstdarg>

#include "ks/imsg.h"
#include "utl_vobsvc_msg_rows.h"
#include "vob/session/utl_msgs.h"
#include "vob/session/vob_msgs.h"

namespace vob::viewutl {

// Indexes of the general table.
inline constexpr int kVmsgTransInProgress = 16;  // "Can't perform operation ... in progress."
inline constexpr int kVmsgNoAbsolutePname = 27;  // "Unable to determine absolute pathname ..."
inline constexpr int kVmsgMultipleViewObjects = 91;  // "Multiple object registry entries ..."
// Indexes of the common table.
inline constexpr int kCmsgStringTooSmall = 45;
inline constexpr int kCmsgOpenMountTable = 89;

// One of the services' texts of the vob/utl table under the module's facility.
inline void say_svc(imsg_kind_t kind, const char *facility, int row, ...) {
  va_list args;
  va_start(args, row);
  imsg_print_sharedv(kind, facility, _utl_vob_msg_table_adr(), vob::kUtlVobsvcBase + row, args);
  va_end(args);
}

// A text of the general table.
inline void say_vob(imsg_kind_t kind, const char *facility, int index, ...) {
  va_list args;
  va_start(args, index);
  imsg_print_sharedv(kind, facility, _vob_vob_msg_table_adr(), index, args);
  va_end(args);
}

}  // namespace vob::viewutl

#endif
