/*
 * Checks the texts and the names that the host gives for Windows codes, and the macros that
 * compare such codes in the tests. host_format_message searches the one table it is given, so a
 * code may have a text in one table and none in another. nt_win32_error_name works without a table
 * and gives nullptr for a code it does not know. The macros are tested by making them fail on
 * purpose and catching the failure.
 */
#include <gtest/gtest-spi.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "host_fixture.h"
#include "win32_expect.h"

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
    // The count returned leaves out the terminator but includes the \r\n.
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
      {HOST_MSG_SYSTEM, NT_ERROR_ARENA_TRASHED},  // named, but without a text
      {7, NT_ERROR_FILE_NOT_FOUND},
  };
  for (const auto &c : kMissing) {
    SCOPED_TRACE(c.code);
    // Clearing the last error shows that the code read below was set by this call and not left by
    // the case before.
    host_set_last_error(0);
    EXPECT_EQ(host_format_message(c.table, c.code, buf, sizeof buf), 0u);
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_MR_MID_NOT_FOUND);
  }
  // "Access is denied.\r\n" needs 20 bytes with its terminator.
  EXPECT_EQ(host_format_message(HOST_MSG_SYSTEM, NT_ERROR_ACCESS_DENIED, buf, 19), 0u);
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // The text is 17 characters plus \r\n, so 19 are counted and 20 bytes needed; with 19 bytes the
  // call fails outright instead of cutting the text.
  EXPECT_EQ(host_format_message(HOST_MSG_SYSTEM, NT_ERROR_ACCESS_DENIED, buf, 20), 19u);
}

// The names come from the same list as the constants and the texts.
TEST_F(HostMsgTest, CodesHaveTheirWindowsNames) {
  // The names lack the NT_ prefix of the constants: NT_WAIT_TIMEOUT reads as "WAIT_TIMEOUT".
  const struct {
    uint32_t code;
    const char *name;
  } kCases[] = {
      {NT_ERROR_SUCCESS, "ERROR_SUCCESS"},
      {NT_ERROR_MORE_DATA, "ERROR_MORE_DATA"},
      {NT_WAIT_TIMEOUT, "WAIT_TIMEOUT"},
      {NT_RPC_S_SERVER_UNAVAILABLE, "RPC_S_SERVER_UNAVAILABLE"},
      {NT_NERR_USER_NOT_FOUND, "NERR_USER_NOT_FOUND"},
      {NT_WSAECONNRESET, "WSAECONNRESET"},
      {NT_ERROR_ARENA_TRASHED, "ERROR_ARENA_TRASHED"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(nt_win32_error_name(c.code), c.name);
  }
  // Neither an unlisted code nor the bounds of the network range have a name.
  for (uint32_t code : {37u, 4242u, uint32_t(NT_NERR_BASE), uint32_t(NT_NERR_MAX), 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(nt_win32_error_name(code), nullptr);
  }
}

TEST_F(HostMsgTest, CodeComparisonsReportBothCodesByName) {
  // Passes when the inner macro fails once with this text in its message. The actual code comes
  // first and the expected one second.
  EXPECT_NONFATAL_FAILURE(EXPECT_WIN32(NT_ERROR_FILE_NOT_FOUND, NT_ERROR_MORE_DATA),
                          "expected ERROR_MORE_DATA (234), got ERROR_FILE_NOT_FOUND (2)");
  // The statement of EXPECT_FATAL_FAILURE cannot use local variables, so it is given constants.
  // 4242 has no name and is reported by number alone.
  EXPECT_FATAL_FAILURE(ASSERT_WIN32(int32_t(4242), NT_ERROR_SUCCESS),
                       "expected ERROR_SUCCESS (0), got unnamed code 4242");
  // Signed and unsigned results compare alike.
  EXPECT_WIN32(int32_t(NT_ERROR_MORE_DATA), NT_ERROR_MORE_DATA);
  EXPECT_WIN32(uint32_t(NT_ERROR_MORE_DATA), NT_ERROR_MORE_DATA);
}

}  // namespace
