#include <cstring>
#include <string>

#include "host/host.h"
#include "host_fixture.h"

namespace {

using HostMsgTest = qltest::HostTest;

TEST_F(HostMsgTest, TablesGiveTheirTextsWithTheLineEnd) {
  const struct {
    int table;
    uint32_t code;
    const char *text;
  } kCases[] = {
      {HOST_MSG_SYSTEM, NT_ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {HOST_MSG_SYSTEM, NT_ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {HOST_MSG_NETMSG, NT_NERR_NET_NOT_STARTED, "The workstation driver is not installed.\r\n"},
      {HOST_MSG_NETMSG, NT_NERR_USER_NOT_FOUND, "The user name could not be found.\r\n"},
      {HOST_MSG_NTSTATUS, 0xC0000022u,
       "A process has requested access to an object but has not been granted it.\r\n"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.code);
    char buf[256];
    uint32_t n = host_format_message(c.table, c.code, buf, sizeof buf);
    EXPECT_EQ(n, std::strlen(c.text));
    EXPECT_STREQ(buf, c.text);
  }
}

TEST_F(HostMsgTest, MissingTextsAndShortBuffersFail) {
  char buf[256];
  const struct {
    int table;
    uint32_t code;
  } kMissing[] = {
      {HOST_MSG_SYSTEM, NT_NERR_NET_NOT_STARTED},  // network texts live in their own table
      {HOST_MSG_NETMSG, NT_ERROR_FILE_NOT_FOUND},
      {HOST_MSG_NTSTATUS, NT_ERROR_FILE_NOT_FOUND},
      {HOST_MSG_SYSTEM, 123456},
      {7, NT_ERROR_FILE_NOT_FOUND},
  };
  for (const auto &c : kMissing) {
    SCOPED_TRACE(c.code);
    host_set_last_error(0);
    EXPECT_EQ(host_format_message(c.table, c.code, buf, sizeof buf), 0u);
    EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_MR_MID_NOT_FOUND));
  }
  // "Access is denied.\r\n" needs 20 bytes with its terminator.
  EXPECT_EQ(host_format_message(HOST_MSG_SYSTEM, NT_ERROR_ACCESS_DENIED, buf, 19), 0u);
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(host_format_message(HOST_MSG_SYSTEM, NT_ERROR_ACCESS_DENIED, buf, 20), 19u);
}

}  // namespace
