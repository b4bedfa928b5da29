// Private to lib/vob/viewutl: how the view-aware utilities print their texts (their block of
// the vob/utl table and the common table of the basic types) and trace their names.
#ifndef QL_LIB_VOB_VIEWUTL_UTL_VIEWUTL_PRIV_H
#define QL_LIB_VOB_VIEWUTL_UTL_VIEWUTL_PRIV_H

#include <cstdarg>

#include "ks/imsg.h"
#include "tbs/tbs_product.h"
#include "tbs/tbs_status.h"
#include "utl_viewutl_msg_rows.h"
#include "vob/session/utl_msgs.h"
#include "vob/session/vob_msgs.h"

namespace vob::viewutl {

// Indexes of the common table that these utilities print.
inline constexpr int kCmsgUnableToRemove = 23;
inline constexpr int kCmsgUnableToAccess = 25;
inline constexpr int kCmsgUnexpected = 35;
inline constexpr int kCmsgInvalidArgs = 38;
inline constexpr int kCmsgOperationFailed = 46;
inline constexpr int kCmsgOperationFailedOn = 47;
inline constexpr int kCmsgUnableToRename = 49;
inline constexpr int kCmsgUnableToChmod = 50;

// One of this folder's texts of the vob/utl table under the module's facility.
inline void say(imsg_kind_t kind, const char *facility, int row, ...) {
  va_list args;
  va_start(args, row);
  imsg_print_sharedv(kind, facility, _utl_vob_msg_table_adr(), vob::kUtlViewutlBase + row, args);
  va_end(args);
}

// A text of the common table.
inline void say_common(imsg_kind_t kind, const char *facility, int index, ...) {
  va_list args;
  va_start(args, index);
  imsg_print_sharedv(kind, facility, _tbs_cmsg_tbs_msg_table_adr(), index, args);
  va_end(args);
}

// Arguments an entry cannot go without: the internal error "Unexpected error.\n", 1072.
inline tbs_status_t missing_arguments(const char *facility, const char *file, int line) {
  tbs_log_int_error(facility, _tbs_cmsg_tbs_msg_table_adr(), kCmsgUnexpected, file, line, nullptr);
  return TBS_ST_EINVAL;
}

// "%s called\n" at level 3 under the facility.
inline void trace_called(const char *facility, const char *name) {
  if (imsg_trace_wanted(facility, 3))
    imsg_print_shared(IMSG_KIND_TRACE, facility, _vob_vob_msg_table_adr(), 2, name);
}

}  // namespace vob::viewutl

#endif
