// Private to lib/vob: the texts of the view-aware VOB services (the view of a pathname, the
// site's VOBs, change sets, the lock wait and the ACL switch), one block of the vob/utl
// message table joined after the view-aware checkout's block (utl_msgs.cpp); the code finds a
// text by its position in the block from kUtlVobsvcBase.
#ifndef VOB_SESSION_UTL_VOBSVC_MSG_ROWS_H
#define VOB_SESSION_UTL_VOBSVC_MSG_ROWS_H

#include "msg_rows.h"
#include "utl_viewutl_msg_rows.h"

namespace vob {

enum UtlVobsvcRow {
  VOBSVC_ROW_NO_VIEW_FOR_PNAME = 0,
  VOBSVC_ROW_NO_OBJECT_REGISTRY = 1,
  VOBSVC_ROW_CSET_VERSION_UNAVAILABLE = 2,
  VOBSVC_ROW_VOB_LOCKED_WAITING = 3,
  VOBSVC_ROW_LOCK_WAIT_EXPIRED = 4,
  VOBSVC_ROW_ACL_RECOVERY_MODE = 5,
  VOBSVC_ROW_NO_ACTIVITY_SELECTOR = 6,
};

inline constexpr MsgRow kUtlVobsvcRows[] = {
    {1701, "Unable to determine view for \"%s\": %s.\n"},
    {1702, "Unable to contact VOB object registry: %s\n"},
    {1703, "A version in the change set of activity \"%s\" is currently unavailable.\n"},
    {1704, "VOB \"%s\" is locked. Waiting %d seconds before rechecking.\n"},
    {1705, "VOB lock wait timeout value of %d minutes expired.\n"},
    {1706, "ACLs recovery mode is %s\n"},
    {1707, "Unable to get the object selector for the specified SFM activity object.\n"},
};

inline constexpr int kUtlVobsvcBase = kUtlViewutlBase + int(std::size(kUtlViewutlRows));

}  // namespace vob

#endif
