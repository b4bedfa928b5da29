// Private to lib/vob: the texts of the manager names and ids, one block of the vob/utl message
// table, joined after the object-layer utilities (utl_msgs.cpp); the manager code finds a text
// by its position in the block from kUtlMgrBase.
#ifndef VOB_SESSION_UTL_MGR_MSG_ROWS_H
#define VOB_SESSION_UTL_MGR_MSG_ROWS_H

#include "msg_rows.h"
#include "utl_obj_msg_rows.h"

namespace vob {

enum UtlMgrRow {
  UTL_MGR_ROW_MALFORMED = 0,
  UTL_MGR_ROW_NO_MATCH = 1,
  UTL_MGR_ROW_UNMAPPED = 2,
  UTL_MGR_ROW_CONFLICT = 3,
  UTL_MGR_ROW_PICK_NEW = 4,
  UTL_MGR_ROW_KNOWN_AS = 5,
  UTL_MGR_ROW_WILL_FAIL = 6,
};

inline constexpr MsgRow kUtlMgrRows[] = {
    {1201, "Malformed manager id string '%s'.\n"},
    {1202, "No match found for manager id '%s'.\n"},
    {1203, "Unable to map manager id to manager name.\n"},
    {1204, "The new type manager name '%s''s manager id ('%s') conflicts with the existing "
           "manager '%s'.\n"},
    {1205, "Pick a new name for this new manager and try again.\n"},
    {1206, "The new type manager is now known as '%s'.\n"},
    {1207, "Subsequent type manager operations for this manager WILL fail until you install a "
           "type manager with this name.\n"},
};

inline constexpr int kUtlMgrBase = kUtlObjBase + int(std::size(kUtlObjRows));

}  // namespace vob

#endif
