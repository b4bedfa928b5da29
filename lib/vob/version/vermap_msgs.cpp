// The version-map modules' message table, by index; each text's id is its index + 1.
#include "vob/version/vermap.h"

#include "msg_rows.h"

namespace {

// The format arguments are a contract with the code that prints by index: index 10 is printed with
// three strings, 11 and 12 with one int each, 0 with one string, so a changed placeholder needs a
// changed call.
constexpr vob::MsgRow kVermapMsgsRows[] = {
    /* 0 */ {1, "Possible stranded temporary lbtype name found: \"%s\".\n"},
    /* 1 */ {2, "Cannot create vermap with normal lbtype prev_vermap.\n"},
    /* 2 */ {3, "Cannot import a locked lbtype.\n"},
    /* 3 */ {4, "Cannot import a global lbtype.\n"},
    /* 4 */ {5, "Cannot import LATEST.\n"},
    /* 5 */ {6, "Cannot import CHECKEDOUT.\n"},
    /* 6 */ {7, "Cannot import a per-branch lbtype.\n"},
    /* 7 */ {8, "Cannot import a shared lbtype.\n"},
    /* 8 */ {9, "Cannot delete a version map that is in use as a backstop.\n"},
    /* 9 */ {10, "Cannot import an already imported lbtype.\n"},
    /* 10 */ {11, "Cannot create hlink of type \"%s\" from \"%s\" to \"%s\".\n"},
    /* 11 */ {12, "Prev vermap dbid %d is missing a prev hlink.\n"},
    /* 12 */ {13, "Prev hlink of prev vermap dbid %d is unavailable.\n"},
};
constexpr size_t kVermapMsgsCount = sizeof kVermapMsgsRows / sizeof kVermapMsgsRows[0];
// Adding or dropping a row stops the build here until the count follows; rows must keep their
// places, because the printing code holds their indexes as constants.
static_assert(kVermapMsgsCount == 13);
static_assert(vob::ids_ascending(kVermapMsgsRows));
constexpr vob::MsgColumns<kVermapMsgsCount> kVermapMsgsColumns(kVermapMsgsRows);

const imsg_msg_table_t kVermapMsgsTable = {"vob_lib",
                                           "vob/vermap",
                                           73,
                                           kVermapMsgsCount,
                                           kVermapMsgsColumns.texts.data(),
                                           kVermapMsgsColumns.ids.data()};

}  // namespace

// The table has internal linkage, so other modules reach it through this function; its storage is
// static, so the pointer stays valid for the whole run.
extern "C" const imsg_msg_table_t *_vermap_vob_msg_table_adr(void) { return &kVermapMsgsTable; }
