// The activity module's message table, by index, with the catalogue id of each text; the
// activity writes print from it too.
#include "vob/activity/act.h"

#include "msg_rows.h"

namespace {
namespace act_msgs {

// Holds the message texts with their catalogue ids and hands them out as one table. The rows are
// the only place to edit: the count is derived from them, two compile-time checks guard them, and
// kColumns splits them into a column of texts and a column of ids. kTable points into those
// columns, and the accessor at the end returns its address. A row's index is its position, not its
// id: index 1 has id 3, and index 93 has id 105. Inserting a row in the middle therefore shifts
// the index of each row after it, whatever the numbers in the margin say.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Activity's process version is not from the activity type's process element.\n"},
    /* 1 */ {3, "Updated %s.\n"},
    /* 2 */ {4, "Unable to delete role map entry; activity \"%s\" has no mapping for role "
                 "\"%s\".\n"},
    /* 3 */ {5, "User assignment cannot include other users along with predefined user \"%s\".\n"},
    /* 4 */ {6, "Assigned role must be set before assigned user(s).\n"},
    /* 5 */ {7, "Can't assign role \"%s\" because it has no mapping.\n"},
    /* 6 */ {8, "Assigned user \"%s\" does not have assigned role \"%s\".\n"},
    /* 7 */ {9, "Assigned user \"%s\" appears more than once.\n"},
    /* 8 */ {10, "Changed activity type from \"%s\" to \"%s\"."},
    /* 9 */ {11, "New activity type is the same as the old.\n"},
    /* 10 */ {12, "Cycles not allowed in activity tree (activity \"%s\" is an ancestor of "
                 "activity \"%s\").\n"},
    /* 11 */ {13, "Moved activity \"%s\" from parent \"%s\" to new parent \"%s\".\n"},
    /* 12 */ {14, "Activity has no process variable named \"%s\".\n"},
    /* 13 */ {15, "Unable to get value of process variable \"%s\" from VOB database.\n"},
    /* 14 */ {16, "Unable to free storage for value of process variable \"%s\".\n"},
    /* 15 */ {17, "Unable to get activity information from VOB \"%s\".\n"},
    /* 16 */ {18, "Unable to fetch activity process definition from VOB \"%s\".\n"},
    /* 17 */ {19, "Unable to store new value of process variable \"%s\" in VOB database.\n"},
    /* 18 */ {20, "Problem with state (%s) in process for activity \"%s\": %s.\n"},
    /* 19 */ {21, "State of type \"%s\" is not found in process for activity \"%s.\"\n"},
    /* 20 */ {22, "Current state \"%s\" doesn't exist in new process, setting to \"Waiting\" or "
                 "\"Ready\" for activity \"%s\".\n"},
    /* 21 */ {23, "State transition from \"%s\" to \"%s\" is not defined.\n"},
    /* 22 */ {25, "Activity's dependency hlink \"%s\" is not available.\n"},
    /* 23 */ {26, "Start dependency's activity \"%s\" is not in a state of type \"active\" or "
                 "\"complete\".\n"},
    /* 24 */ {27, "End dependency's activity \"%s\" is not in a state of type \"complete\".\n"},
    /* 25 */ {28, "<object not available>"},
    /* 26 */ {29, "Child activity \"%s\" is not in a state of type \"complete\" or "
                 "\"abandoned\".\n"},
    /* 27 */ {30, "State \"%s\" doesn't exist in process.\n"},
    /* 28 */ {31, "Activity dependency check \"%s\", in \"%s\" state.\n"},
    /* 29 */ {32, "Activity dependency \"%s\" transitions to the \"%s\" state.\n"},
    /* 30 */ {33, "Only one foundation hlink allowed to an activity.\n"},
    /* 31 */ {34, "Duplicate hlink in activity timeline.\n"},
    /* 32 */ {35, "A single transition from state of type \"ready\" to a state of type \"active\" "
                 "is required for automatic transition.\n"},
    /* 33 */ {36, "No transition from a \"Ready\" state to an \"Active\" state found.\n"},
    /* 34 */ {37, "State of type \"ready\" is not found in process for activity \"%s\".\n"},
    /* 35 */ {38, "Unable to automatically transition activity \"%s\" to state of type "
                 "\"active\".\n"},
    /* 36 */ {39, "Unable to automatically assign user to activity \"%s\".\n"},
    /* 37 */ {40, "Set activity process variable named \"%s\".\n"},
    /* 38 */ {41, "Process definition instance mismatch on activity \"%s\".\n        This is "
                 "probably due to changing the process definition while \n        checked out and "
                 "not updating the activities that used it.\n"},
    /* 39 */ {42, "The required process variable \"%s\" has no value.\n"},
    /* 40 */ {43, "Destroyed activity \"%s\".\n"},
    /* 41 */ {44, "Activity \"%s\" has remaining child activities.\n"},
    /* 42 */ {45, "Activity \"%s\" is missing from the delete list.\n"},
    /* 43 */ {46, "Activity \"%s\" is a dependency of other activities.\n"},
    /* 44 */ {47, "Activity \"%s\" is already started, completed or abandoned.\n"},
    /* 45 */ {48, "Activity \"%s\" is already completed or abandoned.\n"},
    /* 46 */ {49, "Foundation hlinks, integration hlinks, and checkpoints require an isolated "
                 "activity.\n"},
    /* 47 */ {50, "State jump from \"%s\" to \"%s\"."},
    /* 48 */ {51, "State transitioned from \"%s\" to \"%s\"."},
    /* 49 */ {52, "Process changed to \"%s\"."},
    /* 50 */ {53, "Predefined user assignment \"%s\" not allowed in active or complete state.\n"},
    /* 51 */ {54, "Explicit transitions from states of type \"ready\" to \"waiting\" aren't "
                 "advised.\nThe transition is automatic based on explicit and implicit "
                 "dependencies to the activity\nand may result in a no-op.\n"},
    /* 52 */ {55, "Unsetworked activity \"%s\" for user \"%s\" in view \"%s\".\n"},
    /* 53 */ {56, "Role maps cannot include predefined roles \"%s\".\n"},
    /* 54 */ {57, "Role map would create a cycle. The role map for \"%s\" contains the role "
                 "\"%s\".\n"},
    /* 55 */ {58, "Role \"%s\" isn't defined.\n"},
    /* 56 */ {59, "Planned start date must precede planned end date.\n"},
    /* 57 */ {60, "Planned end date must be later than planned start date.\n"},
    /* 58 */ {61, "Unable to check or update activity \"%s\" Waiting/Ready state\n"},
    /* 59 */ {63, "Updated Role map %s.\n"},
    /* 60 */ {64, "Unable to set work for activity \"%s\": no user has been assigned.\n"},
    /* 61 */ {65, "Unable to set work for activity \"%s\": \"%s\" is not an assigned user.\n"},
    /* 62 */ {66, "Unable to set work for activity \"%s\": activity must be in active state "
                 "(current state is \"%s\").\n"},
    /* 63 */ {67, "Unable to set work for activity \"%s\": Parent activity \"%s\" must be in "
                 "active state (current state is \"%s\").\n"},
    /* 64 */ {68, "Parent activity \"%s\" must be in a state of type \"active\".\n"},
    /* 65 */ {69, "Activity has foundation hlinks, integration hlinks or checkpoints which "
                 "require an isolated activity.\n"},
    /* 66 */ {70, "Unable to set work for activity \"%s\": Required view is \"%s\".\n"},
    /* 67 */ {71, "Child activity \"%s\" is not in a state of type \"waiting\" or \"ready\".\n"},
    /* 68 */ {72, "Parent activity \"%s\" is closed, state of type \"complete\" or "
                 "\"abandoned\".\n"},
    /* 69 */ {73, "Activity \"%s\" has checkouts.\n"},
    /* 70 */ {74, "Unable to determine if activity being transitioned has checkouts.\n"},
    /* 71 */ {75, "Removed role map %s.\n"},
    /* 72 */ {76, "Updated %s to \"%s\".\n"},
    /* 73 */ {77, "Updated %s to %.2f.\n"},
    /* 74 */ {78, "Predefined roles \"%s\" can't have rolemaps.\n"},
    /* 75 */ {79, "Change set modification count set to %u."},
    /* 76 */ {80, "User \"%s\" is setworked to activity \"%s\".\n"},
    /* 77 */ {82, "Change hlinks can only be applied to non-isolated activities.\n"},
    /* 78 */ {83, "Unable to add version to activity change set.\n"},
    /* 79 */ {84, "Unable to remove version from activity change set.\n"},
    /* 80 */ {85, "Predefined %s."},
    /* 81 */ {86, "Activity \"%s\" is set in view \"%s\".\n"},
    /* 82 */ {87, "A version in the change set of activity \"%s\" is currently unavailable.\n"},
    /* 83 */ {88, "Version already added to change set of activity \"%s\".\n"},
    /* 84 */ {89, "Version already deleted from change set of activity \"%s\".\n"},
    /* 85 */ {90, "Unable to delete the process variable \"%s\" in VOB database.\n"},
    /* 86 */ {91, "Deleted activity process variable named \"%s\".\n"},
    /* 87 */ {93, "Set stream process variable named \"%s\".\n"},
    /* 88 */ {94, "Set project process variable named \"%s\".\n"},
    /* 89 */ {97, "Object not found in activity timeline (act dbid:%lu, obj dbid:%lu)\n"},
    /* 90 */ {99, "Predefined SFM legacy object %s."},
    /* 91 */ {103, "Unable to find intended parent folder with oid: \"%s\".\n"},
    /* 92 */ {104, "Moving \"%s\" to SFM VOB's RootFolder.\n"},
    /* 93 */ {105, "Removing \"%s\", moving its former contents(SFM Folders and SFM Projects) to "
                 "SFM VOB's RootFolder.\n"},
};
// The array has no written size, so the count follows the rows: the last index is 93, which gives
// 94. It also sets the size of the columns below and the count stored in the table, so these
// cannot drift apart when a row is added.
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Adding or dropping a row stops the build here until this number is changed as well, which is the
// moment to look at code that picks messages by index. The check sees only the number of rows: two
// texts exchanged between rows, or a changed conversion such as the "%.2f" of index 73 or the two
// "%lu" of index 89, pass unnoticed, although the arguments printed with them must still match.
static_assert(kCount == 94);
// The ids rise from row to row but have gaps, for example from 23 at index 21 to 25 at index 22,
// and from 99 at index 90 to 103 at index 91. An id can therefore not be computed from an index by
// a fixed offset; it has to be read from the row. A new row needs an id that fits the order at its
// place, which for a row added at the end means one above 105.
static_assert(vob::ids_ascending(kRows));
// Built from the rows during compilation, so nothing has to run at startup before the table can be
// used. It has to be an object of static lifetime, because the table below keeps bare pointers to
// its texts and ids; a temporary or local one would leave those pointers dangling.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

// The fields are filled by position, so their order here must follow the declaration of
// imsg_msg_table_t. The count and the two column pointers belong together: each column has kCount
// entries, and the valid indexes run from 0 to 93.
const imsg_msg_table_t kTable = {"vob_lib", "vob/act", 54, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace act_msgs
}  // namespace

// The table sits in an unnamed namespace, so other source files cannot name it and reach it
// through this function instead. The C linkage keeps the symbol unmangled for callers in either
// language. Each call returns the same address, which stays valid for the whole run; the caller
// must neither free it nor write through it.
extern "C" const imsg_msg_table_t *_act_vob_msg_table_adr(void) { return &act_msgs::kTable; }
