// The event module's message table, by index, with the catalogue id of each text.
#include "vob/object/event_msgs.h"

#include "msg_rows.h"

namespace {

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Invalid event identifier: \"%s\".\n"},
    /* 1 */ {2, "Unable to complete chevent.\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/event", 19, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_event_vob_msg_table_adr(void) { return &kTable; }
