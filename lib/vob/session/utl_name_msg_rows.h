// Private to lib/vob: the texts of the name checks and the eclipse check, one block of the
// vob/utl message table joined after the manager names (utl_msgs.cpp); the code finds a text
// by its position in the block from kUtlNameBase.
#ifndef VOB_SESSION_UTL_NAME_MSG_ROWS_H
#define VOB_SESSION_UTL_NAME_MSG_ROWS_H

#include "msg_rows.h"
#include "utl_mgr_msg_rows.h"

namespace vob {

// Holds the message texts of the name and eclipse checks and the numbers by which the code finds
// them. An enumerator is the position of its text in kUtlNameRows, and adding kUtlNameBase gives
// the index in the joined table. The two lists must therefore change together and in the same
// order.
enum UtlNameRow {
  UTL_NAME_ROW_EMPTY = 0,
  UTL_NAME_ROW_TOO_LONG = 1,
  UTL_NAME_ROW_INVALID = 2,
  UTL_NAME_ROW_INTEGER = 3,
  UTL_NAME_ROW_BAD_SEP = 4,
  UTL_NAME_ROW_GENERATED = 5,
  UTL_NAME_ROW_EXISTS = 6,
  UTL_NAME_ROW_BRTYPE_AS_LBTYPE = 7,
  UTL_NAME_ROW_LBTYPE_AS_BRTYPE = 8,
  UTL_NAME_ROW_IN_TRANS = 9,
  UTL_NAME_ROW_WOULD_ECLIPSE = 10,
  UTL_NAME_ROW_ECLIPSES = 11,
  UTL_NAME_ROW_GLOBAL_DEF = 12,
  UTL_NAME_ROW_WOULD_CONFLICT = 13,
  UTL_NAME_ROW_CONFLICTS = 14,
  UTL_NAME_ROW_WITH_GLOBAL_DEF = 15,
  UTL_NAME_ROW_WOULD_BE_ECLIPSED = 16,
  UTL_NAME_ROW_IS_ECLIPSED = 17,
  UTL_NAME_ROW_ECLIPSING_DEF = 18,
};

// Row n carries number 1301 + n, so UTL_NAME_ROW_INTEGER, 3, is 1304. Rows 10, 11, 13 and 14 end
// without a line break because row 12 or 15 is printed right after them.
inline constexpr MsgRow kUtlNameRows[] = {
    {1301, "Name must be specified.\n"},
    {1302, "Name too long (maximum %d): \"%s\".\n"},
    {1303, "Invalid name: \"%s\".\n"},
    {1304, "Name cannot be an integer: \"%s\".\n"},
    {1305, "An illegal name conflict seperator \"%s\" was specified.  The default \"_\" "
           "character will be used instead.\n"},
    {1306, "To avoid name conflict, generated name \"%s\" for %s object.\n"},
    {1307, "Name \"%s\" already exists.\n"},
    {1308, "Cannot define branch type with the same name as a label type: \"%s\".\n"},
    {1309, "Cannot define label type with the same name as a branch type: \"%s\".\n"},
    {1310, "Can't perform eclipse checking while transaction in progress.\n"},
    {1311, "Definition of %s \"%s\" in %s would eclipse "},
    {1312, "Definition of %s \"%s\" in %s eclipses "},
    {1313, "global definition of %s \"%s\" in %s.\n"},
    {1314, "Definition of %s \"%s\" in %s would conflict "},
    {1315, "Definition of %s \"%s\" in %s conflicts "},
    {1316, "with global definition of %s \"%s\" in %s.\n"},
    {1317, "Definition of %s \"%s\" in %s would be eclipsed by definition(s):\n"},
    {1318, "Definition of %s \"%s\" in %s is eclipsed by definition(s):\n"},
    {1319, "\t%s \"%s\" in %s\n"},
};

// Worked out from the size of the block before it, so rows added there shift this block without an
// edit here. If that block began at 100 with 12 rows, UTL_NAME_ROW_EXISTS would be at 118.
inline constexpr int kUtlNameBase = kUtlMgrBase + int(std::size(kUtlMgrRows));

}  // namespace vob

#endif
