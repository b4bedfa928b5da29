// The replica module's message table, by index, with the catalogue id of each text.  The texts
// have no catalogue set of their own; the refusal of the local replica's own entry keeps its
// index 35, and the rows not in use are empty.
#include "msg_rows.h"
#include "replica_priv.h"

namespace {

constexpr vob::MsgRow kRows[] = {
    /* 0 */ {1, "Replica has been deleted.\n"},
    /* 1 */ {2, "Importing oplog(s) from a deleted replica \"%s\" is not allowed.\n"},
    /* 2 */ {3, "Replaying operation from deleted replica \"%s\""},
    /* 3 */ {4, "Replica not mastered by current replica nor by itself.\n"},
    /* 4 */ {5, "You cannot change the connectivity state for your own replica.\n"},
    /* 5 */ {6, "Marked replica \"%s\" for deletion."},
    /* 6 */ {7, "Exported synchronization information for replica \"%s\"."},
    /* 7 */ {8, "Imported synchronization information from replica \"%s\"."},
    /* 8 */ {9, "<name unavailable>"},
    /* 9 */ {10, "Changed epoch row for replica\n"},
    /* 10 */ {11, "Old row was:"},
    /* 11 */ {12, "New row is:"},
    /* 12 */ {13, " %s=%u"},
    /* 13 */ {14, "Truncated chepoch comment (%d < %d + %d).\n)"},
    /* 14 */ {15, "Failed to add event comment\n "},
    /* 15 */ {16, ""},
    /* 16 */ {17, ""},
    /* 17 */ {18, ""},
    /* 18 */ {19, ""},
    /* 19 */ {20, ""},
    /* 20 */ {21, ""},
    /* 21 */ {22, ""},
    /* 22 */ {23, ""},
    /* 23 */ {24, ""},
    /* 24 */ {25, ""},
    /* 25 */ {26, ""},
    /* 26 */ {27, ""},
    /* 27 */ {28, ""},
    /* 28 */ {29, ""},
    /* 29 */ {30, ""},
    /* 30 */ {31, ""},
    /* 31 */ {32, ""},
    /* 32 */ {33, ""},
    /* 33 */ {34, ""},
    /* 34 */ {35, ""},
    /* 35 */ {36, "The current oplog id of this replica can be reset only while the replica awaits "
                 "recovery.\nIf you are recovering this replica from a backup, run \"tdtool "
                 "restorereplica\" first; otherwise call customer support.\n"},
};
constexpr size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(vob::ids_ascending(kRows));
static_assert(kCount == vob::replica::REPLICA_MSG_OWN_ENTRY + 1);
constexpr vob::MsgColumns<kCount> kColumns(kRows);

const imsg_msg_table_t kTable = {"vob_lib", "vob/replica", 0, kCount, kColumns.texts.data(),
                                 kColumns.ids.data()};

}  // namespace

namespace vob::replica {
const imsg_msg_table_t *table() { return &kTable; }
}  // namespace vob::replica
