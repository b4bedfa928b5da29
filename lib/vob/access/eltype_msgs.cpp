// The element-type module's message table, by index, with the catalogue id of each text.
#include "vob/access/eltype.h"

#include "msg_rows.h"

namespace {

// Texts are chosen by position, and here each id is the position plus one: index 1, which
// eltype_check_attype uses as kMsgAttypeNotAllowed, gives the row with id 2. New rows belong at
// the end, since an insertion would shift the indexes that callers hold. That caller passes the
// attribute type's name first and the element type's second, so the order of the two %s must stay.
// Some texts end in a newline and others do not, so a caller has to know which kind it prints.
constexpr vob::MsgRow kEltypeMsgsRows[] = {
    /* 0 */ {1, "There are elements of type \"%s\".\n"},
    /* 1 */ {2, "Attribute of type \"%s\" is not allowed on element of type \"%s\".\n"},
    /* 2 */ {3, "Type manager must be supplied.\n"},
    /* 3 */ {4, "Destroyed element type \"%s\"."},
    /* 4 */ {5, "Predefined element type used to represent a file system object."},
    /* 5 */ {6, "Predefined element type used to represent a file."},
    /* 6 */ {7, "Predefined element type used to represent a subtree."},
    /* 7 */ {8, "Predefined element type used to represent a directory."},
    /* 8 */ {9, "Predefined element type used to represent a text file."},
    /* 9 */ {10, "Predefined element type used to represent a file in compressed format."},
    /* 10 */ {11, "Predefined element type used to represent a text file in compressed format."},
    /* 11 */ {12, "Changed definition of type.\n"},
    /* 12 */ {13, "Can't change type manager if elements of type exist.\n"},
    /* 13 */ {14, "Element type \"%s\" has subtypes.\n"},
    /* 14 */ {15, "Can't delete element type \"%s\" because of references to it in trigger type restriction lists.\n"},
    /* 15 */ {16, "Can't delete element types when VOB is replicated.\n"},
    /* 16 */ {17, "Must specify -rmall when removing element types in a replicated vob.\n"},
    /* 17 */ {18, "Predefined element type used to represent a file in binary delta format."},
    /* 18 */ {19, "Predefined element type used to represent a process definition object file."},
    /* 19 */ {20, "Predefined element type used to represent an XML file."},
    /* 20 */ {21, "Predefined element type used to represent an HTML file."},
    /* 21 */ {22, "Predefined element type used to represent a Microsoft Word document."},
    /* 22 */ {23, "Predefined element type used to represent a Vantor Vemod model."},
    /* 23 */ {24, "Can't redefine element types when VOB is replicated.\n"},
    /* 24 */ {25, "Can't change type manager.  Elements of subtype \"%s\" exist.\n"},
    /* 25 */ {26, "Deprecated element type used to represent an XML file."},
    /* 26 */ {27, "Deprecated element type used to represent an HTML file."},
    /* 27 */ {28, "Deprecated element type used to represent a Vantor Vemod model."},
    /* 28 */ {29, "Predefined element type used to represent a Vantor MODEX file."},
    /* 29 */ {30, "Predefined element type used to represent a Vantor Vemod RealTime model."},
    /* 30 */ {31, "Renaming element type \"%s\" to \"%s\".\n"},
    /* 31 */ {32, "Predefined element type used to represent a UTF8 file."},
    /* 32 */ {33, "Predefined element type used to represent a UTF16LE file."},
    /* 33 */ {34, "Predefined element type used to represent a UTF16BE file."},
    /* 34 */ {35, "Predefined element type used to represent a UTF32LE file."},
    /* 35 */ {36, "Predefined element type used to represent a UTF32BE file."},
};
constexpr size_t kEltypeMsgsCount = sizeof kEltypeMsgsRows / sizeof kEltypeMsgsRows[0];
// The literal must be raised together with the rows: a 37th row, at index 36 with id 37, stops the
// build until it reads 37.
static_assert(kEltypeMsgsCount == 36);
// This is checked while compiling, so a new row whose id breaks the ascending order cannot get
// into a build.
static_assert(vob::ids_ascending(kEltypeMsgsRows));
// The rows are split into parallel columns, one of texts and one of ids, because the table below
// takes two separate arrays; one index serves both.
constexpr vob::MsgColumns<kEltypeMsgsCount> kEltypeMsgsColumns(kEltypeMsgsRows);

// Only pointers to the columns are kept, so kEltypeMsgsColumns must remain a static object for as
// long as the table is in use.
const imsg_msg_table_t kEltypeMsgsTable = {"vob_lib",
                                           "vob/eltype",
                                           30,
                                           kEltypeMsgsCount,
                                           kEltypeMsgsColumns.texts.data(),
                                           kEltypeMsgsColumns.ids.data()};

}  // namespace

// The table has internal linkage, so this accessor is how other modules reach it, as
// eltype_check_attype does for its refusal. The caller gets a pointer to the one static table and
// must not free it.
extern "C" const imsg_msg_table_t *_eltype_vob_msg_table_adr(void) { return &kEltypeMsgsTable; }
