// The replica module's message table, by index, with the catalogue id of each text.
#include "msg_rows.h"
#include "replica_priv.h"

namespace {

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Replica has been deleted.\n"},
    /* 1 */ {2, "Importing oplog(s) from a deleted replica \"%s\" is not allowed.\n"},
    /* 2 */ {3, "Replaying operation from deleted replica \"%s\""},
    /* 3 */ {4, "The current oplog id of this replica can be reset only while the replica awaits "
                "recovery.\nIf you are recovering this replica from a backup, run \"tdtool "
                "restorereplica\" first; otherwise call customer support.\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(vob::ids_ascending(kRows));
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/replica", 57, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace

namespace vob::replica {
const imsg_msg_table_t *table() { return &kTable; }
}  // namespace vob::replica
