// The checkpoint module's message table, by index, with the catalogue id of each text.
#include "vob/activity/chkpnt.h"

#include "msg_rows.h"

namespace {
namespace chkpnt_msgs {

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Updated definition of checkpoint.\n"},
    /* 1 */ {2, "Trouble generating name from format \"%s\".\n"},
    /* 2 */ {3, "Destroyed checkpoint \"%s\".\n"},
    /* 3 */ {4, "<object not available>"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(kCount == 4);
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/chkpnt", 65, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace chkpnt_msgs
}  // namespace

extern "C" const imsg_msg_table_t *_chkpnt_vob_msg_table_adr(void) { return &chkpnt_msgs::kTable; }
