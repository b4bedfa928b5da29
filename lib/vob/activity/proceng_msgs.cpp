// The process execution manager's message table, by index, with the catalogue id of each text;
// the sessions and the pre-operation step print from it.  Ids 2, 48 and 51 are not used.
#include "vob/activity/proceng.h"

#include "msg_rows.h"

namespace {
namespace proceng_msgs {

// Holds the texts the process engine prints, and hands them out as one message table through a C
// function. Callers pick a text by its position here, using the Msg constants of proceng_priv.h,
// while the catalogue id in each row is a separate number. The two drift apart at each unused id:
// index 0 has id 1, index 1 has id 3 and index 46 has id 49. A row inserted or moved therefore
// changes what the constants after it print. The conversions must also match the callers'
// arguments: index 0 takes four strings, the third a prefix that brings its own trailing space.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Activity \"%s\" is %s guard for %s\"%s\"\n"},
    /* 1 */ {3, "Unable to access independent guard activity for %s in VOB \"%s\"\n"},
    /* 2 */ {4, "independent"},
    /* 3 */ {5, "Unable to get name for %s guard activity in VOB \"%s\"\n"},
    /* 4 */ {6, "Unable to get name for VOB object - %s\n"},
    /* 5 */ {7, "Attempt to get name for VOB object with no name\n"},
    /* 6 */ {8, "Unable to determine user loginname to check for work activities\n"},
    /* 7 */ {9, "Unable to resolve user with loginname \"%s\"\n"},
    /* 8 */ {10, "Unable to determine work activities for current user\n"},
    /* 9 */ {11, "Unable to process work activities for operation\n"},
    /* 10 */ {12, "Unable to determine storage pool for element type \"%s\"\n"},
    /* 11 */ {13, "Unable to access work context guard activity for %s in VOB \"%s\"\n"},
    /* 12 */ {14, "work context"},
    /* 13 */ {15, "Unable to get name of VOB object - %s\n"},
    /* 14 */ {16, "Unable to determine meta type for VOB object\n"},
    /* 15 */ {17, "Unknown guard type\n"},
    /* 16 */ {18, "Unable to determine type of %s \"%s\"\n"},
    /* 17 */ {19, "Unable to search for process guards\n"},
    /* 18 */ {20, "Unable to report name of %s guard in VOB \"%s\"\n"},
    /* 19 */ {21, "Unable to get pathname for VOB file system object - %s\n"},
    /* 20 */ {22, "Unable to resolve well-known object in VOB \"%s\"\n"},
    /* 21 */ {23, "Unable to get tag for VOB - %s\n"},
    /* 22 */ {24, "Unable to access global type definition for local instance %s - %s\n"},
    /* 23 */ {25, "Unable to lookup current user in Process VOB \"%s\" - %s\n"},
    /* 24 */ {26, "Unable to process independent guards\n"},
    /* 25 */ {27, "Unable to determine central administration VOBs for VOB \"%s\"\n"},
    /* 26 */ {28, IMSG_STYLE_BOLD_ON "Continuing despite process execution failure"
                  IMSG_STYLE_BOLD_OFF "\n"},
    /* 27 */ {29, "Unable to access global type definition for local instance %s \"%s\" - %s\n"},
    /* 28 */ {30, "Found work activity \"%s\"\n"},
    /* 29 */ {31, "Unable to access work context guard activity for %s \"%s\"\n"},
    /* 30 */ {32, "Unable to access independent guard activity for %s \"%s\"\n"},
    /* 31 */ {33, "Unable to check ancestor relationship between activities in VOB \"%s\"\n"},
    /* 32 */ {34, "Work activity \"%s\" is not a descendant of work context guard activity\n"},
    /* 33 */ {35, "No work activity for operation\n"},
    /* 34 */ {36, "Unable to get name for work activity in VOB \"%s\"\n"},
    /* 35 */ {37, "Process execution failure - aborting...\n"},
    /* 36 */ {38, "Error detected by process execution manager\n"},
    /* 37 */ {39, "Unable to scan hyperlinks in VOB \"%s\"\n"},
    /* 38 */ {40, "Unable to fetch guard flag for object in VOB \"%s\"\n"},
    /* 39 */ {41, "op_uses item \"%s\"\n"},
    /* 40 */ {42, "Operation uses %s item \"%s\" (no selector)\n"},
    /* 41 */ {43, "Setting process action variable \"%s\" to value \"%s\"\n"},
    /* 42 */ {44, "Unable to report work activities for operation\n"},
    /* 43 */ {45, "Unable to determine if operation is being replayed\n"},
    /* 44 */ {46, "implicit independent"},
    /* 45 */ {47, "Unable to find object in VOB \"%s\"\n"},
    /* 46 */ {49, "Cannot execute process: qlguide is not supported on this platform.\n"},
    /* 47 */ {50, "To operate on SFM branch, must be set to an activity and a SFM view.\n"},
    /* 48 */ {52, "Branch not consistent with stream attached to current view.\n"},
    /* 49 */ {53, "oid:%s@%s"},
    /* 50 */ {54, "dbid:%s@%s"},
    /* 51 */ {55, "Can not execute process on object %s, need a view, but none was provided.\n"},
    /* 52 */ {56, "Removal of a SFM branch type can only be done via removal of the SFM stream.\n"},
};
// Taken from the array itself, so the column sizes and the count given in kTable follow the rows.
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Ids 1 to 56 less the three unused ones leave 53 rows. A row added or dropped stops the build
// here, a reminder to bring the Msg constants into line.
static_assert(kCount == 53);
// Two swapped rows would leave the count at 53, so the order of the ids is checked separately.
static_assert(vob::ids_ascending(kRows));
// kTable keeps pointers into these arrays, so they need static storage and must be declared before
// it.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

// The texts are also read directly: report_guard_act takes texts[2], "independent", as an argument
// for other messages, which is why that row has no newline.
const imsg_msg_table_t kTable = {"vob_lib", "vob/proceng", 57, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace proceng_msgs
}  // namespace

// The table itself has internal linkage, so other files reach it through this pointer, as table()
// does. It points to static storage: callers may keep it and must not free it.
extern "C" const imsg_msg_table_t *_proceng_vob_msg_table_adr(void) {
  return &proceng_msgs::kTable;
}
