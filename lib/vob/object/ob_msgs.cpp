// The VOB module's message table, by index, with the catalogue id of each text.  Indexes 85
// and 86 hold no text: no operation prints them, and their ids keep the order of the rest.
#include "vob/object/ob_msgs.h"

#include "msg_rows.h"

namespace {

// Holds the text and the catalogue id of each VOB module message and publishes them as one imsg
// table. A caller picks a message by index, the row's position here, and not by id: index 11 has
// id 13, as no row has id 12. The rows keep each pair together for editing; after the compile-time
// checks, kObMsgsColumns splits them into a texts array and an ids array, and kObMsgsTable points
// at both. _ob_vob_msg_table_adr hands that table to code such as ob_protect_w.cpp, which passes
// it to imsg_print with an index and the arguments the text's conversions need.
constexpr vob::MsgRow kObMsgsRows[] = {
    /* 0 */ {1, "Unable to create versioned object base database \"%s\".\n"},
    /* 1 */ {2, "Can't create versioned object base in another VOB: \"%s\".\n"},
    /* 2 */ {3, "Unable to delete versioned object base database \"%s\".\n"},
    /* 3 */ {4, "Unable to delete versioned object base directory \"%s\".\n"},
    /* 4 */ {5, "Versioned object base \"%s\" not deleted.\n"},
    /* 5 */ {6, "Versioned object base \"%s\" was partially deleted.\n"},
    /* 6 */ {7, "Versioned object base \"%s\" may have been partially deleted.\n"},
    /* 7 */ {8, "Versioned object base \"%s\" may not have been completely deleted.\n"},
    /* 8 */ {9, "Versioned object base \"%s\" has been deleted.\n"},
    /* 9 */ {10, "Cannot delete versioned object base while transaction in progress: \"%s\"\n"},
    /* 10 */
    {11,
     "Transaction on %d VOB(s) was not completed consistently (%d VOB(s) committed, %d VOB(s) "
     "aborted).\n"},
    /* 11 */ {13, "VOB is not locked consistently:\n"},
    /* 12 */ {14, "VOB object is locked for some users.\n"},
    /* 13 */ {15, "VOB object is locked.\n"},
    /* 14 */ {16, "VOB object is unlocked.\n"},
    /* 15 */ {17, "Main database area is locked.\n"},
    /* 16 */ {18, "Main database area is unlocked.\n"},
    /* 17 */ {19, "DO link count database area is locked.\n"},
    /* 18 */ {20, "DO link count database area is unlocked.\n"},
    /* 19 */ {21, "If this state persists, unlock VOB (and reset lock if desired).\n"},
    /* 20 */ {24, "Versioned object base is not on local host.\n"},
    /* 21 */ {25, "Could not get the schema of your database \"%s\".\n"},
    /* 22 */ {26, "Dump has already been performed.\n"},
    /* 23 */ {27, "Did not find a database in \"%s\".\n"},
    /* 24 */ {28, "Database must be recovered before it can be dumped, use \"%s\" script.\n"},
    /* 25 */ {29, "Install new Quillon software before using this database.\n"},
    /* 26 */ {30, "Could not remove shadow database.\n"},
    /* 27 */ {32, "Could not find dumper.\n"},
    /* 28 */ {33, "Database must be dumped before it can be loaded.\n"},
    /* 29 */ {42, "Could not check for recovery.\n"},
    /* 30 */ {44, "Could not dump database.\n"},
    /* 31 */ {45, "Could not load database.\n"},
    /* 32 */ {47, "Loading database...\n"},
    /* 33 */ {48, "Dumping database...\n"},
    /* 34 */ {50, "Only root can perform this operation.\n"},
    /* 35 */ {51, "There is an administrative lock on this versioned object base.\n"},
    /* 36 */ {52, "The lock is held by process id %d\n"},
    /* 37 */ {53, "pool: \"%s\" is remote.\n"},
    /* 38 */ {54, "Login to the remote machine \"%s\".\n"},
    /* 39 */ {55, "Then run this command again, or run the chown_pool script.\n"},
    /* 40 */ {56, "Protection on \"%s\" is not set properly.\n"},
    /* 41 */ {57, "Cannot change protection from a remote machine.\n"},
    /* 42 */ {58, "Unable to delete versioned object base pool directory \"%s\".\n"},
    /* 43 */ {59, "Renamed old database directory to \"%s\".\n"},
    /* 44 */ {60, "Please remove this database backup when you are satisfied with the reformat.\n"},
    /* 45 */ {61, "Versioned object base owner is already \"%s\".\n"},
    /* 46 */ {62, "Versioned object base group is already \"%s\".\n"},
    /* 47 */ {63, "\"%s\" is already in the group list for this versioned object base.\n"},
    /* 48 */ {64, "\"%s\" is not in the group list for this versioned object base.\n"},
    /* 49 */ {65, "Versioned object base owner (%s.%s) is unable to create this directory.\n"},
    /* 50 */ {66, "Can't turn off replication -- other replicas still exist.\n"},
    /* 51 */ {67, "Unable to get VOB object registry information for replica uuid \"%s\".\n"},
    /* 52 */ {68, "Could not add VOB to object registry.\n"},
    /* 53 */ {69, "Could not get database disk usage.\n"},
    /* 54 */ {70, "Database must be reformatted before replica dump.\n"},
    /* 55 */ {71, "More than one replica found for vob %s\n"},
    /* 56 */ {72, "Database dumper \"%s\" must be setUID and owned by the super-user.\n"},
    /* 57 */ {73, "Please see the db_dumper man page.\n"},
    /* 58 */ {74, "Setting user-ID to: \"%s.%s\"\n"},
    /* 59 */ {75, "Vob already registered before reformat\n"},
    /* 60 */ {76, "Unable to access administrative VOB \"%s\" of VOB \"%s\".\n"},
    /* 61 */ {77, "Unable to determine administrative VOB of VOB \"%s\".\n"},
    /* 62 */ {84, "Locked for dump"},
    /* 63 */ {85, "Unlock after loading"},
    /* 64 */ {86, "Locked for replica dump"},
    /* 65 */ {89, "Error updating vob_server.\n"},
    /* 66 */ {90, "Error initializing vob_server.\n"},
    /* 67 */ {91, "Versioned object base was not in migration mode.\n"},
    /* 68 */ {92, "Operation \"%s\" failed: %d\n"},
    /* 69 */ {93, "Resetting VOB protection is not yet implemented on Windows NT\n"},
    /* 70 */
    {94,
     "Unable to rename versioned object base storage directory \"%s\" prior to deleting it. "
     "Possible causes:\n- The VOB may still be in use by users or Quillon server processes. (Try "
     "removing the VOB later.)\n- The protection of the VOB storage directory or its parent "
     "directory may prohibit renaming. (You must have \"write\" permission to the parent directory "
     "and full permission to the VOB storage directory).\n"},
    /* 71 */ {95, "Unable to access client VOB \"%s\" of VOB \"%s\".\n"},
    /* 72 */ {96, "Unable to determine client VOB of VOB \"%s\".\n"},
    /* 73 */
    {97, "The specified creation feature level (%d) is invalid (it must be\nbetween %d and %d).\n"},
    /* 74 */
    {98,
     "The specified creation feature level (%d) is less than the minimum required\nfor VOBs of "
     "this type (%d).\n"},
    /* 75 */
    {99,
     "The family feature level can not be set higher\nthan the smallest replica feature level of "
     "all the family's replicas\n(the smallest is %d).\n"},
    /* 76 */ {100, "The new VOB family feature level must be no greater than %d.\n"},
    /* 77 */
    {101,
     "The new VOB family feature level must be greater than the\ncurrent feature level (%d).\n"},
    /* 78 */
    {102,
     "The VOB family's current feature level (%d) is already at or above the specified\nfeature "
     "level (%d).\n"},
    /* 79 */ {103, "Raised VOB family feature level from %d to %d.\n"},
    /* 80 */ {104, "The VOB family's feature level was changed by another process.\n"},
    /* 81 */
    {105,
     "The feature level of at least one replica is unknown;\nthe VOB family feature level can not "
     "be raised.\n"},
    /* 82 */ {106, "Unable to determine if element (dbid:%d) is sync-locked.\n"},
    /* 83 */
    {107,
     "VOB has sync-locked element (dbid:%d), a replica cannot be created while relocate is in "
     "progress.\n"},
    /* 84 */ {108, "Unable to scan VOB for sync-locked elements.\n"},
    /* 85 */ {109, ""},  // printed by no operation of this system
    /* 86 */ {110, ""},  // printed by no operation of this system
    /* 87 */ {111, "VOB creation is disallowed between client and heterogeneous server \"%s\".\n"},
    /* 88 */ {112, "VOB deletion is disallowed between client and heterogeneous server \"%s\".\n"},
    /* 89 */ {136, "brokd_get_handle failed, hostname is \"%s\".\n"},
    /* 90 */ {137, "Could not remove a checked out version; dbid = %ld.\n"},
    /* 91 */ {144, "Some view references are still left in the VOB.\n"},
    /* 92 */
    {150,
     "Unable to raise VOB family feature level. Feature level (%d) is not supported with VOB "
     "schema version (%d).\n"},
    /* 93 */
    {151,
     "Unable to create VOB. Feature level (%d) is not supported with VOB schema version (%d).\n"},
    /* 94 */ {152, "Specifed VOB schema version (%d) is not supported on host %s.\n"},
    /* 95 */ {153, "Can't specify -schema value when creating a VOB on host %s.\n"},
    /* 96 */ {155, "Must enable modmaster property at the replica which masters the VOB object.\n"},
    /* 97 */ {156, "Another process has created derived objects in this view.\n"},
    /* 98 */ {157, "Changed VOB ACL protection to: %s.\n"},
    /* 99 */
    {162,
     "Searching for evil twins not supported at feature level %d (requires feature level %d).\n"},
    /* 100 */ {164, "Unable to lock policy \"%s\". Continuing.\n"},
    /* 101 */ {165, "Unable to unlock policy \"%s\". Continuing.\n"},
    /* 102 */ {166, "Unable to lock rolemap \"%s\". Continuing.\n"},
    /* 103 */ {167, "Unable to unlock rolemap \"%s\". Continuing.\n"},
    /* 104 */ {168, "  Processed %d \"%s\" objects.\n"},
    /* 105 */ {169, "ACLs are already enforced for the specified VOB.\n"},
    /* 106 */ {170, "\"%s\" objects are not available at VOB feature level %d.\n"},
    /* 107 */
    {171,
     "This operation may take a long time to complete.\nDuring this time, all policies and "
     "rolemaps will be locked as they are processed.\n"},
    /* 108 */ {172, "Completed processing all VOB objects.\n"},
    /* 109 */ {173, "Minimum client feature level must be in the range of \"%d\" to \"%d\".\n"},
    /* 110 */ {174, "Protecting VOB objects...\n"},
    /* 111 */ {177, "Applying ACLs to element containers...\n"},
    /* 112 */ {178, "Unable to remove cross-vob hyperlink, vob=%s hlink dbid=%d: %s\n"},
};
// The count comes from the array itself, so it covers the two empty rows as well; leaving those
// out would move index 87 and everything after it down by two. With 113 rows the valid indexes run
// from 0 to 112. The same constant sizes kObMsgsColumns and is stored in kObMsgsTable, so rows,
// columns and table can't disagree about the length.
constexpr size_t kObMsgsCount = sizeof kObMsgsRows / sizeof kObMsgsRows[0];
// Callers hold indexes as plain numbers, like kApplyingAcls = 111 in ob_protect_w.cpp, so a row
// added or dropped in the middle would silently give them another text. A changed total stops the
// build here, which is the moment to check the callers' constants before editing 113. A row
// appended after index 112 shifts nothing, but still needs this number raised.
static_assert(kObMsgsCount == 113);
// The total alone can't notice two rows that changed places; the ids can, since a row moved
// together with its id breaks the ascending order. Swapping indexes 10 and 11, for example, would
// put id 13 before id 11. Gaps are allowed, as in the step from 112 at index 88 to 136 at index
// 89. A text exchanged without its id goes unnoticed, so edit texts in place.
static_assert(vob::ids_ascending(kObMsgsRows));
// The table wants texts and ids as two separate arrays, while the rows above hold them in pairs,
// so this object is the split copy: element i of each array comes from row i. Being constexpr, it
// is built during compilation. It must stay at namespace scope, because kObMsgsTable keeps raw
// pointers into its arrays and an object of shorter life would leave them dangling.
constexpr vob::MsgColumns<kObMsgsCount> kObMsgsColumns(kObMsgsRows);

// The initializers are positional, so their order has to follow the fields of imsg_msg_table_t.
// The second string, "vob/ob", is also the subsystem name that ob_protect_w.cpp gives to
// imsg_trace_wanted. One count serves both pointers, so an index checked against it is in range
// for the text and for the id alike.
const imsg_msg_table_t kObMsgsTable = {
    "vob_lib", "vob/ob", 25, kObMsgsCount, kObMsgsColumns.texts.data(), kObMsgsColumns.ids.data()};

}  // namespace

// The table has internal linkage, so other source files reach it through this function. Each call
// returns the address of the same constant object, which lives as long as the program: callers may
// keep the pointer and must not free it. The C linkage leaves the symbol name unmangled, so
// declaration and definition have to agree on it.
extern "C" const imsg_msg_table_t *_ob_vob_msg_table_adr(void) { return &kObMsgsTable; }
