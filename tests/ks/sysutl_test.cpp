// System utilities: the module's message table, user and group names of credential SIDs in
// each name form and back, the names of the current identity, home directories and full names,
// the platform description and the small system facts.  Every lookup opens the host's shared
// account caches and the name-form switch is read once per process, so those cases run in a
// child, whose standard output carries what the routines returned.
#include "ks/sysutl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/credutl.h"
#include "ks/ntcreds.h"
#include "nt/unixemu.h"

namespace {

// A member of domain CORP (S-1-5-21-10-20-30) whose controller knows alice (with a full name),
// bob (without one) and "carol lee"; the process runs as alice, primary group Domain Users.
class SysutlTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "HOST1");
    host().set_setting("machine.id", "0000000100000002000000030000000f");
    host().write_file("domain.conf",
                      "domain = CORP S-1-5-21-10-20-30\n"
                      "dc = DC1\n"
                      "user = alice | 1104 | Alice Smith | \\\\srv\\alice | 513 | build team\n"
                      "user = bob | 1105 | | \\\\srv\\bob | 1201 |\n"
                      "user = carol lee | 1106 | | | 513 |\n"
                      "group = Domain Users | 513 |\n"
                      "group = build team | 1201 |\n");
    for (const char *v : {"QUILLON_PRIMARY_GROUP", "QUILLON_GROUPS",
                          "QUILLON_DISABLE_NAME_TYPE_CONTEXT", "TRACE_VERBOSITY", "TRACE_SUBSYS"})
      set_env(v, nullptr);
    run_as("S-1-5-21-10-20-30-1104");
  }

  // The token of the process: user `user`, primary group Domain Users, also in build team.
  void run_as(const std::string &user) {
    host().write_file("security/token", "user " + user +
                                            "\n"
                                            "group S-1-5-21-10-20-30-513 7\n"
                                            "group S-1-5-21-10-20-30-1201 7\n"
                                            "primary S-1-5-21-10-20-30-513\n");
  }
};

constexpr const char *kAlice = "NT:S-1-5-21-10-20-30-1104";
constexpr const char *kBob = "NT:S-1-5-21-10-20-30-1105";
constexpr const char *kCarol = "NT:S-1-5-21-10-20-30-1106";
constexpr const char *kDomainUsers = "NT:S-1-5-21-10-20-30-513";
constexpr const char *kBuildTeam = "NT:S-1-5-21-10-20-30-1201";
constexpr const char *kUnknown = "NT:S-1-5-21-9-9-9-5000";

// --- The message table ---

TEST(SysutlMessages, TableKeepsEveryIndexAndId) {
  const imsg_msg_table_t *t = _sysutl_ks_msg_table_adr();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->library, "ks_lib");
  EXPECT_STREQ(t->subsystem, "ks/sysutl");
  EXPECT_EQ(t->set, 14);
  ASSERT_EQ(t->count, 40);
  // Ids 1 to 33 at indexes 0 to 32, then 37 to 43: 34 to 36 are not used.
  for (int i = 0; i < t->count; i++) EXPECT_EQ(t->ids[i], i <= 32 ? i + 1 : i + 4) << i;
  const struct {
    int index;
    const char *text;
  } kTexts[] = {
      {0, "Can't exec \"%s\": %s\n"},
      {6, "Unknown user name: \"%s\".\n"},
      {7, "Unknown group name: \"%s\".\n"},
      {8, "Quillon requires world read access to the device \"%s\" .\n"},
      {10, "%s\n"},
      {20, "GUI applications cannot be run via the Web interface\n"},
      {21, "The '%s' operation failed.\n"},
      {22,
       "sysutl_myloginname is returning NULL\n\tOn a 64 bit HP11 system, this may be due to "
       "NIS mapping.\n\tPlease configure your system's nsswitch.conf file with a + account "
       "for NIS mapping.\n"},
      {27, "sysutl_socket returned %d\n"},
      {33, "Skipping NFS4 ACL entry with unrecognized domain '%s'\n"},
      {39, "Internal error: improper use of sysutl_set_umask()\n"},
  };
  for (const auto &c : kTexts) EXPECT_STREQ(t->texts[c.index], c.text) << c.index;
}

// --- The platform ---

// In a child: the system identification keeps what it read for the process.
TEST_F(SysutlTest, PlatformDescriptionFromTheSystemIdentification) {
  const auto r = qltest::run_child([] {
    struct unix_nt_utsname u;
    if (unix_nt_uname(&u) != 0) return 1;
    const std::string expected =
        std::string(u.sysname) + " " + u.release + " (" + u.machine + ")";
    char buf[SYSUTL_PLATFORM_DESCRIPTION_SIZE];
    const int n = sysutl_platform_description(buf);
    printf("%s|%d", buf, n == int(expected.size()) && buf == expected);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "|1") << r.out;
  EXPECT_EQ(r.out.rfind("NT ", 0), 0u) << r.out;
}

TEST(Sysutl, SmallSystemFacts) {
  EXPECT_EQ(sysutl_get_max_fds(), -1);
  // No random source: 1 for every request, the buffer untouched.
  for (size_t size : {size_t(0), size_t(1), size_t(16), size_t(4096)}) {
    std::vector<unsigned char> buf(size + 1, 0xA5);
    EXPECT_EQ(sysutl_get_random_bytes(buf.data(), size), 1) << size;
    for (unsigned char b : buf) ASSERT_EQ(b, 0xA5);
  }
}

TEST_F(SysutlTest, FsyncCommitsOrReportsTheFirstFailure) {
  const std::string path = host().path() + "/synced";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  EXPECT_EQ(sysutl_fsync(fd), 0);
  close(fd);
  errno = 0;
  EXPECT_EQ(sysutl_fsync(-1), -1);
  EXPECT_EQ(errno, EBADF);

  FILE *f = fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  fputs("def", f);
  EXPECT_EQ(sysutl_fsync_fptr(f), 0);
  EXPECT_EQ(qltest::read_file(path), "abcdef");  // flushed before the commit
  fclose(f);

  // A flush that fails is the result; the descriptor is not committed after it.
  FILE *full = fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  fputs("x", full);
  errno = 0;
  EXPECT_EQ(sysutl_fsync_fptr(full), EOF);
  EXPECT_EQ(errno, ENOSPC);
  fclose(full);
}

}  // namespace
