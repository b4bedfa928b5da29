// The configuration-record module's message table, by index, with the catalogue id of each
// text.
#include "vob/version/cr_msgs.h"

#include "msg_rows.h"

namespace {

// Callers pass a row's position, not its id, to imsg_print: cr_create sends 5 and gets the row
// whose id is 8. The enum CrMsg in cr_w.cpp holds positions as well, so a row inserted in the
// middle would shift every later message under its callers. The conversions in a text are a
// contract too: row 3 takes three strings, which ref_failed passes as status, replica and first
// object id.
constexpr vob::MsgRow kCrMsgsRows[] = {
    /* 0 */ {2, "VOB information for config record (dbid %X) not found\n"},
    /* 1 */ {3, "Unable to connect to view_server - %s\n"},
    /* 2 */ {4, "Unable to find VOB information about view where config record resides\n"},
    /* 3 */ {5, "Unable to remove reference to config record data in view - %s\n\tVOB: %s DO: %s\n"},
    /* 4 */ {6, "Unable to add reference to config record data in view - %s\n\tVOB: %s DO: %s\n"},
    /* 5 */ {8, "Unable to create config record - VOB database object not found\n"},
    /* 6 */ {9, "Must copy CR for target whose first DO OID is \"%s\"\n"},
    /* 7 */ {10, "Processing %d subCRs\n"},
    /* 8 */ {11, "No subCRs to process\n"},
    /* 9 */ {12, "Done with CR for target whose first DO OID is \"%s\"\n"},
    /* 10 */ {13, "Collapsed subCRs - will recurse to %d subCRs\n"},
    /* 11 */ {15, ",\n    %s"},
    /* 12 */ {16, ", %s"},
    /* 13 */ {17, "\n"},
    /* 14 */ {18, "Unable to obtain config record from view \"%s:%s\" - %s\n"},
    /* 15 */ {19, "    Which is a sub-derived object of oid:%s@%s"},
    /* 16 */ {20, "    Derived object oid:%s@%s"},
    /* 17 */ {21, "Config record (dbid=0x%X, vob=%s) does not exist is its view, elevating an empty "
                 "\"dummy\" CR instead.\n"},
    /* 18 */ {22, "Config record (dbid=0x%X, vob=%s) is not accessible within its view (uuid = %s), "
                 "but might still exist in it. Aborting the CR elevation process.\n"},
    /* 19 */ {24, "View with uuid=%s might still exist but is not available to check whether it "
                 "contains a Config Record.\n"},
    /* 20 */ {25, "Failed to remove view references from the VOB.\n"},
    /* 21 */ {26, "Looking for a broken Config Record that might still have some references to the "
                 "view. This might take a long time depending of the number of derived objects and "
                 "configuration records within the VOB.\n"},
    /* 22 */ {27, "Object record for the view with uuid=%s is not available from the registry while "
                 "the tag record was successfully retrieved from it. Something is wrong with the "
                 "registry records.\n"},
    /* 23 */ {28, "View tag for the view with uuid=%s is in the registry, but the view is not "
                 "available. Aborting the CR elevation process, since view might still exists.\n"},
    /* 24 */ {29, "Cannot contact the registry database.\n"},
    /* 25 */ {30, "As a progress indicator, the total number of processed derived objects will be "
                 "reported for approximately each %d processed derived objects.\n"},
    /* 26 */ {31, "Processed %d derived objects up to now.\n"},
};
constexpr size_t kCrMsgsCount = sizeof kCrMsgsRows / sizeof kCrMsgsRows[0];
// Positions run from 0 to 26. Adding or dropping a row stops the build here until the number is
// changed, a prompt to recheck the callers' constants.
static_assert(kCrMsgsCount == 27);
// Ids may skip values, as from 6 to 8 or 22 to 24, but must keep rising. Swapping two whole rows
// therefore fails to compile, while swapping only their texts goes unnoticed.
static_assert(vob::ids_ascending(kCrMsgsRows));
constexpr vob::MsgColumns<kCrMsgsCount> kCrMsgsColumns(kCrMsgsRows);

// The table keeps bare pointers into kCrMsgsColumns, so those columns must stay at namespace scope
// and live as long as the program.
const imsg_msg_table_t kCrMsgsTable = {
    "vob_lib", "vob/cr", 47, kCrMsgsCount, kCrMsgsColumns.texts.data(), kCrMsgsColumns.ids.data()};

}  // namespace

// The table has internal linkage, so other files reach it through this address, which is the same
// on each call and is not the caller's to free.
extern "C" const imsg_msg_table_t *_cr_vob_msg_table_adr(void) { return &kCrMsgsTable; }
