// The table of the type-manager operations and container transfers.  Its 19 slots keep their
// indexes and catalogue ids (index + 1); the last slot holds no text of these operations.
#include "vob/session/tsop_msgs.h"

#include "msg_rows.h"

namespace {

// The position of a row is the index callers pass to imsg_print, so moving or removing one shifts
// the texts after it. The conversions must match the callers' arguments in order and type: the
// malformed-record text takes a string and then an int, as tsop_cont_info_malformed passes mgr and
// line_no.
constexpr vob::MsgRow kTsopMsgsRows[] = {
    /* 0 */ {1, "(%s) Unable to create temporary file: %s.\n"},
    /* 1 */ {2, "Unable to store new version.\n"},
    /* 2 */ {3, "Unable to delete branches and/or versions.\n"},
    /* 3 */ {4, "Unable to construct version.\n"},
    /* 4 */ {5, "Unable to get container information.\n"},
    /* 5 */ {6, "Type manager \"%s\" failed %s operation.\n"},
    /* 6 */ {7, "Unexpected value (%d) returned by type manager \"%s\"\n"},
    /* 7 */ {8, "No type manager for type \"%s\".\n"},
    /* 8 */
    {9, "Can't create container \"%s\" for new version,\n or can't access data \"%s\": %s.\n"},
    /* 9 */ {10, "Unable to store new version due to unavailable cleartext.\n"},
    /* 10 */ {11, "By default, won't create version with data identical to predecessor.\n"},
    /* 11 */ {12, "Files are identical\n"},
    /* 12 */ {13, "Trivial merge: \"%s\" is same as base \"%s\".\n"},
    /* 13 */ {14, "Trivial merge: only \"%s\" differs from base \"%s\".\n"},
    /* 14 */ {15, "Copying \"%s\" to output file.\n"},
    /* 15 */ {16, "Malformed \"%s\" container info record on line %d\n"},
    /* 16 */ {17, "(%s) No version info records.\n"},
    /* 17 */ {18, "Unable to transfer a file: %s.\n"},
    /* 18 */ {19, ""},
};
constexpr size_t kTsopMsgsCount = std::size(kTsopMsgsRows);
// Adding or dropping a row stops the build here until this number is changed too.
static_assert(kTsopMsgsCount == 19);
static_assert(vob::ids_ascending(kTsopMsgsRows));

// Splits the rows at compile time into an array of texts and an array of ids, the form in which
// the table below takes them.
constexpr vob::MsgColumns<kTsopMsgsCount> kTsopMsgsColumns(kTsopMsgsRows);

// Holds pointers into kTsopMsgsColumns, whose static storage keeps them valid for the whole run.
const imsg_msg_table_t kTsopMsgsTable = {"vob_lib",
                                         "vob/tsop",
                                         31,
                                         kTsopMsgsCount,
                                         kTsopMsgsColumns.texts.data(),
                                         kTsopMsgsColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_tsop_vob_msg_table_adr(void) { return &kTsopMsgsTable; }
