// The activity-type module's message table, by index, with the catalogue id of each text;
// the reads and the writes of activity types print from it.
#include "vob/activity/actype.h"

#include "msg_rows.h"

namespace {
namespace actype_msgs {

// A row's position is the index that code passes to imsg_print or imsg_snprintf, while the number
// inside the row is its catalogue id, one higher: index 8 prints "Changed definition of type.", id
// 9. The index constants in actype_w.cpp repeat these positions, so a row inserted in the middle
// would make them print the wrong text.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Unable to locate process version \"%s\" for activity of type \"%s\".\n"},
    /* 1 */ {2, "Unable to locate process version \"%s\" for activity of type \"%s\" (inherited "
                "from type \"%s\").\n"},
    /* 2 */ {3, "Unable to determine element type for process definition element - %s\n"},
    /* 3 */ {4, "Unable to resolve well-known element type object for process definition in VOB "
                "\"%s\"\n"},
    /* 4 */ {5, "The element type of the specified process element is not process_def_object\n"},
    /* 5 */ {6, "Must specify both process element and process version selector or inherit both "
                "from an ancestor type (\"%s\").\n"},
    /* 6 */ {7, "Process element must be specified.\n"},
    /* 7 */ {8, "Unable to resolve \"%s\" to a process version.\n"},
    /* 8 */ {9, "Changed definition of type."},
    /* 9 */ {10, "Can't delete activity types when VOB is replicated.\n"},
    /* 10 */ {11, "There are activities of type \"%s\".\n"},
    /* 11 */ {12, "Default process"},
    /* 12 */ {13, "Can't delete activity type \"%s\" because of references to it in trigger type "
                  "restriction lists.\n"},
    /* 13 */ {14, "Destroyed activity type \"%s\"."},
    /* 14 */ {15, "Predefined process directory element."},
    /* 15 */ {16, "Predefined default process definition element."},
    /* 16 */ {17, "Predefined \"%s\" process definition element."},
    /* 17 */ {18, "Predefined root activity type."},
    /* 18 */ {19, "Predefined \"%s\" activity type."},
    /* 19 */ {20, "Lock qsm-root activity type."},
    /* 20 */ {21, ""},
    /* 21 */ {22, ""},
    /* 22 */ {23, ""},
    /* 23 */ {24, ""},
    /* 24 */ {25, ""},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// A row added or dropped stops the build here until the count is changed too.
static_assert(kCount == 25);
static_assert(vob::ids_ascending(kRows));
// Splits the rows into two parallel arrays, texts and ids, because the table below takes a pointer
// to each.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

// Points into kColumns, which has static storage, so the table stays valid for the whole run.
const imsg_msg_table_t kTable = {"vob_lib", "vob/actype", 55, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace actype_msgs
}  // namespace

// Returns the address of the one constant table; the caller must neither change nor release it.
extern "C" const imsg_msg_table_t *_actype_vob_msg_table_adr(void) { return &actype_msgs::kTable; }
