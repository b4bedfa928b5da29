// The pool checker's message table, by index, with the catalogue id of each text (index + 1).
// Rows that no text takes stay empty.
#include "vob/check/ck_pool_db.h"

#include "msg_rows.h"

namespace {

// Holds the pool checker's message texts and hands them out as one constant table. Each row pairs
// a catalogue id with a text; the rows are split into a column of texts and a column of ids, and
// the table record points at both. Callers fetch that record through the function at the end and
// choose a message by its zero-based position, so index 84 gives "Pool: %s\n", whose id is 85. The
// data is constant, so callers need no set-up call. A row's position and its conversions are a
// contract with the code that prints it.
constexpr vob::MsgRow kCkPoolMsgsRows[] = {
    /* 0 */ {1, "Pool '%s' is not a '%s' poolkind.\n"},
    /* 1 */ {2, "Unable to produce pathnames for VOB objects.\n"},
    /* 2 */
    {3, "There seems to be some problem with the view specified for this session (\"%s\").\n"},
    /* 3 */ {4, "You should set a view context or specify a view tag for the session.\n"},
    /* 4 */ {5, "Do you want to continue anyway? "},
    /* 5 */ {6, "Starting \"%s\" processing at %s\n"},
    /* 6 */ {7, "Running from host: %s\n"},
    /* 7 */
    {8, "VOB hostname: %s\nVOB host storage pathname: %s\nVOB global storage pathname: %s\n"
        "VOB replica oid: %s\n"},
    /* 8 */ {9, "VOB host reference time: %s\n"},
    /* 9 */ {10, "Processing pools: "},
    /* 10 */
    {11, "You must correct any high level discrepancies between \n"
        "the VOB's %s storage directories and the VOB \ndatabase to enable further check / fi"
        "x processing.\nSee the administrator's manual.\n"},
    /* 11 */ {12, "<all>"},
    /* 12 */ {13, "Processing of misprotected containers is: %s\n"},
    /* 13 */ {14, "Processing of ndata containers is: %s\n"},
    /* 14 */ {15, "Processing of unreferenced containers is: %s\n"},
    /* 15 */
    {16, "Starting \"%s\" Referenced Container Checking at %s.\n"
        "\nThe pools will be checked for containers referenced by the \n"
        "VOB database. VOB objects with problem containers will be \n"
        "identified. \n\nSince checking of unlocked VOBs is allowed, some of the \n"
        "checking test results may have \"false-positives\". The fix \n"
        "processing will re-evaluate each of these identified \n"
        "\"problem\" VOB objects and address the concrete problems.\n"},
    /* 16 */ {17, "Fix processing mode: %s\n"},
    /* 17 */
    {18, "Starting \"%s\" Referenced Container Fixing at %s.\n"
        "There were missing and / or misprotected containers detected.\n"
        "This processing phase will attempt to correct those problems.\n"},
    /* 18 */ {19, "ENABLED"},
    /* 19 */
    {20, "\nReferenced container fix processing will reconcile the \n"
        "differences between the VOB database and the pools. \n"
        "Each previously identified \"problem object\" (file element \n"
        "or derived object for \"source\" and \"derived\" pools \n"
        "respectively) will be individually processed. The object's \n"
        "misprotected containers will be handled first. Then its \n"
        "missing containers will be handled.\n"},
    /* 20 */
    {21, "Starting \"%s\" Unreferenced Container Checking at %s.\n"
        "\nThe pools will be checked for containers that are not \n"
        "referenced by the VOB database.\n\nSince this checking can be performed on an unlock"
        "ed VOB, \nan age filtering constraint is applied to apparently \n"
        "unreferenced containers.  Unreferenced containers that \n"
        "may be needed to fix a broken VOB object's containers \n"
        "are not candidates for \"fix\" processing.\n"},
    /* 21 */ {22, "DISABLED"},
    /* 22 */
    {23, "Starting \"%s\" Unreferenced Container Fixing at %s.\n"
        "There were %d unreferenced containers detected.\nThis processing phase will attempt "
        "to eliminate \nthese unreferenced containers.\n"},
    /* 23 */ {24, "Not allowing fixes involving missing data.\n"},
    /* 24 */
    {25, "\nDo you want to begin unreferenced container fix processing? \n"
        "This processing will move the detected unreferenced containers \n"
        "(excluding those that were possibly needed to assist in fixing \n"
        "missing container problems) to the pool's lost and found area. \n"
        "At a later time, you can backup the lost and found area (just to \n"
        "be safe) and then delete it.\n"},
    /* 25 */
    {26, "\nWarning: You only checked a subset of the source pools in this VOB \n"
        "and/or you skipped the referenced container checking pass.  Therefore \n"
        "there may undetected objects with missing containers. Had these been \n"
        "detected, additional unreferenced containers may have been detected as \n"
        "\"unreferenced but needed\" (thereby not being moved to the lost and found \n"
        "area during fix processing). We strongly recommend that you \n"
        "only use fix processing when all pools are being processed and \n"
        "when the referenced container pass processing is also performed!"},
    /* 26 */ {27, "Allowing fixes with missing data created since: %s.\n"},
    /* 27 */ {28, "Allowing fixes involving any missing data.\n"},
    /* 28 */ {29, "Poolkind transcript log: %s\n"},
    /* 29 */ {30, "%s: pool locks - not yet implemented.\n"},
    /* 30 */ {31, "Checking the installed type managers..."},
    /* 31 */
    {32, "Some installed type managers are missing operations that are critical for checkvob s"
        "upport.\n"},
    /* 32 */ {33, "Installed type managers are OK.\n"},
    /* 33 */ {34, "Checking \"%s\" pool root storage areas...\n"},
    /* 34 */ {35, "Pool root storage areas are OK.\n"},
    /* 35 */
    {36, "Full cleartext pool processing is not yet implemented.\n"
        "Container check / fix processing is being skipped.\n"},
    /* 36 */ {37, "Installed type manager \"%s\" does not support operation \"%s\".\n"},
    /* 37 */ {38, "Completed \"%s\" processing at %s\n"},
    /* 38 */ {39, "\"%s\" Processing Summary:\n"},
    /* 39 */ {40, "*** Referenced Container Check Processing was not performed.\n"},
    /* 40 */
    {41, "Excessive unique protection problem descriptions, description unavailable.\n"},
    /* 41 */ {42, "*** Referenced Container Fix Processing was not performed.\n"},
    /* 42 */ {43, "*** Unreferenced Container Check Processing was not performed.\n"},
    /* 43 */ {44, "*** Unreferenced Container Fix Processing was not performed.\n"},
    /* 44 */ {45, "Referenced Container Check Processing Time: %s\n"},
    /* 45 */ {46, "Referenced Container Fix Processing Time: %s\n"},
    /* 46 */ {47, "Unreferenced Container Check Processing Time: %s\n"},
    /* 47 */ {48, "Unreferenced Container Fix Processing Time: %s\n"},
    /* 48 */ {49, "*** "},
    /* 49 */ {50, "%.2d:%.2d:%.2d"},
    /* 50 */ {51, "The installed type managers are not properly setup.\n"},
    /* 51 */ {52, "The pool roots are not healthy.\n"},
    /* 52 */ {53, "Totals of all processed pools"},
    /* 53 */ {54, "The VOB's %ss have some serious problems.\n"},
    /* 54 */ {55, "The VOB's %ss have some minor problems.\n"},
    /* 55 */ {56, "Unable to determine the state of the VOB's %ss.\n"},
    /* 56 */
    {57, "File element reconciliation processing attempts to recover as much \n"
        "version data as possible when dealing with missing containers, \n"
        "reconstructing the element's containers as required.  The absence \n"
        "of version data in the pools will result in these versions \n"
        "irreversibly becoming \"no data versions\" (i.e., as if a \n"
        "\"rmver -data\" operation had been performed).\n"},
    /* 57 */ {58, "The VOB's %ss are healthy.\n"},
    /* 58 */
    {59, "PoolKind=%s Pool=\"%s\" InitialNdataObjs=%d InitialMisprotectedObjs=%d FinalNdataObj"
        "s=%d FinalMisprotectedObjs=%d FixedDataLossObjs=%d FixedDataLossItems=%d\n"},
    /* 59 */ {60, "Transcript log: %s\n"},
    /* 60 */ {61, "====================================\n"},
    /* 61 */ {62, "Performing %s setup processing.\n"},
    /* 62 */
    {63, "\nThe session processing can continue without the ability \n"
        "to generate pathnames.  However, only object ids will be \n"
        "printed in error reports for problem VOB objects.  \n"
        "We strongly recommend that you specify a useful view \n"
        "environment and restart the processing.\n"},
    /* 63 */ {64, "Setup 'fix' processing is: %s.\n"},
    /* 64 */ {65, "Checking the %s roots and their identity information...\n"},
    /* 65 */ {66, "The %s roots are properly setup.\n"},
    /* 66 */ {67, "The %s roots are not properly setup.\n"},
    /* 67 */ {68, "Checking the %s container pathnames for each element in the VOB...\n"},
    /* 68 */ {69, "Determining the number of objects to process...\n"},
    /* 69 */ {70, "."},
    /* 70 */ {71, "Processing element dbid:0x%x (%lu remaining) ...\n"},
    /* 71 */ {72, "Element %s is not setup.\n"},
    /* 72 */ {73, "dbid:0x%lx"},
    /* 73 */ {74, "Pool container setup results:\n"},
    /* 74 */ {75, "    %6d Elements checked\n"},
    /* 75 */ {76, "        %6d originally OK\n"},
    /* 76 */ {77, "        %6d setup OK\n"},
    /* 77 */ {78, "        %6d setup skipped\n"},
    /* 78 */ {79, "        %6d setup failed\n"},
    /* 79 */ {80, "Overall %s processing summary:\n"},
    /* 80 */ {81, "The pools' containers are properly setup.\n"},
    /* 81 */ {82, "The pools' containers are not properly setup.\n"},
    /* 82 */ {83, "The %ss are properly setup.\n"},
    /* 83 */ {84, "The %ss are not properly setup.\n"},
    /* 84 */ {85, "Pool: %s\n"},
    /* 85 */ {86, "Referenced container check processing:\n"},
    /* 86 */ {87, "    %d containers checked\n"},
    /* 87 */ {88, "misprotected"},
    /* 88 */ {89, "missing"},
    /* 89 */ {90, "unrecognized_state"},
    /* 90 */ {91, "        %6d ndata     %6d misprotected\n"},
    /* 91 */ {92, "        %6d with unexpected pathnames.\n"},
    /* 92 */ {93, "    %d objects checked\n"},
    /* 93 */ {94, "Referenced container fix processing:\n"},
    /* 94 */ {95, "    %d Initial objects with problem containers.\n"},
    /* 95 */ {96, "    %d Final objects with problem containers.\n"},
    /* 96 */ {97, "    %d Fixed objects suffered data loss (%d lost data items).\n"},
    /* 97 */ {98, "Unreferenced container check processing:\n"},
    /* 98 */ {99, "    %d containers checked     (%I64d kbytes)\n"},
    /* 99 */ {100, "        %6d unreferenced but under age      (%I64d kbytes)\n"},
    /* 100 */ {101, "        %6d unreferenced but maybe needed   (%I64d kbytes)\n"},
    /* 101 */ {102, "        %6d unreferenced but scheduled for deletion   (%I64d kbytes)\n"},
    /* 102 */ {103, "    %d unreferenced containers (%I64d kbytes, %d empty)\n"},
    /* 103 */ {104, "Unreferenced container fix processing:\n"},
    /* 104 */ {105, "    %d containers moved to lost and found (%I64d kbytes)\n"},
    /* 105 */ {106, "Unexpected pool directory for container \"%s\" : should be \"%s\"\n"},
    /* 106 */ {107, "... %d containers checked; %d broken (%d missing, %d misprotected)\n"},
    /* 107 */ {108, "Completed \"%s\" Referenced Container Checking at %s.\n"},
    /* 108 */
    {109, "The following %d objects were detected as probably having problems \n"
        "with their containers:\n"},
    /* 109 */ {110, "    %s\n"},
    /* 110 */ {111, "Check Processing Summary:\n"},
    /* 111 */
    {112, "Derived pool fix processing will delete Derived Objects that \n"
        "are missing their containers.\n"},
    /* 112 */ {113, "Do you want to begin fix processing?"},
    /* 113 */ {114, "\nProcessing terminated at user's request.\n"},
    /* 114 */ {115, "\nOK. Proceeding with fix processing.\n"},
    /* 115 */ {116, "fix_problem_cobjs: %d to process.\n"},
    /* 116 */ {117, "(%d objects processed, %d remaining)\n"},
    /* 117 */ {118, "Completed \"%s\" Referenced Container Fixing at %s.\n"},
    /* 118 */ {119, "Fix Processing Summary:\n"},
    /* 119 */ {120, "Unable to acquire pool '%s's list of containers.\n"},
    /* 120 */ {121, "unreferenced: %s %I64d bytes %s\n"},
    /* 121 */ {122, "unreferenced but needed: %s %I64d bytes %s\n"},
    /* 122 */ {123, "unreferenced but under age: %s %I64d bytes %s\n"},
    /* 123 */ {124, "unreferenced but scheduled for deletion: %s %I64d bytes %s\n"},
    /* 124 */ {125, "... %d containers checked; %d unreferenced (%d empty), %d KB.\n"},
    /* 125 */ {126, "Completed \"%s\" Unreferenced Container Checking at %s.\n"},
    /* 126 */
    {127, "\nMoving unreferenced container to pool's lost and found area\n"
        "    %s   %I64d bytes\n"},
    /* 127 */ {128, "done (had to rename to %s)\n"},
    /* 128 */ {129, "Completed \"%s\" Unreferenced Container Fixing at %s.\n"},
};
// The count is the size of the whole array divided by the size of one row, so it follows the rows
// without being kept by hand. It has to be a constant expression, because it is the template
// argument of the columns as well as the count stored in the table and the figure checked below.
// The highest valid index is one less than the count: 129 rows give indexes 0 to 128.
constexpr size_t kCkPoolMsgsCount = sizeof kCkPoolMsgsRows / sizeof kCkPoolMsgsRows[0];
// Callers hold indexes as plain enum numbers, so a row dropped or slipped in by accident would
// shift each later message without an error on their side. The fixed count stops the build
// instead. With row 10 gone, for example, 128 rows would remain and index 84 would print
// "Referenced container check processing:" where the pool title belongs. A new text therefore goes
// at the end, as index 129 with id 130, and this number rises to 130 with it.
static_assert(kCkPoolMsgsCount == 129);
// Guards the order of the ids, which the count cannot see: swapping rows 84 and 85 still leaves
// 129 rows, but the ids would then run 86, 85. The rows keep a stricter rule than rising order,
// namely that each id is its index plus 1, with no gaps: 1 at index 0 and 129 at index 128. Keep
// that rule by hand when editing. If two texts change places while the ids stay in sequence, both
// checks still pass, and callers print the wrong message.
static_assert(vob::ids_ascending(kCkPoolMsgsRows));
// Rearranges the pairs into one array of texts and one of ids, because the table record takes a
// separate pointer to each. Position n in both must stand for row n, or a text would be paired
// with another message's id. The object is computed during compilation and has static storage. The
// storage matters because the table below keeps bare pointers into it, and those would dangle if
// the columns were a local or temporary object.
constexpr vob::MsgColumns<kCkPoolMsgsCount> kCkPoolMsgsColumns(kCkPoolMsgsRows);

// The members are filled by position, so their order must follow the declaration of
// imsg_msg_table_t. The record holds no texts itself, only the addresses of the two columns, and
// its count must describe those same columns, since it marks where the valid indexes end. Being in
// the unnamed namespace, the table cannot be named from other sources, which reach it through the
// function below.
const imsg_msg_table_t kCkPoolMsgsTable = {"vob_lib",
                                           "vob/ck_pool",
                                           62,
                                           kCkPoolMsgsCount,
                                           kCkPoolMsgsColumns.texts.data(),
                                           kCkPoolMsgsColumns.ids.data()};

}  // namespace

// Returns the same address on each call; the table is static, so the caller has nothing to
// release. Callers pass it with an index to the message functions. Because the text is picked at
// run time, the compiler cannot compare the arguments with its conversions, so whoever edits a row
// must check its callers. Row 98 takes a count and then a 64-bit kilobyte figure, row 90 takes two
// ints, and row 49 takes hours, minutes and seconds, so that a phase of 3725 seconds shows as
// 01:02:05.
extern "C" const imsg_msg_table_t *_ck_pool_vob_msg_table_adr(void) { return &kCkPoolMsgsTable; }
