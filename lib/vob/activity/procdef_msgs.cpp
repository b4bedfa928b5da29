// The process-definition module's message table, by index, with the catalogue id of each
// text; the fetch routines print a few of them, the definition's writer and printer the rest.
#include "vob/activity/procdef.h"

#include "msg_rows.h"

namespace {
namespace procdef_msgs {

// Holds the printf-style texts of the "vob/procdef" subsystem and publishes them through one C
// accessor. Each row pairs a catalogue id with a text; the rows are split at compile time into a
// column of texts and a column of ids, and the exported table points at both. Callers pick a text
// by its position, not by its id, and the id is the position plus one: position 26 has id 27.
// Inserting a row in the middle would therefore shift the text behind each later position, so new
// rows belong at the end.
constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Unknown operation number: %d\n"},
    /* 1 */ {2, "Unable to store process definition in process VOB \"%s\"\n"},
    /* 2 */ {3, "Unable to fetch process definition in process VOB \"%s\"\n"},
    /* 3 */ {4, "# %d process variable(s)\n\n"},
    /* 4 */ {5, "%%pvar %s"},
    /* 5 */ {6, "# %d state(s)\n\n"},
    /* 6 */ {7, "%%state %s (%d,%d)"},
    /* 7 */ {8, "%%restricted "},
    /* 8 */ {9, "# %d rule(s) and/or procedure(s)\n"},
    /* 9 */ {10, "%%rule %s {\n\t%%when\n"},
    /* 10 */ {11, "\n%%library %%perl( \"\n%s\n\");\n"},
    /* 11 */ {12, "# %d subroutine libraries\n"},
    /* 12 */ {13, "Unable to open database for VOB \"%s\" - %s\n"},
    /* 13 */ {14, "Unable to free storage for process definition from VOB \"%s\"\n"},
    /* 14 */ {15, " => "},
    /* 15 */ {16, "Process rule labelled \"%s\" for activity \"%s\" did not apply - %s\n"},
    /* 16 */ {17, "\n# --- %d item expression cell(s) --- \n\n"},
    /* 17 */ {18, "# help_text: \"%s\"\n"},
    /* 18 */ {19, "# process_flags: "},
    /* 19 */ {20, "%%procedure %s { \n\t%%when\n"},
    /* 20 */ {21, "Invalid process definition file: Bad magic - \"%s\".\n"},
    /* 21 */ {22, "Invalid process definition file: Unknown format (%d) - \"%s\".\n"},
    /* 22 */ {23, "Invalid process definition file: Unknown version (%d) - \"%s\".\n"},
    /* 23 */ {24, "Invalid process definition file: CRC error - \"%s\".\n"},
    /* 24 */ {25, "Unable to resolve state OID \"%s\" in  VOB \"%s\"\n"},
    /* 25 */ {26, "# format_version: %d\n"},
    /* 26 */ {27, "Stored process definition (instance_uuid = %s) and associated with version\n"},
    /* 27 */ {28, "\n# --- %d action(s) --- \n\n"},
    /* 28 */ {29, "%s : "},
    /* 29 */ {30, "'"},
    /* 30 */ {31, "There is no process definition associated with the specified version\n"},
    /* 31 */ {32, "%%isolated"},
    /* 32 */ {33, "\n# ===============\n\n"},
    /* 33 */ {34, ";\n"},
    /* 34 */ {35, "\n# --- %d operation pairs --- \n\n"},
    /* 35 */ {36, "%%op_is(%s); %%object_kind(%s);\n"},
    /* 36 */ {37, "%%op_is(%s); %%object_class(%s);\n"},
    /* 37 */ {38, " = %s"},
    /* 38 */ {39, " \"%s\" : \n"},
    /* 39 */ {40, "\t\t%%process_activity_state("},
    /* 40 */ {41, "%%null_ok "},
    /* 41 */ {42, "\n# ----------------\n"},
    /* 42 */ {43, "%%user_is("},
    /* 43 */ {44, "%%user_is_not("},
    /* 44 */ {45, "%%if "},
    /* 45 */ {46, "Unable to determine name of user or role in VOB \"%s\" for OID %s\n"},
    /* 46 */ {47, "%%perl('"},
    /* 47 */ {48, "%%fail"},
    /* 48 */ {49, "\t%%verify\n"},
    /* 49 */ {50, "\t%%do\n"},
    /* 50 */ {51, "\t%%afterwards\n"},
    /* 51 */ {52, "# Cell %d : "},
    /* 52 */ {53, "&&"},
    /* 53 */ {54, "||"},
    /* 54 */ {55, "!"},
    /* 55 */ {56, "${%s} "},
    /* 56 */ {57, "%%process_activity_is(%%object)"},
    /* 57 */ {58, "%%process_activity_pvar(%s, \"%s\")"},
    /* 58 */ {59, "unknown %%condition item cell type %d\n"},
    /* 59 */ {60, "Unable to resolve state dbid \"0x%x\" in  VOB \"%s\"\n"},
    /* 60 */ {61, "%%originator_activity_query(op %d, flags 0x%x)"},
    /* 61 */ {62, "0x%x"},
    /* 62 */ {63, "# pvar name: %s\n"},
    /* 63 */ {64, "# pvar flags: 0x%x\n"},
    /* 64 */ {65, "# pvar type: %d\n# pvar mtype: %d\n# initial value: \"%s\"\n\n"},
    /* 65 */ {66, "# this state OID: %s\n"},
    /* 66 */ {67, "# X position: %d\n# Y position: %d\n"},
    /* 67 */ {68, "# Number of successor states: %d\n"},
    /* 68 */ {69, "# successor state OID: %s\n"},
    /* 69 */ {70, "\n%%library %%perl( \"\n%.1024s\n\");\n#library text truncated\n"},
    /* 70 */ {71, "# Procedure Name: %s\n"},
    /* 71 */ {72, "# Rule Name: %s\n"},
    /* 72 */ {73, "# Applies in ALL states\n"},
    /* 73 */ {74, "# Applies in states: \n"},
    /* 74 */ {75, "#   state OID %s\n"},
    /* 75 */ {76, "# op = %d, mtype = %d\n"},
    /* 76 */ {77, "# op = %d, mtype_class = %d\n"},
    /* 77 */ {78, "# Access denied for all users\n"},
    /* 78 */ {79, "# Access denied except for users/roles:\n"},
    /* 79 */ {80, "# Access denied for users/roles:\n"},
    /* 80 */ {81, "# User or role OID: %s\n"},
    /* 81 */ {82, "# Dumping process definition\n"},
    /* 82 */ {83, "# Printing process definition in PDL format\n"},
    /* 83 */ {84, "# Pre-operation action name: %s\n"},
    /* 84 */ {85, "# Post-operation-OK action name: %s\n"},
    /* 85 */ {86, "# Run action except for users/roles:\n"},
    /* 86 */ {87, "# Run action for users/roles:\n"},
    /* 87 */ {88, "Unable to resolve oid:%s in vob %s: %s\n"},
};
// Derived from the array itself, so the table's count and the column sizes follow the rows without
// a second number to maintain, apart from the check below.
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Pins the number of rows, 0 to 87. Adding or dropping a row stops the build here until the number
// is changed on purpose, which is the moment to check the positions that other files hold as plain
// constants.
static_assert(kCount == 88);
// Runs at compile time, so a row whose id is out of order breaks the build and not a lookup at run
// time.
static_assert(vob::ids_ascending(kRows));
// The exported table wants two separate arrays, while the rows are easier to keep right as pairs.
// This object has static storage, so the pointers taken from it below stay valid for the whole
// run.
constexpr vob::MsgColumns<kCount> kColumns(kRows);

// Carries the catalogue name, the subsystem name and pointers into the columns; it owns no text.
// The conversions in a text must match what its callers pass, in order: position 87 takes an oid,
// a VOB name and a reason, all as strings, and "%%" in a text prints one percent sign.
const imsg_msg_table_t kTable = {"vob_lib", "vob/procdef", 64, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace procdef_msgs
}  // namespace

// Has C linkage and returns the address of a constant, so the result needs no release and is the
// same on each call. Callers pass it to imsg_print or imsg_snprintf together with a position in
// the table.
extern "C" const imsg_msg_table_t *_procdef_vob_msg_table_adr(void) {
  return &procdef_msgs::kTable;
}
