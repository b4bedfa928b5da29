// The replica module's message table, by index, with the catalogue id of each text.  The texts
// have no catalogue set of their own; the refusal of the local replica's own entry keeps its
// index 35, and the rows not in use are empty.
#include "msg_rows.h"
#include "replica_priv.h"

namespace {

// A row's position is its message index and must equal its ReplicaMsg value; the id beside it is
// one higher. REPLICA_MSG_RAISED_FROM is 17, so it picks the row with id 18, whose two %d take the
// old and the new level. A row put in the middle shifts the later ones away from their
// enumerators, so both lists have to change together. The conversions are part of the contract as
// well: callers pass arguments by position, and a changed %d, %s or %lu needs the matching change
// at each call.
constexpr vob::MsgRow kReplicaMsgsRows[] = {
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
    /* 15 */ {16, "Raised replica feature level to %d.\n"},
    /* 16 */ {17, "Remotely raised replica feature level from %d to %d.\n"},
    /* 17 */ {18, "Raised replica feature level from %d to %d.\n"},
    /* 18 */ {19, "The new replica feature level must be greater than the current replica\nfeature level (%d)\n"},
    /* 19 */ {20, "Can\'t raise the replica feature level of a remote replica.\n"},
    /* 20 */ {21, "Unable to raise replica feature level. Feature level (%d) is not supported with VOB "
                 "schema version (%d).\n"},
    /* 21 */ {22, "The replica feature level can not be set higher than what this replica\ncan support "
                 "(%d).\n"},
    /* 22 */ {23, "DB doesn\'t use attrs to represent feature levels but the VOB family\'s current\nfeature "
                 "(%d) level is below FL 2.\n"},
    /* 23 */ {24, "You must set the feature level of the replica that\nmasters the VOB object before "
                 "setting the feature level of any other\nreplica in the family.\n"},
    /* 24 */ {25, "Predefined attribute type used to manage feature levels."},
    /* 25 */ {26, "This VOB is not replicated\n"},
    /* 26 */ {27, "Changed information associated with replica."},
    /* 27 */ {28, "Cannot delete the local replica object.\n"},
    /* 28 */ {29, "There are still objects mastered by this replica.\n"},
    /* 29 */ {30, "There are still objects mastered by replica \"%s\""},
    /* 30 */ {31, "checking mastership of objects with mtype: %s.\n"},
    /* 31 */ {32, "unknown"},
    /* 32 */ {33, "Destroyed replica \"%s\"."},
    /* 33 */ {34, "No oplog entries found to scrub prior to dereplication.\n"},
    /* 34 */ {35, "About to delete all existing oplogs, through order number: %lu.\n"},
    /* 35 */ {36, "The current oplog id of this replica can be reset only while the replica awaits "
                 "recovery.\nIf you are recovering this replica from a backup, run \"tdtool "
                 "restorereplica\" first; otherwise call customer support.\n"},
    /* 36 */ {37, "Done deleting all (%d) existing oplogs.\n"},
    /* 37 */ {38, "new oplog order is: %lu.\n"},
    /* 38 */ {39, "get current oplog order number"},
    /* 39 */ {40, "Restore started on replica."},
    /* 40 */ {41, "Restore finished on replica."},
    /* 41 */ {42, "Restore propagation started on replica\n%s"},
    /* 42 */ {43, "Recovery not permitted for replicas other than current replica.\n"},
    /* 43 */ {44, "A duplicate restorereplica oplog.\n"},
    /* 44 */ {45, "A stale restorereplica oplog.\n"},
    /* 45 */ {46, "This replica is undergoing restoration.\nIt can not acknowledge the restore replica "
                 "operation received from\nreplica \"%s\".  If that replica is waiting for an update "
                 "from this\nreplica before completing its restoration, The Tandrel administrator\nfor "
                 "that replica will have to manually determine if its restoration is\ncomplete.  For "
                 "reference, this replica's own epoch row is:\n"},
    /* 46 */ {47, "(dbid: %lu)"},
};
// Follows the array, so it needs no upkeep: indexes 0 to 46 give 47.
constexpr size_t kReplicaMsgsCount = sizeof kReplicaMsgsRows / sizeof kReplicaMsgsRows[0];
// Stops the build when ids are out of order, for instance after a row is pasted in with an id
// copied from elsewhere.
static_assert(vob::ids_ascending(kReplicaMsgsRows));
// Ties the table's length to the last enumerator, 46 + 1 = 47, so a row added without a name, or a
// name without a row, does not compile. It sees only the count: two texts swapped between rows
// would still pass. When a message is appended, this line must name the new last enumerator.
static_assert(kReplicaMsgsCount == vob::replica::REPLICA_MSG_DBID_NAME + 1);
// Splits the rows into separate text and id arrays, the shape the table below points to. Being
// constexpr, it is ready before any code runs, so messages can be used during static
// initialization.
constexpr vob::MsgColumns<kReplicaMsgsCount> kReplicaMsgsColumns(kReplicaMsgsRows);

// Holds pointers into the columns rather than copies, so the columns need static storage; one
// count covers both arrays.
const imsg_msg_table_t kReplicaMsgsTable = {"vob_lib",
                                            "vob/replica",
                                            0,
                                            kReplicaMsgsCount,
                                            kReplicaMsgsColumns.texts.data(),
                                            kReplicaMsgsColumns.ids.data()};

}  // namespace

namespace vob::replica {
// The table itself has internal linkage, and this is how other files reach it. The pointer stays
// valid for the whole run and is not the caller's to free.
const imsg_msg_table_t *table() { return &kReplicaMsgsTable; }
}  // namespace vob::replica
