// Private to lib/vob: the texts of the view-aware checkout, uncheckout and checkin, of the
// placement of checked-out data and of the stream guard, one block of the vob/utl message table
// joined after the view-side block (utl_msgs.cpp); the code finds a text by its position in the
// block from kUtlViewutlBase.  Later blocks of the same folder append behind it.
#ifndef VOB_SESSION_UTL_VIEWUTL_MSG_ROWS_H
#define VOB_SESSION_UTL_VIEWUTL_MSG_ROWS_H

#include "msg_rows.h"
#include "utl_view_msg_rows.h"

namespace vob {

// Supplies the texts for checking versions out and in through a view, as a list of row positions
// and a table that must agree with it entry for entry. A row position added to kUtlViewutlBase
// gives the index of the text in the joined table, so the position, not the number stored in the
// row, picks the text. Positions run from 0 to 83 and the stored numbers from 1501 to 1584. A row
// put in the middle would shift the texts behind it, so both lists grow at their ends. The texts
// are printf-style formats, and the arguments have to fit the chosen row.
enum UtlViewutlRow {
  VIEWUTL_ROW_BRANCH_TO_CHECKOUT_MUST_BE = 0,
  // Takes the element first and the view second; both are strings, so a swapped pair would still
  // print, with the wrong meaning.
  VIEWUTL_ROW_ELEMENT_IS_ALREADY_CHECKED_OUT = 1,
  // The lookup traces at 2, 8, 12 and 39 share one argument list: the version as a string, then
  // the rule as an int, then the state as an unsigned int shown in hex. A version number in the
  // first place would be read as a pointer.
  VIEWUTL_ROW_TRACE_VIEW_LOOKUP = 2,
  VIEWUTL_ROW_UNABLE_TO_UPDATE_VIEW = 3,
  VIEWUTL_ROW_CHECKOUT_SRFM_IS_NOT_ALLOWED = 4,
  VIEWUTL_ROW_CHECKOUTS_ARE_NOT_PERMITTED_IN = 5,
  // Start time, user and process are all strings, so a numeric process id has to be turned into
  // text first. Row 62 takes the same three in the same order.
  VIEWUTL_ROW_THE_CURRENT_UPDATE_WAS_STARTED = 6,
  VIEWUTL_ROW_CANNOT_CHECKOUT_USING_VERSION_EXTENDED = 7,
  VIEWUTL_ROW_CHECKOUT_WS_LOOKUP_EXT_FROZEN = 8,
  // Here the version is an int, unlike in the lookup traces; rows 13 and 14 take it the same way.
  VIEWUTL_ROW_CHECKOUT_AUTO_LOADED_ELEMENT_VERSION = 9,
  VIEWUTL_ROW_UNABLE_TO_ADD_LOAD_RULE = 10,
  VIEWUTL_ROW_CHECKOUTS_OF_NON_LOADED_ELEMENTS = 11,
  VIEWUTL_ROW_CHECKOUT_WS_LOOKUP_EXT_UNFROZEN = 12,
  VIEWUTL_ROW_CHECKOUT_UPDATED_TO_EQUIVALENT_VERSION = 13,
  VIEWUTL_ROW_CHECKOUT_SPECIAL_SELECTION_UPDATED_TO = 14,
  VIEWUTL_ROW_CHECKOUT_SPECIAL_SELECTION_RULE_STATE = 15,
  // Rows 16 to 19 refuse a directory for four separate reasons and take no arguments. The texts of
  // 16 and 19 hold a line break of their own in the middle of the sentence.
  VIEWUTL_ROW_CANNOT_CHECKOUT_A_DIRECTORY_WHEN = 16,
  VIEWUTL_ROW_CANNOT_CHECKOUT_DIRECTORIES_THAT_ARE = 17,
  VIEWUTL_ROW_CANNOT_CHECKOUT_A_DIRECTORY_ON = 18,
  VIEWUTL_ROW_VERSION_OF_DIRECTORY_SELECTED_FOR = 19,
  // Rows 20 to 22 and row 25 open with the same words and take the element, but name different
  // causes: an update running, one aborted or ended with errors, rule information unavailable, and
  // a changed selection under a hijacked file. The choice matters to the user, since 21 demands an
  // update while 25 points to the view update tool.
  VIEWUTL_ROW_DISABLED_UPDATE_RUNNING = 20,
  VIEWUTL_ROW_DISABLED_UPDATE_ABORTED = 21,
  VIEWUTL_ROW_DISABLED_RULE_UNAVAILABLE = 22,
  VIEWUTL_ROW_CONFIG_SPEC_INDICATES_THAT_CHECKOUTS = 23,
  VIEWUTL_ROW_CHECKOUT_DISALLOWED_FOR_ELEMENT_THE = 24,
  VIEWUTL_ROW_DISABLED_HIJACK_CHANGED = 25,
  VIEWUTL_ROW_CHECKOUT_AUTO_MKBRANCH_OF_AT = 26,
  // Two ints, the version at hand first and the latest second: 3 and 5 print "version 3 is not
  // LATEST (5)".
  VIEWUTL_ROW_CHECKOUT_VERSION_IS_NOT_LATEST = 27,
  VIEWUTL_ROW_CHECKOUT_BRANCH_MASTERED_BY_REPLICA = 28,
  // Takes no arguments, although rows 28 and 30 on either side of it take a branch and its holder.
  VIEWUTL_ROW_MASTERSHIP_IS_IN_TRANSIT_TO = 29,
  VIEWUTL_ROW_CHECKOUT_BRANCH_RESERVED_BY_VIEW = 30,
  VIEWUTL_ROW_CHECKOUT_NO_CHECKOUT_ACTION_SELECTED = 31,
  VIEWUTL_ROW_INVALID_CHECKOUT_VERSION_SELECTED = 32,
  VIEWUTL_ROW_SELECTED_VERSION_CANNOT_BE_CHECKED = 33,
  // The branch name comes first, then the source version as %lu. That argument must really be an
  // unsigned long, because a variadic call does not widen an int to it; row 41 has the same need.
  VIEWUTL_ROW_CHECKOUT_CREATING_BRANCH_MKBRANCH_FROM = 34,
  VIEWUTL_ROW_UNABLE_TO_CREATE_BRANCH_REQUESTED = 35,
  // Starts with two blanks, so that it reads as a detail under the line printed before it.
  VIEWUTL_ROW_NEW_BRANCH = 36,
  VIEWUTL_ROW_CREATED_BRANCH_FROM_VERSION = 37,
  // Four strings in two pairs: the branch with its replica, then the branch type with its replica.
  // The second pair goes on a line of its own, indented by the width of "Note: ".
  VIEWUTL_ROW_NOTE_BRANCH_EXPLICITLY_MASTERED_BY = 38,
  VIEWUTL_ROW_TRACE_VIEW_LOOKUP_AGAIN = 39,
  VIEWUTL_ROW_NON_SFM_CHECKOUT_OF_ANY = 40,
  VIEWUTL_ROW_CHECKOUT_CHECKING_OUT_BRANCH = 41,
  // The version checked out comes first and the one the view selected before comes second;
  // swapping them reverses what the message says.
  VIEWUTL_ROW_VERSION_CHECKED_OUT_IS_DIFFERENT = 42,
  // Row 65 already carries this advice as its second line, so printing this row after it would
  // tell the user twice.
  VIEWUTL_ROW_CORRECT_THE_CONDITION_THEN_UNCHECKOUT = 43,
  VIEWUTL_ROW_CHECKED_OUT_VERSION_IS_NOT = 44,
  VIEWUTL_ROW_PRIVATE_SAVED = 45,
  // Rows 46, 49, 50, 54 and 55 begin with "VOB updated, but", so they fit only once the VOB side
  // of the operation has taken effect. All but 54 take the name first and the reason second; 54
  // takes nothing.
  VIEWUTL_ROW_SNAPSHOT_UNCHECKOUT_FAILED = 46,
  VIEWUTL_ROW_THE_SNAPSHOT_VIEW_WAS_NOT = 47,
  VIEWUTL_ROW_A_SEPARATE_UPDATE_MAY_NEED = 48,
  VIEWUTL_ROW_VIEW_UNCHECKOUT_FAILED = 49,
  VIEWUTL_ROW_VIEW_CHECKIN_FAILED = 50,
  VIEWUTL_ROW_CAN_T_CHECKIN_A_NAMESPACE = 51,
  VIEWUTL_ROW_COMPONENT_OF_ELEMENT_HAS_INVALID = 52,
  // The name of the data being checked in comes first, the version it already is comes second.
  VIEWUTL_ROW_DATA_CHECKED_IN_IS_ALREADY = 53,
  VIEWUTL_ROW_CSET_UPDATE_FAILED = 54,
  VIEWUTL_ROW_SNAPSHOT_CHECKIN_FAILED = 55,
  // Rows 56 to 58 can be read in sequence: the data differ, a possible cause for it in an MSDOS
  // text mode view, and the coming restoration. Row 59 is the failure of that restoration and
  // takes the reason as its one string.
  VIEWUTL_ROW_THE_CHECKED_IN_VERSION_DATA = 56,
  VIEWUTL_ROW_WERE_THE_CARRIAGE_RETURNS_MANUALLY = 57,
  VIEWUTL_ROW_THE_VERSION_IN_THE_SNAPSHOT = 58,
  VIEWUTL_ROW_UNABLE_TO_RESTORE_THE_VERSION = 59,
  VIEWUTL_ROW_ELEMENT_IS_NO_LONGER_BEING = 60,
  VIEWUTL_ROW_VERSION_CHECKED_IN_IS_NOT = 61,
  VIEWUTL_ROW_AN_UPDATE_OF_THE_SNAPSHOT = 62,
  VIEWUTL_ROW_ANOTHER_UPDATE_MAY_BE_REQUIRED = 63,
  VIEWUTL_ROW_CLEARTEXT_NOT_IN_VOB = 64,
  // Row 65 reports that the data could not be copied into the view; row 66 reports that a copy
  // left there could not be removed and may be incomplete. Both take the path, then the reason.
  VIEWUTL_ROW_COPY_FAILED = 65,
  VIEWUTL_ROW_PARTIAL_NOT_REMOVED = 66,
  VIEWUTL_ROW_COPIED_TO_CHECKEDOUT = 67,
  // Rows 68 and 69 are the two outcomes of merging a hijacked file: success names the merged file,
  // failure takes no argument. Rows 70 and 71 each name the file in which one contributor was
  // saved.
  VIEWUTL_ROW_THE_HIJACKED_FILE_AND_THE = 68,
  VIEWUTL_ROW_THE_MERGE_OF_THE_HIJACKED = 69,
  VIEWUTL_ROW_THE_HIJACKED_CONTRIBUTOR_HAS_BEEN = 70,
  VIEWUTL_ROW_THE_CHECKOUT_CONTRIBUTOR_HAS_BEEN = 71,
  // Rows 72 and 73 take the same arguments in the same order, the predecessor that supplied the
  // data and then the empty version checked out. A caller can thus pick the row by how the data
  // arrived and leave the arguments alone.
  VIEWUTL_ROW_COPIED_PREDECESSOR = 72,
  VIEWUTL_ROW_WINKED_PREDECESSOR = 73,
  VIEWUTL_ROW_GUARD_NO_ACTIVITY = 74,
  VIEWUTL_ROW_GUARD_OTHER_STREAM = 75,
  VIEWUTL_ROW_CSET_UNAVAILABLE = 76,
  // Rows 77 to 83 are labels rather than messages: they have no line end and take no arguments, so
  // they can be set into a longer line. A line end added to one of them would break that line in
  // two.
  VIEWUTL_ROW_SPECIFIED_VERSION = 77,
  VIEWUTL_ROW_LATEST_VERSION_ON_SPECIFIED_BRANCH = 78,
  VIEWUTL_ROW_LOADED_VERSION = 79,
  VIEWUTL_ROW_SELECTED_VERSION = 80,
  VIEWUTL_ROW_VERSION_AFTER_UPDATE = 81,
  VIEWUTL_ROW_AUTO_BRANCH_VERSION = 82,
  VIEWUTL_ROW_LATEST_VERSION = 83,
};

// A text split over several literals is joined with nothing in between, so the blank between two
// words has to sit inside one of the pieces.
inline constexpr MsgRow kUtlViewutlRows[] = {
    {1501, "Branch to checkout must be identified.\n"},
    {1502, "Element \"%s\" is already checked out to view \"%s\".\n"},
    {1503, "checkout - checkout: view_lookup_ext selected version %s (rule=%d, state=0x%x)\n"},
    {1504, "Unable to update view \"%s\": %s.\n"},
    {1505, "Checkout -srfm is not allowed in a snapshot view.\n"},
    {1506, "Checkouts are not permitted in a snapshot view while an update is in progress.\n"},
    {1507, "The current update was started at %s by %s (process %s).\n"},
    {1508, "Cannot checkout using version-extended directory names.\n"},
    {1509, "checkout: ws_lookup_ext(frozen) selected version %s (rule=%d, state=0x%x)\n"},
    {1510, "checkout: auto loaded element; version %d\n"},
    {1511, "Unable to add load rule for element \"%s\".\n"},
    {1512, "Checkouts of non-loaded elements are not permitted in snapshot views.\n"},
    {1513, "checkout: ws_lookup_ext(unfrozen) selected version %s (rule=%d, state=0x%x)\n"},
    {1514, "checkout: updated to equivalent version %d\n"},
    {1515, "checkout: special selection - updated to equivalent bvz version %d\n"},
    {1516, "checkout: special selection (rule=%d, state=0x%x)\n"},
    {1517, "Cannot checkout a directory when directory doesn't exist\nin the snapshot view.\n"},
    {1518, "Cannot checkout directories that are not visible in the snapshot view.\n"},
    {1519, "Cannot checkout a directory on top of a view-private directory.\n"},
    {1520,
     "Version of directory selected for checkout does not match\nthe version in the "
     "snapshot view.\n"},
    {1521,
     "Checkout is currently disabled for element \"%s\". \n  An update appears to be "
     "in progress.\n"},
    {1522,
     "Checkout is currently disabled for element \"%s\". \nAn update appears to have "
     "been aborted or errors were \nencountered during an update.  An update must be "
     "performed \non the element to enable a checkout.\n"},
    {1523,
     "Checkout is currently disabled for element \"%s\". \nIts config spec rule "
     "information is currently unavailable \ndue to either an aborted update or an "
     "update in progress.\n"},
    {1524, "Config spec indicates that checkouts are not allowed for element \"%s\".\n"},
    {1525,
     "Checkout disallowed for element \"%s\": the component containing the element or "
     "the current stream is read-only in this project, or the stream lacks foundation "
     "baselines.\n"},
    {1526,
     "Checkout is currently disabled for element \"%s\". \nThe selected version for a "
     "hijacked element has changed. \nThe view update tool can be used to find "
     "hijacked files \nand convert them to checkouts.\n"},
    {1527, "checkout: auto-mkbranch of \"%s\" at version %d will fail\n"},
    {1528, "checkout: version %d is not LATEST (%d)\n"},
    {1529, "checkout: branch \"%s\" mastered by replica \"%s\"\n"},
    {1530,
     "Mastership is in transit to this replica. You may use -srfm option to do a "
     "pending reserved checkout. You may also use the -unreserved -nmaster option to "
     "do an unreserved, nonmastered checkout, but that may require merging before you "
     "can checkin.\n"},
    {1531, "checkout: branch \"%s\" reserved by view \"%s\"\n"},
    {1532, "checkout: no checkout action selected; aborting\n"},
    {1533, "invalid checkout version selected: %d\n"},
    {1534, "selected version cannot be checked out\n"},
    {1535, "checkout: creating branch (-mkbranch \"%s\") from_ver=%lu\n"},
    {1536, "Unable to create branch requested by -mkbranch option in config spec.\n"},
    {1537, "  new_branch=%d\n"},
    {1538, "Created branch \"%s\" from \"%s\" version \"%s\".\n"},
    {1539,
     "Note: Branch \"%s\" explicitly mastered by replica \"%s\".\n      Branch type "
     "\"%s\" mastered by replica \"%s\".\n"},
    {1540, "checkout: view_lookup_ext selected version %s (rule=%d, state=0x%x)\n"},
    {1541,
     "Non-SFM checkout of \"%s\".  Any modifications will not participate in any SFM "
     "change management operations.\n"},
    {1542, "checkout: checking out branch %lu\n"},
    {1543,
     "Version checked out (\"%s\") is different from version selected by view before "
     "checkout (\"%s\").\n"},
    {1544, "Correct the condition, then uncheckout and re-checkout the element.\n"},
    {1545, "Checked-out version is not selected by view.\n"},
    {1546, "Private version of \"%s\" saved in \"%s\".\n"},
    {1547,
     "VOB updated, but failure updating snapshot view to reflect uncheckout of \"%s\": "
     "%s.\n"},
    {1548,
     "The snapshot view was not updated to reflect the uncheckout of directory \"%s\".\n"},
    {1549,
     "A separate update may need to be performed in order to reflect the results of "
     "the operation in the snapshot view.\n"},
    {1550, "VOB updated, but view update of uncheckout of \"%s\" failed: %s.\n"},
    {1551, "VOB updated, but view update of checkin of \"%s\" failed: %s.\n"},
    {1552, "Can't checkin a namespace directory from another source (\"%s\").\n"},
    {1553, "Component of element \"%s\" has invalid component root directory.\n"},
    {1554, "Data checked in (\"%s\") is already a version (\"%s\").\n"},
    {1555, "VOB updated, but failure updating activity change set in PVOB.\n"},
    {1556,
     "VOB updated, but failure updating snapshot view to reflect checkin of \"%s\": %s.\n"},
    {1557,
     "The checked in version data for \"%s\" differs from that of the version in the "
     "snapshot view.\n"},
    {1558,
     "Were the carriage returns manually removed from the version in the MSDOS text "
     "mode view before checkin?\n"},
    {1559, "The version in the snapshot view will be restored from the checked in data.\n"},
    {1560, "Unable to restore the version from the checked-in data: %s\n"},
    {1561,
     "Element \"%s\" is no longer being loaded and will not be updated as part of this "
     "operation.\n"},
    {1562, "Version checked in is not selected by view.\n"},
    {1563,
     "An update of the snapshot view is currently in progress (since %s by %s (process "
     "%s)).\n"},
    {1564,
     "Another update may be required in order to correctly synchronize the snapshot "
     "view for element \"%s\".\n"},
    {1565, "INTERNAL ERROR: Cleartext is not in VOB.\n"},
    {1566,
     "Checked out version, but could not copy data to \"%s\" in view: %s.\nCorrect the "
     "condition, then uncheckout and re-checkout the element.\n"},
    {1567,
     "Could not remove checked-out copy of \"%s\" in view: %s.\nDo not use this file "
     "because it may be incomplete.\n"},
    {1568, "Copied checked-out version data to \"%s\".\n"},
    {1569, "The hijacked file and the checkedout version have been merged into\n  \"%s\"\n"},
    {1570, "The merge of the hijacked file has not succeeded.\n"},
    {1571, "The hijacked contributor has been saved as \"%s\"\n"},
    {1572, "The checkout contributor has been saved as \"%s\"\n"},
    {1573,
     "Copied data from nearest predecessor version with data (\"%s\") because version "
     "checked out (\"%s\") has no data.\n"},
    {1574,
     "Winked in nearest predecessor version with data (\"%s\") because version checked "
     "out (\"%s\") has no data.\n"},
    {1575, "To operate on SFM branch, must be set to an activity and a SFM view.\n"},
    {1576, "Branch not consistent with stream attached to current view.\n"},
    {1577, "This version is in an activity change set which is currently unavailable.\n"},
    {1578, "Specified version"},
    {1579, "Latest version on specified branch"},
    {1580, "Loaded version"},
    {1581, "Selected version"},
    {1582, "Version after update"},
    {1583, "Auto-branch version"},
    {1584, "Latest version"},
};

// The view block holds 12 rows, so this base is kUtlViewBase + 12, and row 76 here lies at
// kUtlViewBase + 88. The base of the VOB services block adds the 84 rows above in the same way. A
// row added to a table moves the later bases by itself, provided the tables are joined in this
// same order.
inline constexpr int kUtlViewutlBase = kUtlViewBase + int(std::size(kUtlViewRows));

}  // namespace vob

#endif
