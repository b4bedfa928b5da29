// Removing DOS device links (DefineDosDevice with a raw target): only a link the object file or
// host.conf defines, only when its target is the one named; and an unavailable connection.
#include <string>

#include "host/host.h"
#include "host/host_obns.h"
#include "host/host_wnet.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostDddTest = qltest::HostTest;

constexpr uint32_t kRemove = HOST_DDD_RAW_TARGET_PATH | HOST_DDD_REMOVE_DEFINITION;

// A device that can't be queried gives an empty string, so a removed link compares equal to "".
std::string target(const char *device) {
  char buf[256];
  return host_query_dos_device(device, buf, sizeof buf) != 0 ? buf : "";
}

TEST_F(HostDddTest, ALinkGoesOnlyWithItsExactTarget) {
  // Q: and R: differ only in the case of the last letter of their targets, t against T. That makes
  // the first case a test of case: naming \T for Q: must be refused, and R: must still stand at
  // the end.
  host().write_file("objects.conf",
                    "# links\nlink \\??\\Q: \\??\\M:\\t\nlink \\??\\R: \\??\\M:\\T\ndir \\x\n");
  host().set_setting("subst.K", "\\??\\C:\\work");
  // The order matters: the refusals run first, so Q: is still defined when its removal is tried.
  // That removal names the device as "q:", so device letters match without regard to case although
  // targets do not.
  struct Case {
    const char *what;
    uint32_t flags;
    const char *device, *target;
    uint32_t code;
  } cases[] = {
      {"another target", kRemove, "Q:", "\\??\\M:\\T", NT_ERROR_FILE_NOT_FOUND},
      {"no such link", kRemove, "P:", "\\??\\M:\\t", NT_ERROR_FILE_NOT_FOUND},
      {"a drive of the map", kRemove, "C:", "\\Device\\HarddiskVolume1", NT_ERROR_FILE_NOT_FOUND},
      {"not a removal", HOST_DDD_RAW_TARGET_PATH, "Q:", "\\??\\M:\\t", NT_ERROR_INVALID_PARAMETER},
      {"the object file's", kRemove | HOST_DDD_EXACT_MATCH_ON_REMOVE, "q:", "\\??\\M:\\t", 0},
      {"host.conf's", kRemove, "K:", "\\??\\C:\\work", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_WIN32(host_define_dos_device(c.flags, c.device, c.target), c.code);
  }
  EXPECT_EQ(target("Q:"), "");
  EXPECT_EQ(target("K:"), "");
  EXPECT_EQ(target("R:"), "\\??\\M:\\T");
  // Only the removed link's own line goes; the comment, the other link and the dir line stay as
  // they were.
  EXPECT_EQ(qltest::read_file(host().path() + "/objects.conf"),
            "# links\nlink \\??\\R: \\??\\M:\\T\ndir \\x\n");
}

TEST_F(HostDddTest, AnUnavailableConnectionStillNamesItsShare) {
  host().set_setting("netuse.W", "\\\\view\\t");
  host().set_setting("netunavail.W", "1");
  char buf[64];
  uint32_t size = sizeof buf;
  EXPECT_WIN32(host_wnet_get_connection("W:", buf, &size), HOST_ERROR_CONNECTION_UNAVAIL);
  // The call fails, yet the share name is still written to the buffer.
  EXPECT_STREQ(buf, "\\\\view\\t");
  host().set_setting("netunavail.W", "0");
  // size is not set again, so this call starts from whatever the first one left in it and must
  // still succeed.
  EXPECT_WIN32(host_wnet_get_connection("W:", buf, &size), 0u);
}

}  // namespace
