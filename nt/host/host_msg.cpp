// Message texts: the system table, the network-message table and the native-status table.
//
// Each table holds the codes that the system reports or explains to its user; a code without a
// text gives ERROR_MR_MID_NOT_FOUND and the caller's fallback.  As the system's own message
// files do, every text ends with a carriage return and a line feed.
#include "host/host.h"

#include <cstring>

namespace {

struct Message {
  uint32_t code;
  const char *text;
};

// Both Win32 tables come from the one list of codes (nt/nterrors.h); a code listed with a NULL
// text reads as having none.
#define TEXT_ROW(name, number, text) {number, text},
#define OTHER_TABLE(name, number, text)
constexpr Message kSystem[] = {NT_WIN32_ERRORS(TEXT_ROW, OTHER_TABLE)};
constexpr Message kNetwork[] = {NT_WIN32_ERRORS(OTHER_TABLE, TEXT_ROW)};
#undef TEXT_ROW
#undef OTHER_TABLE

constexpr Message kNativeStatus[] = {
    {0x00000000, "The operation completed successfully."},
    {0x80000005, "The data was too large to fit into the given buffer."},
    {0xC0000001, "The operation was unsuccessful."},
    {0xC0000002, "The requested operation is not implemented."},
    {0xC0000005, "The instruction referenced memory that could not be accessed."},
    {0xC0000008, "An invalid handle was given."},
    {0xC000000D, "An invalid parameter was passed to a service or function."},
    {0xC000000F, "The file does not exist."},
    {0xC0000017, "Not enough virtual memory or paging file quota is available."},
    {0xC0000022, "A process has requested access to an object but has not been granted it."},
    {0xC0000023, "The buffer is too small to contain the entry."},
    {0xC0000034, "The object name was not found."},
    {0xC0000035, "The object name already exists."},
    {0xC000003A, "The object path component was not a directory object."},
    {0xC0000043, "The process cannot access the file because another process is using it."},
    {0xC0000061, "A required privilege is not held by the client."},
    {0xC0000073, "None of the account names could be mapped to security identifiers."},
    {0xC0000078, "The security identifier structure is not valid."},
    {0xC00000BB, "The request is not supported."},
    {0xC00000CC, "The network name cannot be found."},
    {0xC0000135, "The program cannot start because a component it needs was not found."},
    {0xC000013A, "The application terminated as a result of a CTRL+C."},
    {0xC00000FD, "The stack of the thread overflowed."},
};

template <size_t N>
const char *host_msg_find(const Message (&table)[N], uint32_t code) {
  for (const Message &m : table)
    if (m.code == code) return m.text;
  return nullptr;
}

}  // namespace

uint32_t host_format_message(int table, uint32_t code, char *buf, uint32_t size) {
  const char *text = nullptr;
  switch (table) {
    case HOST_MSG_SYSTEM: text = host_msg_find(kSystem, code); break;
    case HOST_MSG_NETMSG: text = host_msg_find(kNetwork, code); break;
    case HOST_MSG_NTSTATUS: text = host_msg_find(kNativeStatus, code); break;
    default: break;
  }
  if (!text) {
    host_set_last_error(NT_ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  size_t len = std::strlen(text);
  if (!buf || size < len + 3) {
    host_set_last_error(NT_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buf, text, len);
  std::memcpy(buf + len, "\r\n", 3);
  return uint32_t(len + 2);
}
