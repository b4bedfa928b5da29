// The hyperlink module's message table, by index, with the catalogue id of each text.
#include "vob/object/hlink.h"

#include "msg_rows.h"

namespace {

// Turns hyperlink message texts into a static table that the hyperlink code prints from by row
// index. The rows pair a catalogue id with a printf-style text; they are counted and checked at
// compile time, then split into parallel columns of texts and ids that the exported table points
// to. Callers get that table from the accessor and pass it with an index: the id string lookup
// prints index 0 with the rejected text as its %s. Index and id differ and drift apart: index 7
// has id 9, index 8 has id 12.
constexpr vob::MsgRow kHlinkMsgsRows[] = {
    /* 0 */ {2, "Invalid hyperlink identifier: \"%s\".\n"},
    /* 1 */ {3, "Attached hyperlink \"%s\"."},
    /* 2 */ {4, "Destroyed hyperlink \"%s\".\n"},
    /* 3 */ {5, "Removed hyperlink \"%s\"."},
    /* 4 */
    {6,
     "Can't create a cross-VOB unidirectional hyperlink when the to-object is a checked out "
     "version.\n"},
    /* 5 */ {7, "<hlink-id not available>"},
    /* 6 */ {8, "<object not available>"},
    /* 7 */ {9, "Can't delete hyperlink because one of its objects is not available.\n"},
    /* 8 */ {12, "A hyperlink of type \"%s\" must be 'from' an activity 'to' a version.\n"},
    /* 9 */ {13, "A predefined hyperlink of type \"%s\" cannot be unidirectional.\n"},
    /* 10 */
    {14, "Hyperlink types in both VOBs must identify the same predefined type (\"%s\", \"%s\").\n"},
    /* 11 */ {15, "A hyperlink of type \"%s\" must be 'to' an activity.\n"},
    /* 12 */ {16, "A hyperlink of type \"%s\" may only connect two VOB objects.\n"},
    /* 13 */ {17, "Attempt to create a circular relationship with hyperlink type \"%s\".\n"},
    /* 14 */ {18, "Object pointed to by hyperlink \"%s\" is unavailable.\n"},
    /* 15 */ {20, "Hyperlinks of type \"%s\" may only appear once between two objects.\n"},
    /* 16 */ {21, "<hlink type name not available>"},
    /* 17 */ {22, "A hyperlink of type \"%s\" must be between types of the same kind.\n"},
    /* 18 */ {23, "A hyperlink of type \"%s\" must be 'to' a global definition.\n"},
    /* 19 */
    {24,
     "A hyperlink of type \"%s\" may not be 'from' a global definition or object that is already a "
     "local instance.\n"},
    /* 20 */ {25, "A predefined hyperlink of type \"%s\" cannot have a null end.\n"},
    /* 21 */ {26, "Can't create a hyperlink between two replicas of the same VOB.\n"},
    /* 22 */ {27, "A hyperlink of type \"%s\" must be 'from' a checkpoint 'to' an activity.\n"},
    /* 23 */ {28, "A hyperlink of type \"%s\" must be 'from' an activity 'to' an activity.\n"},
    /* 24 */ {29, "A hyperlink of type \"%s\" must be between two types with the same name.\n"},
    /* 25 */ {30, "Removal of the hyperlink has eclipsed global definition of \"%s\" in %s.\n"},
    /* 26 */
    {31,
     "A hyperlink of type \"%s\" may not be 'from' a vob that is already the client of another "
     "administrative vob.\n"},
    /* 27 */
    {32,
     "Hyperlinks of type \"%s\" can not be directly manipulated. Use the chactivity command to "
     "modify an activity's change set.\n"},
    /* 28 */ {33, "Type acquire is only permitted when creating an AdminVOB hyperlink.\n"},
    /* 29 */
    {34,
     "Hyperlinks of type \"%s\" are used to implement SFM and cannot be directly manipulated.\n"},
    /* 30 */
    {35,
     "Hyperlinks of type \"%s\" are used to implement SFM and should not be directly manipulated "
     "unless directed by customer support.\n"},
    /* 31 */
    {36,
     "An AdminVOB hyperlink to a SFM PVOB is being removed.  This can cause serious problems with "
     "SFM.\nIf desired, this hyperlink may be replaced using the command:\n\t%s\n"},
    /* 32 */ {38, "Unable to use baseline \"%s\" ,in stream \"%s\".\n"},
    /* 33 */ {40, "A hyperlink of type \"%s\" must be 'from' a baseline 'to' a timeline.\n"},
    /* 34 */ {41, "Checking for possible eclipsing %s objects in VOB \"%s\".\n"},
    /* 35 */ {42, "Unexpected local type count %d from utl_check_type_eclipse_acquire.\n"},
};
// Derived from the array, so the columns and the table's count field follow the rows without a
// second number to maintain.
constexpr size_t kHlinkMsgsCount = sizeof kHlinkMsgsRows / sizeof kHlinkMsgsRows[0];
// Rows run from 0 to 35. Adding or dropping one stops the build here, a prompt to check the
// indexes that callers hold, since a row put in the middle shifts those after it.
static_assert(kHlinkMsgsCount == 36);
// Ids may skip values, as from 9 to 12, but must keep rising down the table; a new row therefore
// needs an id that fits its position.
static_assert(vob::ids_ascending(kHlinkMsgsRows));
// Kept at namespace scope because the table below stores raw pointers into these arrays.
constexpr vob::MsgColumns<kHlinkMsgsCount> kHlinkMsgsColumns(kHlinkMsgsRows);

// Entry i of the text column and entry i of the id column come from the same row, so one index
// serves both.
const imsg_msg_table_t kHlinkMsgsTable = {"vob_lib",
                                          "vob/hlink",
                                          40,
                                          kHlinkMsgsCount,
                                          kHlinkMsgsColumns.texts.data(),
                                          kHlinkMsgsColumns.ids.data()};

}  // namespace

// Hands out the address of the one static table: it stays valid for the life of the program and
// the caller has nothing to free.
extern "C" const imsg_msg_table_t *_hlink_vob_msg_table_adr(void) { return &kHlinkMsgsTable; }
