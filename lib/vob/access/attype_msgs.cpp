// The attribute-type module's message table, by index, with the catalogue id of each text.
#include "vob/access/attype.h"

#include "msg_rows.h"

namespace {

// Callers pick a text by its position here, so a new row belongs at the end. The catalogue id is a
// separate number: the two differ by one up to index 6 (id 7), then by two from index 7 (id 9),
// because id 8 is not used.
constexpr vob::MsgRow kAttypeMsgsRows[] = {
    /* 0 */ {1, "There are attributes of type \"%s\".\n"},
    /* 1 */ {2, "Range not allowed for value type %s.\n"},
    /* 2 */ {3, "Destroyed attribute type \"%s\"."},
    /* 3 */ {4, "Predefined attribute type used to represent \"from\" text of hyperlinks."},
    /* 4 */ {5, "Predefined attribute type used to represent \"to\" text of hyperlinks."},
    /* 5 */ {6, "Changed definition of type.\n"},
    /* 6 */ {7, "Can't change value type if attributes of type exist.\n"},
    /* 7 */ {9, "Can't make constraint stricter if attributes of type exist.\n"},
    /* 8 */ {10, "Can't delete attribute type \"%s\" because another type references it in its attribute type list.\n"},
    /* 9 */ {11, "Can't delete attribute type \"%s\" because of references to it in trigger type restriction lists.\n"},
    /* 10 */ {12, "Can't change value type if type has shared mastership.\n"},
    /* 11 */ {13, "Can't change constraint if type has shared mastership.\n"},
    /* 12 */ {14, "Must specify -rmall when removing attribute types in a replicated vob.\n"},
    /* 13 */ {15, "Predefined attribute type used to record the promotion level of baselines."},
};
constexpr size_t kAttypeMsgsCount = sizeof kAttypeMsgsRows / sizeof kAttypeMsgsRows[0];
// Adding or dropping a row stops the build here until the count is changed, a reminder that the
// index constants in attype_w.cpp must follow.
static_assert(kAttypeMsgsCount == 14);
static_assert(vob::ids_ascending(kAttypeMsgsRows));
constexpr vob::MsgColumns<kAttypeMsgsCount> kAttypeMsgsColumns(kAttypeMsgsRows);

// The table holds raw pointers into kAttypeMsgsColumns, so that object must keep static storage; a
// local or temporary one would leave them dangling.
const imsg_msg_table_t kAttypeMsgsTable = {"vob_lib",
                                           "vob/attype",
                                           35,
                                           kAttypeMsgsCount,
                                           kAttypeMsgsColumns.texts.data(),
                                           kAttypeMsgsColumns.ids.data()};

}  // namespace

// The table has internal linkage, so this address is the way to it from other source files.
extern "C" const imsg_msg_table_t *_attype_vob_msg_table_adr(void) { return &kAttypeMsgsTable; }
