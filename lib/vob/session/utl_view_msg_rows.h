// Private to lib/vob: the texts of the view-side utilities and of name templates, one block of
// the vob/utl message table joined after the name checks (utl_msgs.cpp); the code finds a
// text by its position in the block from kUtlViewBase.
#ifndef VOB_SESSION_UTL_VIEW_MSG_ROWS_H
#define VOB_SESSION_UTL_VIEW_MSG_ROWS_H

#include "msg_rows.h"
#include "utl_name_msg_rows.h"

namespace vob {

enum UtlViewRow {
  UTL_VIEW_ROW_NO_USER_NAME = 0,
  UTL_VIEW_ROW_SNAPSHOT_NOT_UPDATED = 1,
  UTL_VIEW_ROW_SETWORK_FAILED = 2,
  UTL_VIEW_ROW_NO_REPLICA = 3,
  UTL_VIEW_ROW_NO_WORK_OBJS = 4,
  UTL_VIEW_ROW_NO_STREAM = 5,
  UTL_VIEW_ROW_BAD_WIDTH = 6,
  UTL_VIEW_ROW_UNRECOGNIZED = 7,
  UTL_VIEW_ROW_NO_LOGIN = 8,
  UTL_VIEW_ROW_NO_GROUP = 9,
  UTL_VIEW_ROW_BAD_MODIFIER = 10,
  UTL_VIEW_ROW_TOO_LARGE = 11,
};

inline constexpr MsgRow kUtlViewRows[] = {
    {1401, "Unable to get user name for id '%d'.\n"},
    {1402, "Snapshot view was not updated.  Feature not yet implemented.\n"},
    {1403, "Set activity operation failed in view.  More information might be available in "
           "view_log on host: %s.\n"},
    {1404, "Unable to access VOB, replica uuid \"%s\": %s\n"},
    {1405, "Could not determine work objects for user\n"},
    {1406, "Could not determine stream for view.\n"},
    {1407, "Invalid width specifier (\"%d\") for \"%%%s\".\n"},
    {1408, "Unrecognized specifier \"%%%s\".\n"},
    {1409, "Trouble fetching user name for \"%%%s\".\n"},
    {1410, "Trouble fetching group name for \"%%%s\".\n"},
    {1411, "Invalid modifier (\"%s\") for \"%%%s\".\n"},
    {1412, "Resulting string too large for \"%%%s:%s\".\n"},
};

inline constexpr int kUtlViewBase = kUtlNameBase + int(std::size(kUtlNameRows));

}  // namespace vob

#endif
