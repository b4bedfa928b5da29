// Private to lib/vob: the texts of the object-layer utilities, one block of the vob/utl message
// table, joined after the smaller enumerations (utl_msgs.cpp); the utilities find a text by its
// position in the block from kUtlObjBase.
#ifndef VOB_SESSION_UTL_OBJ_MSG_ROWS_H
#define VOB_SESSION_UTL_OBJ_MSG_ROWS_H

#include "msg_rows.h"
#include "oplog_msg_rows.h"
#include "utl_enum_rows.h"
#include "utl_msg_rows.h"

namespace vob {

enum UtlObjRow {
  UTL_OBJ_ROW_NO_REGION = 0,
  UTL_OBJ_ROW_NO_VIEW_UUID = 1,
  UTL_OBJ_ROW_NO_NETWORK_REGION = 2,
  UTL_OBJ_ROW_NO_TAG_IN_REGION = 3,
  UTL_OBJ_ROW_EPOCH_ROW = 4,
  UTL_OBJ_ROW_RGY_DELETE = 5,
  UTL_OBJ_ROW_RGY_UPDATE = 6,
};

inline constexpr MsgRow kUtlObjRows[] = {
    {1101, "Unable to determine registry region - %s\n"},
    {1102, "Unable to determine view uuid for view tag \"%s\"\n"},
    {1103, "Attempt to get host's network region failed: %s.\n"},
    {1104, "<no-tag-in-region>"},
    {1105, " oid:%s=%-11lu (%s)\n"},
    {1106, "Could not delete vob_object registry entry: %s.\n"},
    {1107, "Could not update vob object registry entry, attributes may be missing.\n"},
};

inline constexpr int kUtlObjBase = kUtlEnumEnd;

}  // namespace vob

#endif
