/*
 * Checks what the host layer reports about the machine: the Windows version, the computer name,
 * and which names count as this machine. The tests share one fixture and steer the answers through
 * settings changed between queries, so a new value has to show in the next call. The computer name
 * comes from gethostname until a setting replaces it, and the local-machine check then accepts
 * both names.
 */
#include <unistd.h>

#include <cctype>
#include <climits>
#include <string>

#include "host/host.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

using HostOsTest = qltest::HostTest;

TEST_F(HostOsTest, VersionIsNt61UnlessTheSettingSaysOtherwise) {
  host_os_version_t v = {};
  ASSERT_TRUE(host_get_version(&v));
  EXPECT_EQ(v.major, 6u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.build, 7601u);
  EXPECT_EQ(v.platform_id, 2u);

  // A setting without a build reads as build 0, so "6.3" gives 6, 3, 0 and does not keep 7601.
  const struct {
    const char *setting;
    uint32_t major, minor, build;
  } kCases[] = {
      {"10.0", 10, 0, 0}, {"6.1.7601", 6, 1, 7601}, {"6.3", 6, 3, 0}, {"5.1.2600", 5, 1, 2600},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.setting);
    host().set_setting("os.version", c.setting);
    ASSERT_TRUE(host_get_version(&v));
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.build, c.build);
    EXPECT_EQ(v.platform_id, 2u);
  }
}

TEST_F(HostOsTest, UnreadableVersionSettingFailsTheQuery) {
  // In turn: not a number, no minor, an empty minor, an empty major, a fourth part, trailing text,
  // and a number beyond 32 bits.
  static const char *const kBad[] = {"ten", "10", "10.", ".1", "10.0.1.2", "10.0x", "6.99999999999"};
  for (const char *bad : kBad) {
    SCOPED_TRACE(bad);
    host().set_setting("os.version", bad);
    host_os_version_t v;
    host_set_last_error(0);
    EXPECT_FALSE(host_get_version(&v));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_DATA);
  }
}

TEST_F(HostOsTest, ComputerNameIsUpperCaseAndAtMostFifteenCharacters) {
  char buf[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  std::string expected(buf);
  // The domain goes before the cut to fifteen; without a dot, find gives npos and the whole name
  // stays.
  expected = expected.substr(0, expected.find('.')).substr(0, 15);
  for (char &c : expected) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(host_computer_name(), expected);
  host().set_setting("computer.name", "buildbox");
  EXPECT_EQ(host_computer_name(), "BUILDBOX");
  host().set_setting("computer.name", "a-very-long-machine-name");
  EXPECT_EQ(host_computer_name(), "A-VERY-LONG-MAC");
}

TEST_F(HostOsTest, LocalMachineNamesAreRecognised) {
  host().set_setting("computer.name", "buildbox");
  char buf[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  const std::string host_name = buf;
  const std::string local[] = {"",          ".",         "\\\\.",        "localhost",
                               "LOCALHOST", "buildbox",  "\\\\BuildBox", "127.0.0.1",
                               "127.1.2.3", "::1",       host_name,      "\\\\" + host_name};
  for (const std::string &name : local) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(host_is_local_machine(name));
  }
  // "buildbox2" and "buildbo" show that the whole name must match, not a prefix.
  static const char *const kRemote[] = {"otherhost.invalid", "\\\\elsewhere", "10.0.0.1",
                                        "::2", "buildbox2", "\\\\buildbo"};
  for (const char *name : kRemote) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(host_is_local_machine(name));
  }
}

}  // namespace
