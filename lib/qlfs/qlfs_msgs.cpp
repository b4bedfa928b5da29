// The file copy module's message table.  Indexes that no operation of the client prints hold
// empty texts, so that the numbers of the others stay as the catalogue has them.
#include "qlfs_msgs.h"

#include <time.h>

#include <array>
#include <cstdint>

#include "ks/date.h"
#include "qlfs/qlfs.h"

namespace {

// Builds the file copy message table at compile time as two parallel arrays, one of texts and one
// of message numbers, both indexed by the Msg values and sized by MSG_COUNT. A single constant
// table ties them together, and every accessor hands out a pointer to it, so a caller passes the
// table and an index to print a message.
constexpr std::array<const char *, qlfs::MSG_COUNT> make_texts() {
  std::array<const char *, qlfs::MSG_COUNT> t{};
  // Value initialisation leaves null pointers; this gives every index a valid string, and those
  // without an assignment below, such as 14 and 18, keep it.
  for (auto &s : t) s = "";
  t[qlfs::MSG_NO_BROKD] = "Unable to find brokd\n";
  t[qlfs::MSG_PROBLEM_STARTING] = "Problem starting qlfs_server:%s\n";
  t[qlfs::MSG_CANT_CONTACT] = "Unable to contact qlfs svr:%s\n";
  t[qlfs::MSG_SEE_LOGS] = "See brokd or qlfs error logs on host %s\n";
  t[qlfs::MSG_START_TIMED_OUT] = "Timed out trying to start qlfs_server:%s\n";
  t[qlfs::MSG_CANT_CREATE_SOCKET] = "Cannot create socket: %s\n";
  t[qlfs::MSG_CANT_CONNECT] = "Cannot establish socket connection: %s\n";
  t[qlfs::MSG_CANT_NONBLOCK] = "Cannot make socket non-blocking: %s\n";
  t[qlfs::MSG_CANT_SEND] = "Cannot send over open TCP connection: %s\n";
  t[qlfs::MSG_UNEXPECTED_ACK] = "Unexpected ACK %u (%u expected)\n";
  t[qlfs::MSG_CANT_HARD_CLOSE] = "Cannot hard-close socket: %s\n";
  t[qlfs::MSG_CANT_GET_BUFSIZE] = "Cannot get socket buffer size: %s\n";
  t[qlfs::MSG_CANT_SET_BUFSIZE] = "Cannot adjust socket buffer size: %s\n";
  t[qlfs::MSG_CANT_CLOSE] = "Cannot close socket: %s\n";
  t[qlfs::MSG_CANT_BIND] = "Cannot bind socket: %s\n";
  t[qlfs::MSG_CANT_LISTEN] = "Cannot listen socket: %s\n";
  t[qlfs::MSG_CANT_ACCEPT] = "Cannot accept socket: %s\n";
  t[qlfs::MSG_CANT_KEEPALIVE] = "Cannot make socket keep-alive: %s\n";
  t[qlfs::MSG_CANT_SHUTDOWN_SEND] = "Cannot shutdown sending socket: %s\n";
  t[qlfs::MSG_CANT_SHUTDOWN_RECV] = "Cannot shutdown receiving socket: %s\n";
  t[qlfs::MSG_CANT_RECV] = "Cannot receive from socket: %s\n";
  t[qlfs::MSG_CANT_NODELAY] = "Cannot make socket nodelay: %s\n";
  t[qlfs::MSG_NO_ACK] = "Did not receive ACK\n";
  t[qlfs::MSG_UNEXPECTED_SIZE] = "Unexpected file size %I64u for %s (%I64u expected)\n";
  t[qlfs::MSG_NO_SYNC] = "Did not receive the synchronization marker\n";
  t[qlfs::MSG_BAD_SYNC] = "Received a bad synchronization marker\n";
  return t;
}

constexpr std::array<uint16_t, qlfs::MSG_COUNT> make_ids() {
  std::array<uint16_t, qlfs::MSG_COUNT> ids{};
  // A message's number is its index plus one: index 9 gets 10 and the last index, 43, gets 44.
  for (int i = 0; i < qlfs::MSG_COUNT; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return ids;
}

constexpr auto kTexts = make_texts();
constexpr auto kIds = make_ids();

// Points into kTexts and kIds, whose static storage keeps the pointers valid for the whole run.
const imsg_msg_table_t kTable = {"qlfs_lib", "qlfs", 23, qlfs::MSG_COUNT, kTexts.data(),
                                 kIds.data()};

}  // namespace

const imsg_msg_table_t *qlfs::table() { return &kTable; }

const char *qlfs::now_text() { return date_fmt_short_date_time(static_cast<int64_t>(time(nullptr))); }

// Must return the same table as qlfs::table(), so that an index means the same text through
// either.
const imsg_msg_table_t *_qlfs_qlfs_msg_table_adr(void) { return &kTable; }

void filecopy_print_verid(void) {
  // The width 33 comes from the arguments, so the 8 letters of the name are followed by 25 blanks
  // of padding.
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, 33, "filecopy", "8.0.1.15",
             "Thu Aug 10 14:11:13 2017");
}
