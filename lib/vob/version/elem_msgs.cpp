// The element modules' message table, by index, with the catalogue id of each text.
#include "vob/version/elem.h"

#include "msg_rows.h"

namespace {

// Holds the texts that element code prints, each row pairing a catalogue id with its format
// string. Callers name a message by its position, not its id, and the two drift apart because the
// ids have gaps: index 9 has id 10, but index 10 has id 12. The rows are checked while compiling,
// split into a column of texts and a column of ids, and published as one table through an
// accessor. The element write code, for instance, asks for index 36 and gets the text with id 41.
constexpr vob::MsgRow kElemMsgsRows[] = {
    /* 0 */ {1, "More than one branch of element is checked out to view \"%s:%s\"\n"},
    /* 1 */ {2, "No branch of element is checked out to view \"%s:%s\".\n"},
    /* 2 */ {3, "Branch \"%s\" already has sub-branch \"%s\".\n"},
    /* 3 */ {4, "Element already has a branch of type \"%s\" (\"%s\").\n"},
    /* 4 */ {5, "Invalid version id: \"%s\".\n"},
    /* 5 */ {6, "Ambiguous version id: \"%s\".\n"},
    /* 6 */ {7, "More than one version with label of type \"%s\".\n"},
    /* 7 */ {8, "Can't create branch from checked out version.\n"},
    /* 8 */ {9, "Ambiguous branch pathname: \"%s\".\n"},
    /* 9 */ {10, "Destroyed version \"%s\"."},
    /* 10 */ {12, "A branch of the element was checked out to a view with pathname\n\"%s:%s\" "
                  "[uuid %s],\nbut the view at that pathname has been replaced since then.\n"},
    /* 11 */ {13, "New element type is the same as the old.\n"},
    /* 12 */ {14, "Changing element type requires changing to a different version manager.\n"},
    /* 13 */ {15, "Element is %s, but type \"%s\" is for %s.\n"},
    /* 14 */ {16, "Reconstructing all versions with \"%s\" version manager.\n"},
    /* 15 */ {17, "Storing version \"%s\".\n"},
    /* 16 */ {18, "New pool is the same as old pool.\n"},
    /* 17 */ {19, "Changing element pool requires moving data for versions.\n"},
    /* 18 */ {20, "No type manager for type \"%s\".\n"},
    /* 19 */ {21, "Destroyed branch \"%s\"."},
    /* 20 */ {22, "Destroyed element \"%s\"."},
    /* 21 */ {23, "Can't delete element with checked out versions.\n"},
    /* 22 */ {24, "Can't delete main branch if not deleting element.\n"},
    /* 23 */ {25, "Can't delete branch with checked out versions.\n"},
    /* 24 */ {26, "Use uncheckout to delete a checked out version.\n"},
    /* 25 */ {28, "Can't delete version zero if not deleting its branch.\n"},
    /* 26 */ {29, "Can't create branch on lost+found directory element.\n"},
    /* 27 */ {30, "Can't delete predefined element.\n"},
    /* 28 */ {32, "VOB server can't change protections on container %s of element %s\n"},
    /* 29 */ {33, "Malformed branch pathname: \"%s\".\n"},
    /* 30 */ {34, "Changed %s from \"%s\" to \"%s\"."},
    /* 31 */ {35, "Changed element type from \"%s\" to \"%s\"."},
    /* 32 */ {36, "Moving derived objects under deleted directory element to lost+found "
                  "directory.\n"},
    /* 33 */ {37, "Can't associate derived pool \"%s\" with a non-directory element.\n"},
    /* 34 */ {39, "Can't delete an element while the current working directory is set to one of "
                  "its versions.\n"},
    /* 35 */ {40, "Adding group read rights so element owner will have read access to data "
                  "containers.\n"},
    /* 36 */ {41, "Inherited from parent directory."},
    /* 37 */ {42, "Can't delete the predecessor of a checked out version.\n"},
    /* 38 */ {43, "Data has already been removed from version \"%s\".\n"},
    /* 39 */ {44, "Did not find any version with data to remove.\n"},
    /* 40 */ {45, "Configuration record dbid mismatch on replay of mkbranch: %d, %d"},
    /* 41 */ {46, "Element was modified by another process during this operation.\n"},
    /* 42 */ {47, "Can't delete version zero of main branch.\n"},
    /* 43 */ {48, "VOB \"%s\" does not contain the predefined element type process_def_object\n"},
    /* 44 */ {50, "Process definition element inuse by activity type \"%s\".\n"},
    /* 45 */ {64, "Can't reassign element to a different component.\n"},
    /* 46 */ {65, "Can't remove root directory element of a component.\n"},
    /* 47 */ {67, "Unable to remove Change hyperlink for all versions\nof element \"%s\"\nin a "
                  "pass prior to removing versions.  Command will proceed\nand re-attempt to "
                  "remove remaining hyperlinks. If this command\nfails, some Change hyperlinks "
                  "have been removed without removing\nthe versions.  Please save the following "
                  "information, and run the command\n again.  If it continues to fail, contact "
                  "Vantor Customer Support.\n"},
    /* 48 */ {68, "Removed Change hyperlink on version dbid \"%d\" from activity \"%s\".\n"},
    /* 49 */ {69, "Removed Change hyperlink on version \"%s\" from activity \"%s\".\n"},
    /* 50 */ {72, "Element's type manager must support large files because at least one version "
                  "is larger than 2GB.\n"},
    /* 51 */ {73, "Unable to invalidate master cache.\n"},
    /* 52 */ {75, "Can't remove version with a label of type modmaster and mastered by a remote "
                  "replica.\n"},
    /* 53 */ {76, "Warning: Defaulting protection to rolemap of parent directory in importing "
                  "replica \"%s\".\n"},
    /* 54 */ {77, "When changing to an element type that uses the whole_copy type manager, the "
                  "element's existing cleartext containers remain in the VOB storage pool until "
                  "scrubbed.  Ask your Quillon administrator to scrub old cleartext "
                  "containers.\n"},
};
// Derived from the array, so the column arrays and the table's count follow the rows by
// themselves.
constexpr size_t kElemMsgsCount = sizeof kElemMsgsRows / sizeof kElemMsgsRows[0];
// Adding or removing a row stops the build here until the number is changed on purpose. Other code
// holds indexes as plain constants, so a row put in the middle would shift the texts after it; a
// new row belongs at the end, as index 55 with an id above 77.
static_assert(kElemMsgsCount == 55);
// Ids must rise from row to row. Gaps pass, as from 26 to 28 between indexes 24 and 25.
static_assert(vob::ids_ascending(kElemMsgsRows));
// Turns the rows into two parallel arrays at compile time, so a text and its id share one index.
// The object must keep static storage, since the table below holds raw pointers into it.
constexpr vob::MsgColumns<kElemMsgsCount> kElemMsgsColumns(kElemMsgsRows);

// Carries pointers and a count, not copies. The conversions in a text bind its callers: index 18
// takes one string, index 48 an integer and then a string, so changing a text means checking the
// arguments passed with it.
const imsg_msg_table_t kElemMsgsTable = {"vob_lib",
                                         "vob/elem",
                                         22,
                                         kElemMsgsCount,
                                         kElemMsgsColumns.texts.data(),
                                         kElemMsgsColumns.ids.data()};

}  // namespace

// The table has internal linkage, so this accessor with C linkage is the way in for other modules.
// It returns the address of the constant table, which is never NULL and must not be freed.
extern "C" const imsg_msg_table_t *_elem_vob_msg_table_adr(void) { return &kElemMsgsTable; }
