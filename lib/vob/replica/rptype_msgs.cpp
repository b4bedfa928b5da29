// The replica-type module's message table ("vob/rptype"), by index, with the catalogue id of
// each text; its texts have no catalogue set of their own.
#include "msg_rows.h"
#include "rptype_priv.h"

namespace {

constexpr vob::MsgRow kRptypeMsgsRows[] = {
    /* 0 */ {1, "Changed definition of type."},
    /* 1 */ {2, "Can't delete replica types when VOB is replicated.\n"},
    /* 2 */ {3, "There are replicas of type \"%s\".\n"},
    /* 3 */ {4, "There are subtypes of type \"%s\".\n"},
    /* 4 */ {5, "Destroyed replica type \"%s\"."},
    /* 5 */ {6, "Predefined replica type for unfiltered replicas."},
};
constexpr size_t kRptypeMsgsCount = sizeof kRptypeMsgsRows / sizeof kRptypeMsgsRows[0];
static_assert(vob::ids_ascending(kRptypeMsgsRows));
static_assert(kRptypeMsgsCount == vob::rptype::RPTYPE_MSG_PREDEFINED + 1);
constexpr vob::MsgColumns<kRptypeMsgsCount> kRptypeMsgsColumns(kRptypeMsgsRows);

const imsg_msg_table_t kRptypeMsgsTable = {"vob_lib", vob::rptype::kFacility, 0, kRptypeMsgsCount,
                                 kRptypeMsgsColumns.texts.data(), kRptypeMsgsColumns.ids.data()};

}  // namespace

namespace vob::rptype {
const imsg_msg_table_t *table() { return &kRptypeMsgsTable; }
}  // namespace vob::rptype
