// The message table of the config spec modules, by index, with the catalogue id of each text.
// The builder, the scanner and parser, the semantic pass, the dump, the compiled-file reader
// and writer and the evaluation all print from it.
#include <cstddef>
#include <cstdint>

#include "cfs_msgs.h"

namespace {

// Holds the message texts with their catalogue ids and offers them as one imsg_msg_table_t. kRows
// is the one place to edit; columns() splits it at compile time into two parallel arrays, and
// kCfsMsgsTable points at those. Code that prints gets the table from _cfs_cm_msg_table_adr() and
// names a message by its row index, not by its id. Two compile-time checks hold the number of rows
// to CFS_MSG_COUNT and the ids in ascending order.
struct Row {
  uint16_t id;
  const char *text;
};

// The position in the array is the index; the number in the comment is for the reader alone. Index
// and id drift apart because ids have gaps: row 20 has id 21 and row 21 has id 25. A row put in
// the middle would shift the index of each later one, while a row at the end needs an id above
// 101. The conversions in a text must match the arguments its callers pass, as in row 65, which
// takes a string and then an int.
constexpr Row kRows[] = {
    /* 0 */ {1, "Config spec parsing failed: \"%s\".\n"},
    /* 1 */ {2, "Unable to process include directive on line %d, file \"%s\"\n"},
    /* 2 */ {3, "Syntax error on line %d, near column %d, file \"%s\".\n"},
    /* 3 */ {4, "Invalid pattern: \"%s\".\n"},
    /* 4 */ {5, "Invalid date format: \"%s\".\n"},
    /* 5 */ {6, "Config spec semantic processing failed.\n"},
    /* 6 */ {7, "No registered VOB tag in path: \"%s\".\n"},
    /* 7 */ {8, "Cannot get configuration record for \"%s\".\n"},
    /* 8 */ {9, "Trouble saving compiled configuration specification.\n"},
    /* 9 */ {10, "Trouble loading compiled configuration specification.\n"},
    /* 10 */ {11, "Error at byte %d of file.\n"},
    /* 11 */ {12, "Compiled config spec format (%d) is newer than software (%d).\n"},
    /* 12 */ {13, "Compiled config spec format (%d) is older than software (%d).\n"},
    /* 13 */ {14, "**null rule kind**"},
    /* 14 */ {15, "element"},
    /* 15 */ {16, "Stack of MKBRANCH, TIME or SFM rules exceeds limit of %d.\n"},
    /* 16 */ {17, "end time"},
    /* 17 */ {18, "end mkbranch"},
    /* 18 */ {19, "END MKBRANCH %s (rule %d) doesn't match MKBRANCH %s (rule %d).\n"},
    /* 19 */ {20, "END TIME %s (rule %d) doesn't match TIME %s (rule %d).\n"},
    /* 20 */ {21, "time"},
    /* 21 */ {25, "**unknown kind of rule (%ld)**"},
    /* 22 */ {26, "**null version selector kind**"},
    /* 23 */ {29, "CHECKEDOUT"},
    /* 24 */ {31, "-config"},
    /* 25 */ {38, "-none"},
    /* 26 */ {39, "-error"},
    /* 27 */ {40, "**unknown version selector (%ld)**"},
    /* 28 */ {41, "-file"},
    /* 29 */ {42, "-directory"},
    /* 30 */ {43, "-type %s"},
    /* 31 */ {45, "-nocheckout"},
    /* 32 */ {46, "-mkbranch %s"},
    /* 33 */ {48, "area: 0x%08x\n"},
    /* 34 */ {49, "view: %s\n"},
    /* 35 */ {50, "num_rules: %d\n"},
    /* 36 */ {51, "%d:  "},
    /* 37 */ {52, "pattern: \"%s\" \"%s\" %d %s\n"},
    /* 38 */ {53, "time: %d\n"},
    /* 39 */ {55, "Cannot get config record info for \"%s\" " IMSG_STYLE_BOLD_ON "[skipped]" IMSG_STYLE_BOLD_OFF "\n"},
    /* 40 */ {56, "Unable to unput text into input buffer.\n"},
    /* 41 */ {57, "Line of config spec too long for internal buffer\n"},
    /* 42 */ {58, "Syntax error near the end of line %d, file \"%s\".\n"},
    /* 43 */ {59, "-select %s"},
    /* 44 */ {60, "-ci"},
    /* 45 */ {61, "Config record data is no longer available for \"%s\"\n"},
    /* 46 */ {62, "Can't make a pathname to refer to %s.\n"},
    /* 47 */ {63, "Multiple mkbranch options near line %d, file \"%s\".\n"},
    /* 48 */ {64, "Multiple time options near line %d, file \"%s\".\n"},
    /* 49 */ {65, "mkbranch"},
    /* 50 */ {66, "-override"},
    /* 51 */ {67, "inherited time: %d\n"},
    /* 52 */ {68, "inherited mkbranch: %s\n"},
    /* 53 */ {69, "Extra END MKBRANCH (rule %d).\n"},
    /* 54 */ {70, "Extra END TIME (rule %d).\n"},
    /* 55 */ {71, "[-mkbranch %s]"},
    /* 56 */ {72, "[-time %s]"},
    /* 57 */ {73, "-time %s"},
    /* 58 */ {76, "load"},
    /* 59 */ {77, "-nocopy"},
    /* 60 */ {78, "Load: nocopy\n"},
    /* 61 */ {79, "Load List:"},
    /* 62 */ {80, " \"%s\""},
    /* 63 */ {81, "<rule info unavailable>"},
    /* 64 */ {88, "Unable to resolve VOB tag in path \"%s\": %s\n"},
    /* 65 */ {89, "Config spec string \"%s\"... exceeds limit of %d bytes.\n"},
    /* 66 */ {90, "Trouble determining whether this view is a snapshot view.\n"},
    /* 67 */ {91, "The first element rule of a snapshot view's config spec must be \"element * CHECKEDOUT\".\n"},
    /* 68 */ {92, "Extra END SFM (rule %d).\n"},
    /* 69 */ {93, "identity"},
    /* 70 */ {94, "sfm"},
    /* 71 */ {95, "end sfm"},
    /* 72 */ {96, "-sfm"},
    /* 73 */ {97, "Multiple identity rules (rule %d).\n"},
    /* 74 */ {98, "identity: kind: \"%s\" id: \"%s\" version: %d\n"},
    /* 75 */ {99, "Illegal identity version specification \"%s\" (rule %d).\n"},
    /* 76 */ {100, "Illegal identity kind string specification \"%s\" (rule %d).\n"},
    /* 77 */ {101, "Illegal identity kind string specification \"%s\" (rule %d).\n"},};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
// Stops the build when rows and CFS_MSG_COUNT disagree in number. It does not notice two texts
// that have changed places.
static_assert(kCount == CFS_MSG_COUNT);

// Compares each id with the one before it, so a repeated id fails just as a smaller one does: 21
// followed by 25 passes, 25 followed by 25 does not. Rows 76 and 77 share a text and differ by id.
constexpr bool ids_ascending() {
  for (size_t i = 1; i < kCount; ++i)
    if (kRows[i].id <= kRows[i - 1].id) return false;
  return true;
}
static_assert(ids_ascending());

// Entry i of both arrays comes from row i of kRows. The table below takes texts and ids through
// separate pointers, which the paired rows could not supply.
struct Columns {
  const char *texts[kCount];
  uint16_t ids[kCount];
};

constexpr Columns columns() {
  // The braces zero both arrays first; before C++20 a constexpr function may not leave a local
  // variable uninitialised.
  Columns c{};
  for (size_t i = 0; i < kCount; ++i) {
    c.texts[i] = kRows[i].text;
    c.ids[i] = kRows[i].id;
  }
  return c;
}
// Computed by the compiler and kept for the life of the program, so the table can point into it.
constexpr Columns kColumns = columns();

// kCount is the length of both arrays, so the three values must come from the same kRows.
const imsg_msg_table_t kCfsMsgsTable = {"cm_lib", "cm/cfs",       61,
                                        kCount,   kColumns.texts, kColumns.ids};

}  // namespace

// The table has internal linkage, so other modules reach it through this address. It is one
// constant object, and callers have nothing to release.
extern "C" const imsg_msg_table_t *_cfs_cm_msg_table_adr(void) { return &kCfsMsgsTable; }
