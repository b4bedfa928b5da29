// The vob server's message table and the VOB database RPC server's, by index; catalogue ids
// run from 1.
#include "vob/session/vobsvr_msgs.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Holds two constant sets of printf-style texts and hands each out as a message table through an
// exported C function. A text's position fixes its catalogue id, because the id arrays are
// generated as position plus one: texts 0 and 86 of this array get ids 1 and 87. A table record
// ties texts, ids and count together, and an accessor returns that record's address. All of it is
// constant data with static lifetime, so no set-up call is needed. Add a new text at the end of
// its array, since inserting or removing one shifts the id of each text after it.
constexpr const char *kVobsvrTexts[] = {
    /* 0 */ "usage:%s <vob_path>\n",
    /* 1 */ "using %s, on host: %s\n",
    /* 2 */ "Exiting, status = %d\n",
    /* 3 */ "Already running as pid %d\n",
    /* 4 */ "unable to free arguments.\n",
    /* 5 */ "Unable to find host \"%s\": %s",
    /* 6 */ "unable to create duplicate of %s.\n",
    /* 7 */ "gethostname: %s",
    /* 8 */ "getcwd: %s",
    /* 9 */ "fileutl_where of %s: %s",
    /* 10 */ "host %s: %s",
    /* 11 */ "wrong host. should be '%s' is now '%s'\n",
    /* 12 */ "Stale pkt from %s, xid = %X last was %X\n",
    /* 13 */ "can't create a socket\n",
    /* 14 */ "can't register vob_server service\n",
    /* 15 */ "socket: %s",
    /* 16 */ "bind: %s",
    /* 17 */ "getsockname: %s",
    /* 18 */ "Unable to connect to vob_server at '%s'\n",
    /* 19 */ "----------calls--c/s--rt/call\n",
    /* 20 */ "%-10s %4d %5.2f %4.3f %3.0f%%\n",
    /* 21 */ "Totals     %4d %5.2f       %3.0f%%\n",
    /* 22 */ "Unable to find brokd\n",
    /* 23 */ "Problem starting vob_server for vob %s:%s\n",
    /* 24 */ "Bad VOB oid\n",
    /* 25 */ "Unable to find VOB %s\n",
    /* 26 */ "Unable to create container %s: %s\n",
    /* 27 */ "Illegal attempt to access container %s: Not in VOB\n",
    /* 28 */ "Unable to chmod container %s: %s\n",
    /* 29 */ "Unable to remove container %s: %s\n",
    /* 30 */ "Unknown container type %d for container %s\n",
    /* 31 */ "Unable to change ownership of container %s to %d.%d: %s\n",
    /* 32 */ "Unable to get stats for container %s: %s\n",
    /* 33 */ "Unable to create directory %s: %s\n",
    /* 34 */ "%s\n",
    /* 35 */ "Connected to wrong vob_server '%s'\n",
    /* 36 */ "Unable to rename %s to %s: %s\n",
    /* 37 */ "Unable to force write file %s: %s\n",
    /* 38 */ "Unable to create symbolic link from %s to %s: %s\n",
    /* 39 */ "See brokd or vob error logs on host %s\n",
    /* 40 */ "Timed out trying to start vob_server for vob %s:%s\n",
    /* 41 */ "Temporarily unavailable, admin process running as pid %d\n",
    /* 42 */ "Unable to verify mount options in VOB tag registry: %s\n",
    /* 43 */ "Vob server operation \"%s\" failed.\n           Additional information may be available in the vob_log on host \"%s\"\n",
    /* 44 */ "Computed container protections:\n",
    /* 45 */ "Actual container protections:\n",
    /* 46 */ "    owner: %s  %s\n    group: %s  %s\n    mode:  0%.3o  %s\n",
    /* 47 */ "    Warning: the element's mode contains illegal values.\n",
    /* 48 */ "    identity: %-15s  found: %-4s",
    /* 49 */ "  expected: %-4s\n",
    /* 50 */ "    identity: %-15s  unexpected deny access entry present\n",
    /* 51 */ "    Warning: no acl found on element.\n",
    /* 52 */ "*WRONG*",
    /* 53 */ "Unable to translate Unix UID %d to NT sid\n",
    /* 54 */ "Unable to translate Unix GID %d to NT sid\n",
    /* 55 */ "Unable to lookup sid for 'everyone' user\n",
    /* 56 */ "Unable to lookup sid for 'quillon' group\n",
    /* 57 */ "Unable to get file owner.\n",
    /* 58 */ "Unable to lookup name for file owner.\n",
    /* 59 */ "Unable to read config file \"%s\": %s.\n",
    /* 60 */ "Improper age value \"%s\" for DefDelAge in config file. Specify an integer number of minutes.  Will use the default of %d.\n",
    /* 61 */ "Deferred deletion activated, deferral time is %d minutes\n",
    /* 62 */ "Deferred deletion deactivated.\n",
    /* 63 */ "Deferred deletion is active, deferral time is %d minutes\n",
    /* 64 */ "Unable to create config file \"%s\": %s.\n",
    /* 65 */ "Unable to find %s, using internal defaults.\n",
    /* 66 */ "Created %s in vob storage directory.\n",
    /* 67 */ "Requested to defer deletion of  %s but it does not exist.\n",
    /* 68 */ "Operation \"%s\" failed: %d\n",
    /* 69 */ "Operation \"%s\" failed\n",
    /* 70 */ "Unable to allocate named pipe\n",
    /* 71 */ "    Container needs readonly bit set\n",
    /* 72 */ "    Container should not have readonly bit set\n",
    /* 73 */ "Error with protections on %s: %s\n",
    /* 74 */ "Error replacing ACL on %s: %s\n",
    /* 75 */ "Error removing rights from ACL on %s: %s\n",
    /* 76 */ "Error checking ACL on %s: %s\n",
    /* 77 */ "Group \"%d\" is not in the VOB's group list\n",
    /* 78 */ "Group \"%s\" is not in the VOB's group list\n",
    /* 79 */ "Unable to convert cred \"%s\" to NT sid credential\n",
    /* 80 */ "Unable to convert a sid cred \"%s\" to credential\n",
    /* 81 */ "socket: unknown socket type\n",
    /* 82 */ "Vob_server is busy to handle other client's request.\nIt will start container reprotection as soon as the vob_server is released.\n",
    /* 83 */ "Vob_server is available now.\n",
    /* 84 */ "Unable to reprotect container %s: %s\n",
    /* 85 */ "Misprotected container error string too large for network reply, container \"%s\" original error string: %s\n",
    /* 86 */ "...\nOutput truncated to fit into network packet; see vob_log on VOB server host \"%s\".\n",
};
// Entries 12 and 27 hold the same text but are separate messages with ids 13 and 28. Merging them
// would move each id from 28 up down by one. The conversions are part of the contract with whoever
// formats a text: entry 23 takes five strings in the order operation, VOB pair, error, host, so
// reordering them changes what callers must pass.
constexpr const char *kVobrpcTexts[] = {
    /* 0 */ "Accept failed: %s\n",
    /* 1 */ "cannot create fd service.\n",
    /* 2 */ "unable to register vobrpc interface.\n",
    /* 3 */ "vobrpc_server: [-d] <vob_pathname>\n",
    /* 4 */ "brokd_get_handle failed: %s\n",
    /* 5 */ "Socket creation failed: %s\n",
    /* 6 */ "Socket bind failed: %s\n",
    /* 7 */ "Getsockname failed: %s\n",
    /* 8 */ "Listen failed: %s\n",
    /* 9 */ "rt_handle_fd failed\n",
    /* 10 */ "rt_handle_fdset failed\n",
    /* 11 */ "rt_sched of client_connect_timeout failed \n",
    /* 12 */ "rt_sched of update_sched_params failed \n",
    /* 13 */ "Unable to get VOB object registry information for VOB \"%s\".\n",
    /* 14 */ "Unable to get VOB tag registry information for VOB \"%s:%s\".\n",
    /* 15 */ "start_op_group: group already in progress\n",
    /* 16 */ "stop_op_group_next: no group in progress\n",
    /* 17 */ "do_oid_update_ref: transaction group in progress\n",
    /* 18 */ "construct_cltxt_prep: transaction group in progress\n",
    /* 19 */ "construct_cltxt_prep_suf: transaction group in progress\n",
    /* 20 */ "ver_construct_cltxt_cleanup: transaction group in progress\n",
    /* 21 */ "cannot contact brokd\n",
    /* 22 */ "Unable to get vobrpc_server address\n",
    /* 23 */ "vobrpc server operation \"%s\" failed for VOB \"%s:%s\": %s.\n           Additional information may be available in the vobrpc_server_log on host \"%s\".\n",
    /* 24 */ "Cannot fetch database statistics.\n",
    /* 25 */ "Unexpected input on socket when testing queue times?\n",
    /* 26 */ "Deadman TCP connection timeout. Client not heard from for along time.\n",
    /* 27 */ "rt_sched of update_sched_params failed \n",
    /* 28 */ "(%s) Unable to create temporary file: %s.\n",
    /* 29 */ "Unable to contact QLFS server for VOB \"%s:%s\".\n",
    /* 30 */ "Unable to get local host's platform information.\n",
    /* 31 */ "construct_cltxt_pname: transaction group in progress\n",
    /* 32 */ "Unable to map the local credentials to the remote credentials: %s\n",
    /* 33 */ "Unmappable identities ignored in rolemap %s vob %s (%s:%s)\n",
};

