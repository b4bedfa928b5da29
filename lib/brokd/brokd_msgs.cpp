// The broker client's message table.  Indexes that no operation prints hold empty texts, so
// that the numbers of the others stay as the catalogue has them.
#include "brokd_msgs.h"

#include <array>
#include <cstdint>

#include "brokd/brokd_sock.h"

namespace {

// Builds the message table out of two parallel arrays, one of texts and one of numeric ids, both
// indexed by the brokd::MSG_ values. Both are computed at compile time, and the constant table
// points into them. Two accessors, one in C++ and one with C linkage, return the address of that
// same table, so callers of either share one object that needs no setup call and lives as long as
// the program.
constexpr std::array<const char *, brokd::MSG_COUNT> brokd_msgs_make_texts() {
  std::array<const char *, brokd::MSG_COUNT> t{};
  // Value initialisation leaves null pointers, so this pass makes every index without a text below
  // an empty string instead.
  for (auto &s : t) s = "";
  t[brokd::MSG_CANT_CREATE_SOCKET] = "can't create a socket: %s\n";
  t[brokd::MSG_GETSOCKNAME] = "getsockname: %s\n";
  t[brokd::MSG_UNKNOWN_HOST] = "Unknown host '%s': %s\n";
  t[brokd::MSG_CANT_FIND_BROKD] = "Unable to find brokd_server on host '%s'\n";
  t[brokd::MSG_CANT_CONTACT_BROKD] = "Unable to contact brokd_server on host '%s'\n";
  t[brokd::MSG_INVALID_SWITCH] = "Invalid syntax for switch: %s";
  t[brokd::MSG_CONNECT_FAILED] = "connect failed: %s\n";
  t[brokd::MSG_NO_PORT_IN_RANGE] = "Unable to allocate port in specified range: %d, %d\n";
  t[brokd::MSG_CLIENT_ONLY] =
      "The Quillon host '%s' is installed in a client-only\n"
      "configuration. It cannot be contacted for Quillon services.\n";
  t[brokd::MSG_WIN9X] =
      "The host '%s' is running Windows 95 or Windows 98.\n"
      "It cannot be used as a Quillon server, or be contacted for other\n"
      "Quillon services.\n";
  t[brokd::MSG_GENERIC_HANDLE] =
      "Can not use generic services brokd handle to find a non-generic server (program "
      "number: %lu).\n";
  t[brokd::MSG_SERVER_NOT_FOUND] =
      "Unable to find %s (uuid: %s path: %s) in brokd_server on host %s.\n";
  t[brokd::MSG_NOT_PRIVILEGED] = "Only privileged users may perform server administration.\n";
  t[brokd::MSG_NO_CONNECTION] = "Unable to create connection to %s on host %s.\n";
  t[brokd::MSG_SOCKET_INFO] = "Socket info: family = %s, fd = %d, port = %d, protocol = %s.\n";
  t[brokd::MSG_NO_INET6_SOCKET] = "can't create AF_INET6 socket.\n";
  t[brokd::MSG_SOCKET_ALLOCATED] = "Successfully allocated socket.\n";
  t[brokd::MSG_ONLY_INET4] = "Environment variable only allows AF_INET4 sockets.\n";
  t[brokd::MSG_ONLY_INET6] = "Environment variable only allows AF_INET6 sockets.\n";
  return t;
}

// Ids are the index plus one, so index 0 has id 1 and no entry has id 0.
constexpr std::array<uint16_t, brokd::MSG_COUNT> make_ids() {
  std::array<uint16_t, brokd::MSG_COUNT> ids{};
  for (int i = 0; i < brokd::MSG_COUNT; ++i) ids[i] = static_cast<uint16_t>(i + 1);
  return ids;
}

// The arrays have static storage because the table keeps raw pointers to their elements.
constexpr auto kBrokdMsgsTexts = brokd_msgs_make_texts();
constexpr auto kBrokdMsgsIds = make_ids();

// MSG_COUNT is also the length of both arrays, which keeps the stated count and the data in step.
const imsg_msg_table_t kBrokdMsgsTable = {
    "brokd_lib",      brokd::kSubsystem,      64,
    brokd::MSG_COUNT, kBrokdMsgsTexts.data(), kBrokdMsgsIds.data()};

}  // namespace

const imsg_msg_table_t *brokd::table() { return &kBrokdMsgsTable; }

extern "C" const imsg_msg_table_t *_brokd_brokd_msg_table_adr(void) { return &kBrokdMsgsTable; }
