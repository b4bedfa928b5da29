// The event module's message table, by index, with the catalogue id of each text.
#include "vob/object/event_msgs.h"

#include "msg_rows.h"

namespace {

// Lays out the event module's message table at compile time, splitting rows of id and text into
// columns, and hands out its address through one accessor.
constexpr vob::MsgRow kEventMsgsRows[] = {
    /* 0 */ {1, "Invalid event identifier: \"%s\".\n"},
    /* 1 */ {2, "Unable to complete chevent.\n"},
};
constexpr size_t kEventMsgsCount = sizeof kEventMsgsRows / sizeof kEventMsgsRows[0];
// Callers print by row position (0 in event_lookup_idstr, 1 in change), so a new row goes at the
// end.
static_assert(vob::ids_ascending(kEventMsgsRows));
constexpr vob::MsgColumns<kEventMsgsCount> kEventMsgsColumns(kEventMsgsRows);

const imsg_msg_table_t kEventMsgsTable = {"vob_lib",
                                          "vob/event",
                                          19,
                                          kEventMsgsCount,
                                          kEventMsgsColumns.texts.data(),
                                          kEventMsgsColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_event_vob_msg_table_adr(void) { return &kEventMsgsTable; }
