// The directory module's message table, by index, with the catalogue id of each text.  The
// directory reads and writes print from it.
#include "msg_rows.h"
#include "vob/version/nsdir.h"

namespace {

// Holds the texts of the directory module and publishes them as one imsg table. Code selects a
// text by its row index, while the catalogue id travels beside it, and the two are not
// interchangeable: index 16 has id 17, but index 17 has id 19 and index 24 has id 31. The rows are
// split at compile time into a column of texts and a column of ids, which the table points to.
constexpr vob::MsgRow kNsdirMsgsRows[] = {
    /* 0 */ {1, "Entry named \"%s\" already exists.\n"},
    /* 1 */ {2, "Entry named \"%s\" does not exist.\n"},
    /* 2 */ {3, "Can't modify directory because it is not checked out.\n"},
    /* 3 */ {4, "Invalid name: \"%s\".\n"},
    /* 4 */ {5, "Using name that ends with extended naming characters is not recommended: "
                 "\"%s\".\n"},
    /* 5 */ {6, "Object \"%s\" no longer referenced.\n"},
    /* 6 */ {7, "Moving object to vob lost+found directory as \"%s\".\n"},
    /* 7 */ {8, "Added %s \"%s\"."},
    /* 8 */ {9, "Uncataloged %s \"%s\"."},
    /* 9 */ {10, "Directory \"%s\" already exists.\n"},
    /* 10 */ {11, "Cataloging \"%s\" in \"%s\".\n"},
    /* 11 */ {12, "Removed lost symbolic link \"%s\".\n"},
    /* 12 */ {13, "Predefined directory element for root of versioned object base."},
    /* 13 */ {14, "Predefined directory element used to hold elements with no parent directory."},
    /* 14 */ {15, "Can't remove lost+found from initial version of VOB's root directory.\n"},
    /* 15 */ {16, "Directory changed during operation, aborting.\n"},
    /* 16 */ {17, "Invalid Windows name \"%s\" -- ends in a dot, please remove or specify an "
                  "extension.\n"},
    /* 17 */ {19, "Cannot modify a checked-in directory version in a replicated VOB.\n"},
    /* 18 */ {20, "Can't get component root directory for object \"%s\".\n"},
    /* 19 */ {21, "Can't get component root directory of target directory.\n"},
    /* 20 */ {22, "Can't set component root directory for object \"%s\".\n"},
    /* 21 */ {23, "Can't link an object into a directory with a different component root "
                  "directory.\n"},
    /* 22 */ {24, "Can't remove a component root directory element from initial version of "
                  "VOB's root directory.\n"},
    /* 23 */ {25, "An evil twin of \"%s\" was detected in version \"%s\" of the directory.\n"},
    /* 24 */ {31, "Replayed an oplog which created an evil twin of name \"%s\" in version \"%s\" "
                  "of directory element with oid:%s (previous element in version \"%s\").\n"},
    /* 25 */ {32, "Create evil twin anyway?"},
};
constexpr size_t kNsdirMsgsCount = sizeof kNsdirMsgsRows / sizeof kNsdirMsgsRows[0];
static_assert(kNsdirMsgsCount == 26);
// Gaps are allowed, as from 25 to 31, but the ids must keep rising in row order.
static_assert(vob::ids_ascending(kNsdirMsgsRows));
constexpr vob::MsgColumns<kNsdirMsgsCount> kNsdirMsgsColumns(kNsdirMsgsRows);

const imsg_msg_table_t kNsdirMsgsTable = {"vob_lib",
                                          "vob/nsdir",
                                          24,
                                          kNsdirMsgsCount,
                                          kNsdirMsgsColumns.texts.data(),
                                          kNsdirMsgsColumns.ids.data()};

}  // namespace

// The table has static storage, so the pointer stays valid and the caller must not free it.
extern "C" const imsg_msg_table_t *_nsdir_vob_msg_table_adr(void) { return &kNsdirMsgsTable; }
