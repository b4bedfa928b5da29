// The access checks' message table, by index, with the catalogue id of each text.
#include "vob/access/acc.h"

#include "msg_rows.h"

namespace {

// Holds the texts that the access checks print and makes them reachable through one table pointer.
// Each row pairs a catalogue id with a printf-like text; the rows are split at compile time into a
// column of texts and a column of ids, and the table descriptor points into both. A row's
// position, not its id, is its index, and the two drift apart because ids have gaps: index 15 has
// id 16, index 16 has id 18. Removing or moving a row therefore shifts the index of those behind
// it.
constexpr vob::MsgRow kAccMsgsRows[] = {
    /* 0 */ {1, "No permission to perform operation \"%s\".\n"},
    /* 1 */ {2, "Must be one of: "},
    /* 2 */ {3, "member of element group"},
    /* 3 */ {4, "element owner"},
    /* 4 */ {5, "object owner"},
    /* 5 */ {6, "object creator"},
    /* 6 */ {7, "VOB owner"},
    /* 7 */ {8, "root"},
    /* 8 */ {9, "Lock on %s prevents operation \"%s\".\n"},
    /* 9 */ {10, "Lock on %s \"%s\" prevents operation \"%s\".\n"},
    /* 10 */ {11, "Lock (obsolete) on %s prevents operation \"%s\".\n"},
    /* 11 */ {12, "Lock (obsolete) on %s \"%s\" prevents operation \"%s\".\n"},
    /* 12 */ {13, "Object locked except for users:%s.\n"},
    /* 13 */ {14, "Must be a member of new group.\n"},
    /* 14 */ {15, "modify vob"},
    /* 15 */ {16, "member of object group"},
    /* 16 */ {18, "No permission to update VOB with artificial identity and date.\n"},
    /* 17 */ {20, "Permissions are more restricted because of set-ID on element.\n"},
    /* 18 */ {21, "Unable to perform operation \"%s\" in replica \"%s\" of VOB \"%s\".\n"},
    /* 19 */ {23, "user associated with event"},
    /* 20 */ {24, "Master replica of %s is \"%s\".\n"},
    /* 21 */ {25, "Master replica of %s \"%s\" is \"%s\".\n"},
    /* 22 */ {26, "member of Quillon group"},
    /* 23 */ {27, "A type cannot be made directly into a local instance.\n"},
    /* 24 */ {35, "Operation \"%s\" not allowed on the local instance of a global %s.\n"},
    /* 25 */ {36, "Operation \"%s\" not allowed on the global definition of %s.\n"},
    /* 26 */ {37, "Lock on global %s \"%s\" (in VOB %s) prevents operation \"%s\".\n"},
    /* 27 */ {38, "Lock (obsolete) on global %s (in VOB %s) prevents operation \"%s\".\n"},
    /* 28 */ {39, "Lock (obsolete) on global %s \"%s\" (in VOB %s) prevents operation \"%s\".\n"},
    /* 29 */ {40, "Lock on global %s (in VOB %s) prevents operation \"%s\".\n"},
    /* 30 */ {41, "Can't perform operation \"%s\" on a predefined %s.\n"},
    /* 31 */ {42, "No permission to override process execution\n"},
    /* 32 */ {43, "No permission to override process execution in VOB \"%s\"\n"},
    /* 33 */ {44, "Must be root\n"},
    /* 34 */ {49, "Replica has been deleted.\n"},
    /* 35 */ {50, "Can't change to a group (%s) that is not in the VOB's group list.\n"},
    /* 36 */ {51, "Can't create object with group (%s) that is not in the VOB's group list.\n"},
    /* 37 */ {53, "Restore replica lock prevents operation \"%s\".\n"},
    /* 38 */ {56, ""},  // printed by no operation of this system
    /* 39 */ {57, "Only VOB owner or privileged user may remove a version labeled with an instance of a locked type.\n"},
    /* 40 */ {58, "VOB does not allow modification by remote VOB owner.\n"},
    /* 41 */ {59, "root on server"},
    /* 42 */ {60, "Cannot determine calling user's identity.\n"},
    /* 43 */ {61, "ACL on \"%s\" kind does not grant you \"%s\" permission.\n"},
    /* 44 */ {62, "You do not have permission to perform this operation.\n\n"},
    /* 45 */ {63, "This mtype is not access controlled by an ACL.\n"},
    /* 46 */ {64, "VOB ACL recovery is enabled. You have full access to elements, policies and rolemaps.\n"},
    /* 47 */ {66, "ACL on \"%s\" kind (rolemap: \"%s\") does not grant you \"%s\" permission.\n"},
};
// Derived from the array, so the descriptor's count follows the rows.
constexpr size_t kAccMsgsCount = sizeof kAccMsgsRows / sizeof kAccMsgsRows[0];
// Adding or dropping a row stops the build until this number is changed too; 48 rows give indexes
// 0 to 47.
static_assert(kAccMsgsCount == 48);
// Ids may skip values, as from 27 to 35 at index 24, but a row whose id is out of order does not
// build.
static_assert(vob::ids_ascending(kAccMsgsRows));
// Must keep static storage, because the descriptor below stores pointers into its two arrays.
constexpr vob::MsgColumns<kAccMsgsCount> kAccMsgsColumns(kAccMsgsRows);

// Entry i of the text column matches entry i of the id column, since both come from the same rows.
const imsg_msg_table_t kAccMsgsTable = {"vob_lib",
                                        "vob/acc",
                                        46,
                                        kAccMsgsCount,
                                        kAccMsgsColumns.texts.data(),
                                        kAccMsgsColumns.ids.data()};

}  // namespace

// Callers get the address of the one static table, valid for the life of the program and not
// theirs to free.
extern "C" const imsg_msg_table_t *_acc_vob_msg_table_adr(void) { return &kAccMsgsTable; }
