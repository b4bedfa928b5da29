// The message table of derived objects and their promotion, by index, with the catalogue id of
// each text.
#include "vob/version/do.h"

#include "msg_rows.h"

namespace {

// Builds a message table at compile time and hands out its address. The rows pair a text with a
// catalogue id, two checks guard their number and the order of the ids, and the rows are then
// split into a column of texts and a column of ids to which the descriptor points. Code that
// prints a message names it by row position, so a row must keep its place, and its conversions
// must match the arguments passed for it.
constexpr vob::MsgRow kDoMsgsRows[] = {
    /* 0 */ {1, "Unable to find root of VOB \"%s:%s\" in view \"%s:%s\": %s.\n"},
    /* 1 */ {2, "Can't find DO %s in view \"%s:%s\": %s.\n"},
    /* 2 */ {3, "Can't get cleartext pathname of DO %s in view \"%s:%s\": %s.\n"},
    /* 3 */ {4, "Can't create shared container for DO %s: %s.\n"},
    /* 4 */ {5, "Unable to copy DO from source \"%s:%s/%s\" to dest \"%s:%s/%s\": %s.\n"},
    /* 5 */ {6, "Unable to set protections for DO container \"%s\": %s.\n"},
    /* 6 */ {7, "Unable to remove DO container \"%s\": %s.\n"},
    /* 7 */ {8, "Unable to update view location of DO %s in view \"%s:%s\": %s.\n"},
    /* 8 */ {9, "Unable to get reference count for DO %s in view \"%s:%s\": %s.\n"},
    /* 9 */ {10, "No storage container exists for DO %s in view \"%s:%s\".\n"},
    /* 10 */ {11, "Can't promote a config-rec-only DO: %s.\n"},
    /* 11 */ {12, "Can't get view object registry information for view %s: %s\n"},
    /* 12 */ {13, "Unable to contact view \"%s:%s\": %s\n"},
    /* 13 */ {14, "Unable to locate derived object data in view: %s\n"},
    /* 14 */ {15, "Can't complete promotion of DO %s\n"},
    /* 15 */ {16, "The shared data container \"%s\" is not the correct size.\n"},
    /* 16 */ {17, "Found %I64d, expected %I64d.  Is the DO pool's disk full?\n"},
};
constexpr size_t kDoMsgsCount = sizeof kDoMsgsRows / sizeof kDoMsgsRows[0];
static_assert(kDoMsgsCount == 17);
static_assert(vob::ids_ascending(kDoMsgsRows));
// Has to live as long as the descriptor below, which keeps bare pointers into both of its columns.
constexpr vob::MsgColumns<kDoMsgsCount> kDoMsgsColumns(kDoMsgsRows);

const imsg_msg_table_t kDoMsgsTable = {
    "vob_lib", "vob/do", 43, kDoMsgsCount, kDoMsgsColumns.texts.data(), kDoMsgsColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_do_vob_msg_table_adr(void) { return &kDoMsgsTable; }
