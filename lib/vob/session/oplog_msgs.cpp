// The operation-log module's message table, by index, with the catalogue id of each text.
// Indexes 0 to 14, 18 and 26 are the texts of the log dump; the walk and the entry services
// print those at 15 to 17 and 20 to 22; 19 is the comment of an entry a batch replay skips; 23 to
// 25 hold no text.
#include "vob/session/oplog.h"

#include "msg_rows.h"

namespace {

constexpr vob::MsgRow kOplogMsgsRows[] = {
    /* 0 */ {1, "%lu:\n"},
    /* 1 */ {2, "%s= %s"},
    /* 2 */ {3, "%s= %s\n"},
    /* 3 */ {4, "%s= \"%s\""},
    /* 4 */ {5, "%s= %lu"},
    /* 5 */ {6, "%s= %d"},
    /* 6 */ {7, "%s= 0x%x"},
    /* 7 */ {8, "%s= %lu sec, %lu usec"},
    /* 8 */ {9, "------------\n"},
    /* 9 */ {10, "Operation not supported: %s.\n"},
    /* 10 */ {11, " (%s)"},
    /* 11 */ {12, "%*s"},
    /* 12 */ {13, "%s= "},
    /* 13 */ {14, " (%s: %s)"},
    /* 14 */ {15, "%lu: op=%s rep=%s id=%lu\n"},
    /* 15 */ {16, "Can not find oplog from replica \"%s\" with id %lu\n"},
    /* 16 */ {17, "First oplog entry from replica \"%s\" is %lu\n"},
    /* 17 */ {18, "Gap in oplog entries may indicate missing oplog entries.\n"},
    /* 18 */ {19, "%s= %s"},
    /* 19 */ {20, "Skipped oplog entry \"%s\" due to missing input: %s\n"},
    /* 20 */ {21, "oplog entry (replica_dbid %lu, oplog_id %lu) appears to have been scrubbed\n"},
    /* 21 */ {22, "Can not store a _new_ oplog entry during replay.\nNew operation is \"%s\".\n"},
    /* 22 */ {23, "(dbid: %lu)"},
    /* 23 */ {24, ""},
    /* 24 */ {25, ""},
    /* 25 */ {26, ""},
    /* 26 */ {27, "Missing configuration record for oplog id: %lu.\n"},
};
constexpr size_t kOplogMsgsCount = sizeof kOplogMsgsRows / sizeof kOplogMsgsRows[0];
static_assert(kOplogMsgsCount == 27);
static_assert(vob::ids_ascending(kOplogMsgsRows));
constexpr vob::MsgColumns<kOplogMsgsCount> kOplogMsgsColumns(kOplogMsgsRows);

const imsg_msg_table_t kOplogMsgsTable = {"vob_lib",
                                          "vob/oplog",
                                          50,
                                          kOplogMsgsCount,
                                          kOplogMsgsColumns.texts.data(),
                                          kOplogMsgsColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_oplog_vob_msg_table_adr(void) { return &kOplogMsgsTable; }
