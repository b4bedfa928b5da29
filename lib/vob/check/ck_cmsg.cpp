// The checkers' common message table, by index, with the catalogue id of each text.
#include "vob/check/ck_utl.h"

#include "msg_rows.h"

namespace {

// Callers select a text by its position here, not by its catalogue id, and the two drift apart:
// position 6 has id 8 and position 9 has id 13. Removing or moving a row would therefore shift the
// text behind every later index, so new rows belong at the end. Each literal is split after the
// \x01 escapes because a hexadecimal escape takes in all the hex digits that follow it, and the 1
// and B of "1B" would otherwise become part of it.
constexpr vob::MsgRow kCkCmsgRows[] = {
    /* 0 */ {1, "Fixing %d misprotected containers...\n"},
    /* 1 */ {2, "fixing protections on: %s\n"},
    /* 2 */ {3, "Skipping misprotected container fixing phase (processing not requested).\n"},
    /* 3 */ {4, "Skipping missing container fixing phase (processing not requested).\n"},
    /* 4 */
    {5, "The protections on the container aren't allowing the VOB's vob_server \nto modify them "
        "(perhaps the VOB's vob_server isn't running with its \ncorrect identity?). \nRefer to "
        "the administrator's manual for more information.\n"},
    /* 5 */ {6, "Unable to fix container's protections.\n"},
    /* 6 */
    {8, "\x01\x01" "1B\nUpdating the VOB database with the results of \nfix processing has been "
        "disabled. The missing container \n'fix' actions will NOT be applied to the VOB. "
        "\nMisprotected containers will not be fixed.\n\x01\x01" "0B"},
    /* 7 */ {9, "\x01\x01" "1BProcessing was terminated.\x01\x01" "0B\n"},
    /* 8 */ {11, "    %s (%s)\n"},
    /* 9 */
    {13, "\x01\x01" "1BInitial container status:\x01\x01" "0B %d missing, %d misprotected.\n"},
    /* 10 */
    {14, "\x01\x01" "1BFinal container status:\x01\x01" "0B %d missing, %d misprotected.\n"},
    // Keeps its place and is never printed.
    /* 11 */ {15, ""},
    /* 12 */
    {16, "Unable to proceed with processing for \x01\x01" "1B\"%s\"\x01\x01" "0B.\n"},
    /* 13 */ {17, "Call Customer Support for assistance.\n"},
    /* 14 */ {18, "Unable to proceed.\n"},
    /* 15 */ {19, "Unexpected (malformed) container pathname: %s\n"},
    /* 16 */ {20, "\n=================================================================\n"},
    /* 17 */ {21, "=================================================================\n\n"},
    /* 18 */ {22, "Unable to create log set directory '%s': %s.\n"},
    /* 19 */ {23, "Unable to create log file '%s': %s.\n"},
    /* 20 */
    {24, "Version mismatch, the VOB does not provide the semantics needed by this client.\n"},
    /* 21 */ {25, "\n---------- Container problem report: \n"},
    /* 22 */
    {26, "The %s roots look OK, however some of the pools are missing identity information.\n"},
    /* 23 */ {27, "Use the checkvob command's '-setup' option to setup the VOB.\n"},
    /* 24 */
    {28, "Some components of the VOB have not been setup to enable checkvob to completely do "
         "its job.\n"},
    /* 25 */
    {30, "\x01\x01" "1BFix processing resulting in data loss was not allowed.\x01\x01" "0B\n"},
    /* 26 */ {31, "Fix processing can only be run from the VOB's host \"%s\".\n"},
    /* 27 */
    {32, "\x01\x01" "1BFix processing resulting in the loss of all non-version-0 versions is not "
         "allowed.\n\x01\x01" "0B"},
    /* 28 */
    {33, "\x01\x01" "1BFix processing resulting in the loss of versions older than %s was not "
         "allowed.\n\x01\x01" "0B"},
    /* 29 */ {34, "VOB \"%s\" is not locked.\n"},
};
constexpr size_t kCkCmsgCount = sizeof kCkCmsgRows / sizeof kCkCmsgRows[0];
// Catches a row added or dropped without thought for the indexes that other code holds. It cannot
// notice two rows that changed places.
static_assert(kCkCmsgCount == 30);
// Gaps between ids are accepted, as between 6 and 8 or 9 and 11, but a new row has to continue the
// ascending order.
static_assert(vob::ids_ascending(kCkCmsgRows));
// Splits the rows at compile time into one array of texts and one of ids, where the same position
// belongs to the same row. It has to live at namespace scope, because the table below keeps
// pointers into it.
constexpr vob::MsgColumns<kCkCmsgCount> kCkCmsgColumns(kCkCmsgRows);

const imsg_msg_table_t kCkCmsgTable = {"vob_lib",
                                       "vob/ck_cmsg",
                                       67,
                                       kCkCmsgCount,
                                       kCkCmsgColumns.texts.data(),
                                       kCkCmsgColumns.ids.data()};

}  // namespace

// Hands out the address of a constant that lasts as long as the program, so callers may keep it
// and must not free it.
extern "C" const imsg_msg_table_t *_ck_cmsg_vob_msg_table_adr(void) { return &kCkCmsgTable; }
