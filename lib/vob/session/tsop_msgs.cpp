// The table of the type-manager operations and container transfers.  Its 19 slots keep their
// indexes and catalogue ids (index + 1); a slot whose operation is not built yet holds an empty
// text.
#include "vob/session/tsop_msgs.h"

#include "msg_rows.h"

namespace {

constexpr vob::MsgRow kRows[] = {
    {1, ""},  {2, ""},  {3, ""},  {4, ""},  {5, ""},  {6, ""},  {7, ""},
    {8, ""},  {9, ""},  {10, ""}, {11, ""}, {12, ""}, {13, ""}, {14, ""},
    {15, ""}, {16, ""}, {17, ""},
    /* 17 */ {18, "Unable to transfer a file: %s.\n"},
    {19, ""},
};
constexpr size_t kCount = std::size(kRows);
static_assert(kCount == 19);
static_assert(vob::ids_ascending(kRows));

constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/tsop", 31, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_tsop_vob_msg_table_adr(void) { return &kTable; }
