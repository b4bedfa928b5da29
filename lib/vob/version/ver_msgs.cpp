// The version modules' message table (labels, merge arrows, ancestry, version data), by index,
// with the catalogue id of each text.
#include "vob/version/ver.h"

#include "msg_rows.h"

namespace {

// Builds a constant message table at file scope and hands out its address through one C function.
// Each row pairs an id with its text; the rows are then split into parallel text and id arrays,
// which the table descriptor points to. Position and id differ because the ids have gaps: index 7
// holds id 11, index 9 holds id 16.
constexpr vob::MsgRow kVerMsgsRows[] = {
    /* 0 */ {1, "Version label of type \"%s\" already on element.\n"},
    /* 1 */ {2, "Version label of type \"%s\" already on branch.\n"},
    /* 2 */ {3, "Can't record merge arrow between versions from different elements.\n"},
    /* 3 */ {4, "Can't delete merge arrow -- no arrow recorded between the given versions.\n"},
    /* 4 */ {5, "Merge arrow already exists from \"%s\" to \"%s\".\n"},
    /* 5 */ {6, "Can't delete \"%s\" label on version \"%s\": label not found.\n"},
    /* 6 */ {7, "Unrecognized container status returned by version manager: %d.\n"},
    /* 7 */ {11, "Moved label \"%s\" from version \"%s\"."},
    /* 8 */ {12, "Moved label \"%s\" to version \"%s\"."},
    /* 9 */ {16, "Trouble applying label to \"%s\".\n"},
    /* 10 */ {17, "Version has no data.\n"},
    /* 11 */ {18, "Found more than one common ancestor version:\n"},
    /* 12 */ {19, "No common ancestor version found.\n"},
    /* 13 */ {20, "Selected ancestor version \"%s\".\n"},
    /* 14 */ {21, "(%s) Unable to create temporary file: %s.\n"},
    /* 15 */ {22, "Trouble applying label to dbid \"0x%x\".\n"},
    /* 16 */ {24, "Cannot modify an lbtype that is a version map.\n"},
    /* 17 */ {25, "Modifying an lbtype that is a version map should be done only for repair "
                  "purposes under the supervision of Customer Support.\n"},
    /* 18 */ {29, "Trouble removing label from \"%s\".\n"},
    /* 19 */ {30, "Trouble removing label from dbid \"0x%x\".\n"},
    /* 20 */ {31, "VOB schema, feature level, and element's type manager must support large file "
                  "versions.\n"},
    /* 21 */ {33, "Can't apply modmaster label type to checked out version.\n"},
};
constexpr size_t kVerMsgsCount = sizeof kVerMsgsRows / sizeof kVerMsgsRows[0];
// Pins the indexes to 0 through 21, so a row added or dropped stops the build until this number is
// changed too.
static_assert(kVerMsgsCount == 22);
// Checked at compile time, so a row whose id breaks the check cannot be built in.
static_assert(vob::ids_ascending(kVerMsgsRows));
constexpr vob::MsgColumns<kVerMsgsCount> kVerMsgsColumns(kVerMsgsRows);

// Holds bare pointers into kVerMsgsColumns, which stay valid because that object has static
// storage.
const imsg_msg_table_t kVerMsgsTable = {"vob_lib",
                                        "vob/ver",
                                        28,
                                        kVerMsgsCount,
                                        kVerMsgsColumns.texts.data(),
                                        kVerMsgsColumns.ids.data()};

}  // namespace

// Every call returns the same static object, so the caller must not free it.
extern "C" const imsg_msg_table_t *_ver_vob_msg_table_adr(void) { return &kVerMsgsTable; }
