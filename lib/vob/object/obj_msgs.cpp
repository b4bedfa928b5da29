// The object module's message table, by index, with the catalogue id of each text.
#include "vob/object/obj_msgs.h"

#include "msg_rows.h"

namespace {

// Holds the object module's message texts and hands them out, with their catalogue ids, through
// one exported accessor. A row's position is its index and the number inside it is the catalogue
// id; the two drift apart because ids have gaps, so index 3 is id 30 and index 105 is id 237.
// Inserting or removing a row in the middle renumbers every row after it. The conversions in a
// text fix the arguments its caller must pass, in order: index 14 takes three strings. Some texts
// carry their own newline and others, such as index 17, do not.
constexpr vob::MsgRow kObjMsgsRows[] = {
    /* 0 */ {21, "%s=\"%s:%s\" (%s)"},
    /* 1 */ {22, "  %3lu: %lu\n"},
    /* 2 */ {23, "       %lu"},
    /* 3 */ {30, "  %s = %s\n"},
    /* 4 */ {31, "Cannot create an object with oid %s -- already exists.\n"},
    /* 5 */ {33, "Object already has an attribute of type \"%s\".\n"},
    /* 6 */ {38, "No attribute of type \"%s\" on object.\n"},
    /* 7 */ {55, "arrow in vob %s:\n"},
    /* 8 */ {62, "Trouble invalidating view/dezo caches for \"%s\": %s.\n"},
    /* 9 */ {78, "Trouble invalidating object in dezo/view caches: %s.\n"},
    /* 10 */ {79, "Trouble invalidating name \"%s\" in dezo/view caches: %s.\n"},
    /* 11 */ {80, "Cannot delete a predefined object.\n"},
    /* 12 */ {81, "Renaming predefined %s \"%s\" to \"%s\"!\n"},
    /* 13 */ {82, "Added attribute \"%s\" with value %s."},
    /* 14 */ {84, "Changed name of %s from \"%s\" to \"%s\"."},
    /* 15 */ {85, "Object is already locked.\n"},
    /* 16 */ {86, "Locked for all users (obsolete)."},
    /* 17 */ {87, "Locked except for users:"},
    /* 18 */ {88, "Locked for all users."},
    /* 19 */ {89, "Object is not locked.\n"},
    /* 20 */ {90, "Unable to determine name of derived object.\n"},
    /* 21 */ {93, "Attributes of type \"%s\" are allowed only on versions.\n"},
    /* 22 */ {94, "A version of the element already has an attribute of type \"%s\".\n"},
    /* 23 */ {95, "A version on the branch already has an attribute of type \"%s\".\n"},
    /* 24 */ {106, "%lu"},
    /* 25 */ {110, "CHMOD %s"},
    /* 26 */ {111, "CHOWN %s"},
    /* 27 */ {112, "CHGRP %s"},
    /* 28 */ {113, "Can't reprotect unshared derived object.\n"},
    /* 29 */ {114, "Adding group read rights so owner will have read access to data containers.\n"},
    /* 30 */
    {115, "Corresponding set-ID also disabled since set-ID requires execute permission.\n"},
    /* 31 */ {116, "Execute permission required for set-ID on execution.\n"},
    /* 32 */ {117, "Set-ID supported for files only.\n"},
    /* 33 */ {126, "New master replica is the same as the old one.\n"},
    /* 34 */ {133, "Changed master replica from \"%s\" to \"%s\"."},
    /* 35 */ {134, "Only namespace directories have an inheritance list.\n"},
    /* 36 */ {135, "Can't attach trigger \"%s\" because it is an all element trigger.\n"},
    /* 37 */ {136, "Trigger \"%s\" is already on object.\n"},
    /* 38 */ {137, "Trigger \"%s\" not attached because of element type restriction.\n"},
    /* 39 */ {138, "Trigger \"%s\" not found.\n"},
    /* 40 */ {140, "Replica has been deleted\n"},
    /* 41 */ {141, "Group read rights are missing; access will be limited.\n"},
    /* 42 */ {142, "%s:"},
    /* 43 */ {143, "%s=%s"},
    /* 44 */ {144, "%s=\"%s\""},
    /* 45 */ {145, "%s=%lu"},
    /* 46 */ {146, "%s=%lu (0x%lx)"},
    /* 47 */ {147, "Unable to create %s in VOB \"%s\" because it is not a project VOB.\n"},
    /* 48 */ {148, "Old and new names are identical: \"%s\".\n"},
    /* 49 */ {149, "%s=%8lu"},
    /* 50 */ {150, "%8lu  %s"},
    /* 51 */ {152, "%s=%d"},
    /* 52 */ {153, "Name generation is not supported for %s objects.\n"},
    /* 53 */ {155, "Predefined dependency hash=%lu\n"},
    /* 54 */ {156, "Build script hash=%lu\n"},
    /* 55 */ {158, "Unable to locate VOB \"%s\" from view \"%s\" server host \"%s\".\n"},
    /* 56 */ {160, "%s=0x%x"},
    /* 57 */ {162, "Branch \"%s\" has outstanding checkouts.\n"},
    /* 58 */ {163, "(dbid: %lu)"},
    /* 59 */
    {164,
     "Tandrel client that performed chmaster -default for branchtype \"%s\" needs a patch for "
     "defect #19602.\n"},
    /* 60 */ {165, "Snapshot view was not updated.  Feature not yet implemented.\n"},
    /* 61 */ {166, "Trouble updating object in snapshot view: %s.\n"},
    /* 62 */ {167, "Trouble updating name \"%s\" in snapshot view: %s.\n"},
    /* 63 */
    {168,
     "A separate update may need to be performed in order to reflect the results of the operation "
     "in the snapshot view.\n"},
    /* 64 */ {169, "Source and destination of a move must be in the same view.\n"},
    /* 65 */ {170, "Unable to update snapshot view for %s%s%s.\n"},
    /* 66 */
    {180, "Lost and found directory will not automatically be updated in the snapshot view.\n"},
    /* 67 */
    {181,
     "A separate update may need to be performed in order to reflect the addition of the new "
     "element in the lost and found directory.\n"},
    /* 68 */
    {182,
     "The snapshot view cannot be updated to reflect the results of the operation on \"%s\" "
     "because another update operation is in progress (since %s by %s (process %s)).\n"},
    /* 69 */
    {183,
     "The snapshot view cannot be updated to reflect the results of the operation because another "
     "update operation is in progress (since %s by %s (process %s)).\n"},
    /* 70 */
    {184,
     "A separate update may need to be performed in order to correctly synchronize the state of "
     "the object in the snapshot view.\n"},
    /* 71 */
    {185,
     "Branch type \"%s\" has branches (with default mastership) that have outstanding "
     "checkouts.\n"},
    /* 72 */ {186, "Reqmaster changed master replica from \"%s\" to \"%s\"."},
    /* 73 */ {187, "(oid: %s)"},
    /* 74 */ {188, "Attempt to change mastership of a non-mastered checkout.\n"},
    /* 75 */
    {189,
     "Attempt to change mastership of a non-mastered checkout that is not mastered by this "
     "replica.\n"},
    /* 76 */ {191, "Invalid mergetype value - %d.\n"},
    /* 77 */ {198, "Enable requests for mastership."},
    /* 78 */ {199, "Disable requests for mastership."},
    /* 79 */ {200, "Allow requests for mastership."},
    /* 80 */ {201, "Deny requests for mastership."},
    /* 81 */ {202, "Allow requests for mastership for all instances of this type."},
    /* 82 */ {203, "Deny requests for mastership for all instances of this type."},
    /* 83 */
    {206, "Branch type \"%s\" has at least one locked branch (with default mastership).\n"},
    /* 84 */
    {207, "A checkout on branch with oid:%s prevents transfer of mastership of its branch type.\n"},
    /* 85 */
    {208,
     "The branch with oid:%s is locked, which prevents transfer of mastership of its branch "
     "type.\n"},
    /* 86 */
    {209,
     "Requests for mastership of the branch with oid:%s are denied, which prevents transfer of "
     "mastership of its type.\n"},
    /* 87 */
    {210, "The branch type with oid:%s is locked, which prevents transfer of its mastership.\n"},
    /* 88 */
    {214,
     "A problem occurred while deleting a hyperlink (vob_oid=%s, hlinkh=%ld) on an object whose "
     "dbid is %ld.\n"},
    /* 89 */
    {215,
     "Cannot delete a cross-VOB hyperlink (vob_oid=%s, hlinkh=%ld) on an object whose dbid is %ld, "
     "because one of the VOB tags is unavailable.\n"},
    /* 90 */ {216, "Unknown mergetype - possibly set by newer client.\n"},
    /* 91 */ {218, "%s=%I64u"},
    /* 92 */ {220, "Can't specify -modmaster for a shared type.\n"},
    /* 93 */ {221, "Can't specify modmaster options until modmaster is enabled for VOB.\n"},
    /* 94 */ {222, "Can't specify -modmaster for a label type attached to checked out versions.\n"},
    /* 95 */ {227, "Unable to store new value of process variable \"%s\" in VOB database.\n"},
    /* 96 */ {228, "Set process variable named \"%s\".\n"},
    /* 97 */ {229, "Unable to delete the process variable \"%s\" in VOB database.\n"},
    /* 98 */ {230, "Deleted process variable named \"%s\".\n"},
    /* 99 */ {231, "    obj_next_batch_hlinks: start trans for next %d db records.\n"},
    /* 100 */
    {232,
     "    obj_next_batch_hlinks: server does not support new RPC, falling back to single "
     "transaction RPC.\n"},
    /* 101 */ {233, "%u blocking objects. %u checkouts %u locks.\n"},
    /* 102 */ {234, " %s: dbid:%lu: %s\n"},
    /* 103 */ {235, "checked out "},
    /* 104 */ {236, "locked "},
    /* 105 */ {237, "denied by branch"},
};
// Derived from the array itself: its total bytes divided by the bytes of one row. The trailing
// comma after the last row adds no element. It has to be a constant expression because it also
// serves as the template argument that sizes the columns below.
constexpr size_t kObjMsgsCount = sizeof kObjMsgsRows / sizeof kObjMsgsRows[0];
// Indexes run from 0 to 105, hence 106 rows. Adding or dropping a row stops the build until this
// number is changed too, which is the moment to check that the existing indexes still mean the
// same texts. The count alone does not prove that: removing index 5 and appending a new row at the
// end still gives 106, yet indexes 6 to 105 would each have moved down by one.
static_assert(kObjMsgsCount == 106);
// Checks the catalogue ids at compile time, in row order: 21, 22, 23, 30 and so on up to 237.
// Swapping indexes 4 and 5 would put id 33 before 31 and break that order. It also limits where a
// new text can go: id 238 fits at the end and leaves the existing indexes alone, while the unused
// id 32 would have to sit between 31 and 33 and shift everything from index 5 onward.
static_assert(vob::ids_ascending(kObjMsgsRows));
// Splits the rows into two parallel arrays, because the table handed out takes texts and ids
// through separate pointers. Entry i of both comes from row i, so index 4 pairs the "already
// exists" text with id 31. Being constexpr at namespace scope, the columns are built at compile
// time and last for the whole program, so pointers into them stay valid.
constexpr vob::MsgColumns<kObjMsgsCount> kObjMsgsColumns(kObjMsgsRows);

// The initialisers are positional, so their order must follow the fields of the struct. Both
// pointers refer to the columns above without copying them, and the count beside them is the
// length of each. The second string is the same text as kObjSubsystem in obj_priv.h, the subsystem
// name used there for tracing and error logging.
const imsg_msg_table_t kObjMsgsTable = {"vob_lib",
                                        "vob/obj",
                                        32,
                                        kObjMsgsCount,
                                        kObjMsgsColumns.texts.data(),
                                        kObjMsgsColumns.ids.data()};

}  // namespace

// The table has internal linkage, so other source files reach it through this function. C linkage
// keeps the symbol name unmangled, which means a declaration elsewhere must also be extern "C" to
// link. Each call returns the address of the same constant object with static lifetime: the caller
// must not free or modify it, and may keep the pointer.
extern "C" const imsg_msg_table_t *_obj_vob_msg_table_adr(void) { return &kObjMsgsTable; }