// N is a template argument so that the result's size is part of its type and the whole array can
// be built at compile time. The caller passes the length of the text array, which keeps one id for
// each text.
template <size_t N>
constexpr std::array<uint16_t, N> vobsvr_msgs_ids_from_one() {
  // The braces zero the array first; before C++20 a constexpr function may not declare an
  // uninitialised local.
  std::array<uint16_t, N> ids{};
  // The id is one more than the index, so index 0 gives 1 and index 33 gives 34. The sum is
  // computed as size_t and then narrowed, which keeps its value as long as N is at most 65535.
  for (size_t i = 0; i < N; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return ids;
}

// The count is taken from the array itself, so it follows when a text is added. This works because
// the array's bound is deduced from its initialiser; on a plain pointer the same division would
// give a wrong number.
constexpr size_t kVobsvrCount = sizeof kVobsvrTexts / sizeof kVobsvrTexts[0];
constexpr size_t kVobrpcCount = sizeof kVobrpcTexts / sizeof kVobrpcTexts[0];
// Adding or dropping a text stops the build here until the number is changed too, which makes a
// shift of ids hard to miss. With indexes running from 0 to 86 the count is 87. Swapping two texts
// is not caught, as the count stays the same.
static_assert(kVobsvrCount == 87);
static_assert(kVobrpcCount == 34);
// The ids are named objects, not temporaries, because the tables below keep the pointer that
// data() returns and need the array to outlive them.
constexpr auto kVobsvrIds = vobsvr_msgs_ids_from_one<kVobsvrCount>();
constexpr auto kVobrpcIds = vobsvr_msgs_ids_from_one<kVobrpcCount>();

// The count covers both the text array and the id array, so the two must stay equally long. Not
// each text is a complete line: entry 48 ends without a newline and entry 49 starts with spaces
// and ends the line. Entry 46 prints a mode as a literal 0 and at least three octal digits, so
// octal 5 appears as 0005 and octal 644 as 0644.
const imsg_msg_table_t kVobsvrTable = {"vob_lib", "vobsvr", 41, kVobsvrCount, kVobsvrTexts,
                                       kVobsvrIds.data()};
// Same layout as the table above, with its own texts, ids and count. Both id ranges start at 1, so
// an id identifies a message only together with its table.
const imsg_msg_table_t kVobrpcTable = {"vob_lib", "vobrpc", 51, kVobrpcCount, kVobrpcTexts,
                                       kVobrpcIds.data()};

}  // namespace

// C linkage keeps the symbol name unmangled. The caller gets a pointer to the shared constant
// record and must neither change nor free it.
extern "C" const imsg_msg_table_t *_vobsvr_vob_msg_table_adr(void) { return &kVobsvrTable; }
extern "C" const imsg_msg_table_t *_vobrpc_vob_msg_table_adr(void) { return &kVobrpcTable; }
