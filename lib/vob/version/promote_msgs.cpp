// The message table of the promote protocol (its client and the view host's promote server),
// by index, with the catalogue id of each text.
#include "vob/version/promote.h"

#include "msg_rows.h"

namespace {

// Position and id are different numbers. Id 12 is not used, so rows 0 to 10 have id = index + 1
// and rows 11 to 35 have id = index + 2. The client selects rows by position, so a new row belongs
// at the end. The conversions in a text must agree with the arguments its callers pass: row 35
// takes the operation and then the host.
constexpr vob::MsgRow kPromoteMsgsRows[] = {
    /* 0 */ {1, "Bad VOB OID in vob %s\n"},
    /* 1 */ {2, "Unable to find VOB OID %s\n"},
    /* 2 */ {3, "%s is not a VOB\n"},
    /* 3 */ {4, "Pathname for DO copy must be view_relative: %s\n"},
    /* 4 */ {5, "Unable to unwhere pathname %s\n"},
    /* 5 */ {6, "Destination path %s for DO copy must exist\n"},
    /* 6 */ {7, "Overwrite of destination DO %s disallowed\n"},
    /* 7 */ {8, "Error copying %s to %s\n"},
    /* 8 */ {9, "----------calls--c/s--rt/call\n"},
    /* 9 */ {10, "%-10s %4d %5.2f %4.3f %3.0f%%\n"},
    /* 10 */ {11, "Totals     %4d %5.2f       %3.0f%%\n"},
    /* 11 */ {13, "usage:%s <view_path>\n"},
    /* 12 */ {14, "%s is not a view\n"},
    /* 13 */ {15, "View %s, on host: %s\n"},
    /* 14 */ {16, "Exiting, status = %d\n"},
    /* 15 */ {17, "unable to free arguments.\n"},
    /* 16 */ {18, "can't register vob_server service\n"},
    /* 17 */ {19, "socket: %s"},
    /* 18 */ {20, "bind: %s"},
    /* 19 */ {21, "getsockname: %s"},
    /* 20 */ {22, "can't create a socket\n"},
    /* 21 */ {23, "Unable to find brokd\n"},
    /* 22 */ {24, "Problem starting promote_server for view %s:%s\n"},
    /* 23 */ {25, "Connected to wrong view_server '%s'\n"},
    /* 24 */ {26, "Unable to contact promote svr %s:%s\n"},
    /* 25 */ {27, "See brokd or promote error logs on host %s\n"},
    /* 26 */ {28, "Timed out trying to start promote_server for view %s:%s\n"},
    /* 27 */ {29, "Unable to get VOB object registry information for vob uuid \"%s\": %s\n"},
    /* 28 */ {30, "Unable to get VOB tag registry information for replica uuid \"%s\": %s\n"},
    /* 29 */ {31, "More than one replica found for vob %s\n"},
    /* 30 */ {32, "Accept failed: %s\n"},
    /* 31 */ {33, "cannot create fd service.\n"},
    /* 32 */ {34, "unable to register promote server interface.\n"},
    /* 33 */ {35, "Listen failed: %s\n"},
    /* 34 */ {36, "rt_handle_fd failed\n"},
    /* 35 */ {37, "Promote server operation \"%s\" failed.\n           Additional information may "
                  "be available in the promote_log on host \"%s\"\n"},
};
constexpr size_t kPromoteMsgsCount = sizeof kPromoteMsgsRows / sizeof kPromoteMsgsRows[0];
// The client's highest constant is 35, the last row here. Adding or removing a row stops the build
// until this number is changed too, which is the moment to check the client's constants.
static_assert(kPromoteMsgsCount == 36);
static_assert(vob::ids_ascending(kPromoteMsgsRows));
// Splits the rows into one array of texts and one of ids, which is the form the message table
// takes. The arrays have static storage, so the pointers stored in kPromoteMsgsTable stay valid
// for the whole run.
constexpr vob::MsgColumns<kPromoteMsgsCount> kPromoteMsgsColumns(kPromoteMsgsRows);

const imsg_msg_table_t kPromoteMsgsTable = {"vob_lib",
                                            "promote",
                                            42,
                                            kPromoteMsgsCount,
                                            kPromoteMsgsColumns.texts.data(),
                                            kPromoteMsgsColumns.ids.data()};

}  // namespace

// The table itself is local to this file, and other code reaches it through this function. The
// pointer refers to static data and must not be freed.
extern "C" const imsg_msg_table_t *_promote_vob_msg_table_adr(void) { return &kPromoteMsgsTable; }
