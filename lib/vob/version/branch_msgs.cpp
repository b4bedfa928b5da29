// The branch module's message table, by index, with the catalogue id of each text (the index
// plus one).  The branch reads, the branch writes, checkout and checkin print from it.
#include "vob/version/branch_msgs.h"

#include "msg_rows.h"

namespace {

// Holds the fixed texts behind the branch operations' messages and event comments, and hands them
// out as one constant table. The rows are the single place to edit: the build checks their number
// and the order of their ids, then splits them into a column of texts and a column of ids. The
// table points into those columns and is reached through the accessor at the end. Callers choose a
// text by its position, so a row's place matters as much as its words.
constexpr vob::MsgRow kBranchMsgsRows[] = {
    /* 0 */ {1, "Element was modified by another process during checkin.\n"},
    /* 1 */ {2, "The most recent version on branch \"%s\" is not the predecessor of this version.\n"},
    /* 2 */ {3, "The predecessor of this version has been deleted (branch \"%s\", version %lu).\n"},
    /* 3 */ {4, "No configuration record to checkin.\n"},
    /* 4 */ {5, ""},  // printed by no operation of this system
    /* 5 */ {6, "Can't assign a version number less than %u.\n"},
    /* 6 */ {7, "Merge already exists from \"%s\" to \"%s\".\n"},
    /* 7 */ {8, "New branch type is the same as the old.\n"},
    /* 8 */ {9, "Can't checkout lost+found directory element.\n"},
    /* 9 */ {10, "Can't checkin this type of data to %s.\n"},
    /* 10 */ {11, "Changed branch type from \"%s\" to \"%s\"."},
    /* 11 */ {12, "Configuration record dbid mismatch on replay of mkbranch: %d, %d"},
    /* 12 */ {13, "Branch \"%s\" of element is not checked out to view \"%s\".\n"},
    /* 13 */ {14, "Branch \"%s\" of element is checked out reserved by view %s (\"%s:%s\").\n"},
    /* 14 */ {15, "Branch \"%s\" of element is already checked out unreserved by view %s "
                  "(\"%s:%s\").\n"},
    /* 15 */ {16, "A version from branch \"%s\" is already checked out to view %s (\"%s:%s\").\n"},
    /* 16 */ {17, "No version data from replica %s."},
    /* 17 */ {18, "VOB \"%s\" does not contain the predefined element type process_def_object\n"},
    /* 18 */ {19, "Must use in-place checkin for elements of type process_def_object\n"},
    /* 19 */ {20, "Data being checked in does not match loaded process definition for \"%s\"\n"},
    /* 20 */ {21, "Must store file system data when checking in element of type "
                  "process_def_object\n"},
    /* 21 */ {22, "Missing configuration record for oplog id: %lu.\n"},
    /* 22 */ {23, "Unable to remove Change hyperlink.\n"},
    /* 23 */ {24, "Refetch uncheckout oplog entry differs by branch_dbid %ld or view_uuid\n"},
    /* 24 */ {25, "Checkin version had the wrong length (expected: %s, found: %s). For more "
                  "information about this version, its creator, and its containers, run "
                  "\"qltool dump oid:%s\"\n"},
    /* 25 */ {26, ""},  // printed by no operation of this system
    /* 26 */ {27, "File \"%s\" may have been modified during checkin process.\n"},
    /* 27 */ {28, "Failed to clear pending_reserved_checkout flag from branch \"%s\".\n"},
    /* 28 */ {29, "Unable to clear pending_reserved_checkout flag.\n"},
    /* 29 */ {30, "Unable to set pending_reserved_checkout flag.\n"},
};
// The count comes from the array itself, so the table's size follows the rows.
constexpr size_t kBranchMsgsCount = sizeof kBranchMsgsRows / sizeof kBranchMsgsRows[0];
// Stops the build when a row is added or dropped. Callers hold plain positions, for example 8 for
// the lost+found text, so a row inserted earlier would shift the texts they print.
static_assert(kBranchMsgsCount == 30);
static_assert(vob::ids_ascending(kBranchMsgsRows));
// The columns need static storage, because the table keeps raw pointers into them.
constexpr vob::MsgColumns<kBranchMsgsCount> kBranchMsgsColumns(kBranchMsgsRows);

// Texts and ids run in parallel: position 13 in one column belongs to position 13 in the other.
const imsg_msg_table_t kBranchMsgsTable = {"vob_lib",
                                           "vob/branch",
                                           20,
                                           kBranchMsgsCount,
                                           kBranchMsgsColumns.texts.data(),
                                           kBranchMsgsColumns.ids.data()};

}  // namespace

// Returns the address of the one shared constant table; the caller must not free it.
extern "C" const imsg_msg_table_t *_branch_vob_msg_table_adr(void) { return &kBranchMsgsTable; }
