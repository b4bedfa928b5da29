// The trigger engine's message table, by index, with the catalogue id of each text.
#include "vob/trigger/trig.h"

#include "ks/imsg.h"
#include "msg_rows.h"

namespace {

// Holds the trigger texts as rows and publishes them as one imsg table. The rows are split at
// compile time into parallel columns of texts and ids, the table points at those columns, and a
// single C function returns its address. A row's position is its index and its id is one higher,
// so row 5 has id 6. Rows without text keep their place, because removing one would shift the
// index of every later message. The order and type of the placeholders must agree with the
// arguments passed for that index.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Trigger environment variable table corrupt at index [%d]"},
    /* 1 */ {2, ""},  // printed by no operation of this system
    /* 2 */ {3, "Invalid environment variable \"%d\" passed to %s()"},
    /* 3 */ {4, "Unable to allocate storage for environment variable table at index [%d]"},
    /* 4 */ {5, "Unknown action kind \"%d\""},
    /* 5 */ {6, "Bad trigger session magic number: \"%x\""},
    /* 6 */ {7, "Unable to set trigger environment variable \"%s%s\": %s"},
    /* 7 */ {8, "Fire trigger -exec \"%s\""},
    /* 8 */ {9, "Unknown operation kind \"%s\""},
    /* 9 */ {10, "Unable to fetch triggers."},
    /* 10 */ {11, "Firing pre-operation trigger type \"%s\"..."},
    /* 11 */ {12, "Firing post-operation trigger type \"%s\"..."},
    /* 12 */ {13, "... trigger type \"%s\" done."},
    /* 13 */ {14, ""},  // printed by no operation of this system
    /* 14 */ {15, "Unable to substitute environment variables in \"%s\""},
    /* 15 */ {16, "Unable to apply label from built-in trigger action."},
    /* 16 */ {17, "Trigger action \"-exec %s\" unable to run: %s"},
    /* 17 */ {18, "Trigger script for \"%s\" returned failed exit status"},
    /* 18 */ {19, "Label type \"%s\" (\"%s\") does not exist."},
    /* 19 */ {20, "Invalid syntax in attribute assignment:\n\t\"%s\""},
    /* 20 */ {21, "Attribute type \"%s\" (\"%s\") does not exist."},
    /* 21 */ {22, "Invalid syntax in attribute value: \"%s\""},
    /* 22 */ {23, "Unable to apply attribute from built-in trigger action."},
    /* 23 */ {24, ""},  // printed by no operation of this system
    /* 24 */ {25, IMSG_STYLE_BOLD_ON "Trigger \"%s\" has refused to let %s proceed." IMSG_STYLE_BOLD_OFF},
    /* 25 */ {26, "Trigger applying label %s."},
    /* 26 */ {27, "Trigger applying attribute %s=%s."},
    /* 27 */ {28, "Trigger applying attribute %s=\"%s\"."},
    /* 28 */ {29, "Unknown mtype \"%d\""},
    /* 29 */ {30, "Invalid syntax in hyperlink assignment:\n\t\"%s\""},
    /* 30 */ {31, "Hyperlink type \"%s\" (\"%s\") does not exist."},
    /* 31 */ {32, "Unable to apply hyperlink from built-in trigger action."},
    /* 32 */ {33, "Trigger applying hyperlink %s."},
    /* 33 */ {34, "Unable to set pname environment variable."},
    /* 34 */ {35, ""},  // printed by no operation of this system
    /* 35 */ {36, ""},  // printed by no operation of this system
    /* 36 */ {37, "Trigger type \"%s\" has -exec action(s) for other platform types, but none for this one."},
    /* 37 */ {38, "Interactive triggers are not supported in the Web interface.\nIf the trigger was interactive, it may have failed for that reason.\n"},
    /* 38 */ {39, "Invalid opvec for VOB feature level (%x %x %x %x %x)"},
};
// Taken from the array itself, so the columns and the table cannot disagree with the rows about
// the count.
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Adding or dropping a row stops the build until this number is changed as well.
static_assert(kCount == 39);
// Checks the ids during compilation, so a misplaced row is found before the program runs.
static_assert(vob::ids_ascending(kRows));
// Must have static storage: the table below keeps raw pointers into both columns.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "trigger", 45, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace

// The table lives as long as the program and is const, so callers neither free nor change it.
extern "C" const imsg_msg_table_t *_trig_vob_msg_table_adr(void) { return &kTable; }
