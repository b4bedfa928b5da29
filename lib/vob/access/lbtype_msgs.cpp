// The label-type module's message table, by index, with the catalogue id of each text.
#include "lbtype_priv.h"
#include "msg_rows.h"

namespace {

// Builds the message table at compile time: the rows keep each catalogue id beside its text, the
// columns split them into two parallel arrays, and the table handed out by the accessor points
// into those. Callers select a text by its row position, which must agree with the index constants
// in lbtype_priv.h. Position and id differ, as row 5 has id 7.
constexpr vob::MsgRow kLbtypeMsgsRows[] = {
    /* 0 */ {1, "There are labels of type \"%s\".\n"},
    /* 1 */ {2, "Destroyed label type \"%s\"."},
    /* 2 */ {3, "Predefined label type used to represent the latest version on a branch."},
    /* 3 */ {4, "Predefined label type used to represent checked out versions."},
    /* 4 */ {5, "Changed definition of type.\n"},
    /* 5 */ {7, "Can't delete label type \"%s\" because of references to it in trigger type "
                "restriction lists.\n"},
    /* 6 */ {8, "Can't make constraint stricter if labels of type exist.\n"},
    /* 7 */ {9, "Can't change constraint if type has shared mastership.\n"},
    /* 8 */ {10, "Must specify -rmall when removing label types in a replicated vob.\n"},
    /* 9 */ {12, "Predefined label type used to represent a backstop for baselines."},
    /* 10 */ {15, "Label type \"%s\" is of type modmaster and mastered by a remote replica.\n"},
};
constexpr size_t kLbtypeMsgsCount = sizeof kLbtypeMsgsRows / sizeof kLbtypeMsgsRows[0];
// A row added or dropped stops the build here until the count, and with it the index constants, is
// looked at again.
static_assert(kLbtypeMsgsCount == 11);
// Ids must rise from row to row but may skip, as from 5 to 7.
static_assert(vob::ids_ascending(kLbtypeMsgsRows));
constexpr vob::MsgColumns<kLbtypeMsgsCount> kLbtypeMsgsColumns(kLbtypeMsgsRows);

const imsg_msg_table_t kLbtypeMsgsTable = {"vob_lib",
                                           "vob/lbtype",
                                           37,
                                           kLbtypeMsgsCount,
                                           kLbtypeMsgsColumns.texts.data(),
                                           kLbtypeMsgsColumns.ids.data()};

}  // namespace

namespace vob::lbtype {
const imsg_msg_table_t *table() { return &kLbtypeMsgsTable; }
}  // namespace vob::lbtype
