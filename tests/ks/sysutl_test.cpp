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
#include "nt/ntsec.h"
#include "nt/unixemu.h"

namespace {
namespace sysutl_test {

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
    // The children see this root's token, not one an earlier case of the program read.
    nt_flush_token_caches();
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

credutl_sid_t sid_of(const char *text) {
  credutl_sid_t sid{};
  EXPECT_EQ(credutl_str_to_sid(text, &sid), 0) << text;
  return sid;
}

std::string text_of(const credutl_sid_t &sid) {
  char text[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&sid, text);
}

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

// --- SIDs to names ---

// Each form of a user and of a group name, and what stands where a form gives no name.
TEST_F(SysutlTest, NameFormsOfUsersAndGroups) {
  struct Case {
    bool group;
    const char *sid;
    int form;
    const char *name;
    int found;
  };
  static const Case kCases[] = {
      {false, kAlice, 1, "alice", 1},
      {false, kAlice, 2, "CORP\\alice", 1},
      {false, kAlice, 3, "CORP\\alice", 1},
      {false, kAlice, 4, "Alice Smith", 1},
      {false, kAlice, 5, "alice", 1},
      {false, kAlice, 6, "CORP\\alice", 1},
      {false, kAlice, 0, kAlice, 0},
      {false, kAlice, 8, kAlice, 0},
      {false, kCarol, 1, "carol lee", 1},
      {false, kCarol, 5, "carol+lee", 1},
      {false, kCarol, 6, "CORP\\carol+lee", 1},
      {false, kCarol, 7, "CORP\\carol+lee", 1},
      {false, "NOBODY", 1, "NOBODY", 1},
      {false, "DONTCARE", 6, "DONTCARE", 1},
      {false, kUnknown, 1, kUnknown, 0},
      {true, kBuildTeam, 1, "build team", 1},
      {true, kBuildTeam, 2, "CORP\\build team", 1},
      {true, kBuildTeam, 3, "CORP\\build team", 1},
      {true, kBuildTeam, 4, kBuildTeam, 0},
      {true, kBuildTeam, 5, "build+team", 1},
      {true, kBuildTeam, 7, "CORP\\build+team", 1},
      {true, kDomainUsers, 6, "CORP\\Domain+Users", 1},
      {true, kDomainUsers, 9, kDomainUsers, 0},
      {true, "NOBODY", 2, "NOBODY", 1},
      {true, kUnknown, 2, kUnknown, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.sid) + " form " + std::to_string(c.form));
    const auto r = qltest::run_child([&c] {
      const credutl_sid_t sid = sid_of(c.sid);
      int found = -1;
      const char *name = c.group ? sysutl_gsid_to_group(&sid, c.form, &found)
                                 : sysutl_usid_to_user(&sid, c.form, &found);
      printf("%s|%d", name, found);
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(c.name) + "|" + std::to_string(c.found));
    EXPECT_EQ(r.err, "");  // an unknown SID is no error
  }
}

// The name-type switch is read once: set non-empty, form 3 gives short names; empty, it does
// not; a change after the first use is not seen.
TEST_F(SysutlTest, NameTypeSwitchDecidesForm3) {
  const struct {
    const char *value;  // nullptr: unset
    const char *user;
    const char *group;
  } kCases[] = {
      {nullptr, "CORP\\alice", "CORP\\Domain Users"},
      {"", "CORP\\alice", "CORP\\Domain Users"},
      {"1", "alice", "Domain Users"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    set_env("QUILLON_DISABLE_NAME_TYPE_CONTEXT", c.value);
    const auto r = qltest::run_child([] {
      const credutl_sid_t user = sid_of(kAlice), group = sid_of(kDomainUsers);
      printf("%s|", sysutl_usid_to_user(&user, 3, nullptr));
      printf("%s|", sysutl_gsid_to_group(&group, 3, nullptr));
      // Read once per process: flipping it now changes nothing.
      const char *v = getenv("QUILLON_DISABLE_NAME_TYPE_CONTEXT");
      setenv("QUILLON_DISABLE_NAME_TYPE_CONTEXT", v != nullptr && *v != '\0' ? "" : "1", 1);
      printf("%s", sysutl_usid_to_user(&user, 3, nullptr));
      return 0;
    });
    EXPECT_EQ(r.out, std::string(c.user) + "|" + c.group + "|" + c.user);
  }
}

// Both routines return their own static buffer; the next call overwrites it.
TEST_F(SysutlTest, ResultBuffersAreOverwritten) {
  const auto r = qltest::run_child([] {
    const credutl_sid_t alice = sid_of(kAlice), carol = sid_of(kCarol);
    const credutl_sid_t users = sid_of(kDomainUsers);
    char *first = sysutl_usid_to_user(&alice, 1, nullptr);
    const std::string kept = first;
    char *second = sysutl_usid_to_user(&carol, 1, nullptr);
    char *group = sysutl_gsid_to_group(&users, 1, nullptr);
    printf("%d %d %s %s %s %s", first == second, group != first, kept.c_str(), first, second,
           group);
    return 0;
  });
  EXPECT_EQ(r.out, "1 1 alice carol lee carol lee Domain Users");
}

// At level 4 of "ks/sysutl" a mapping is traced with the SID's text and the entry's name, and
// a SID without a name with the unknown-name text; neither is an error.
TEST_F(SysutlTest, MappingsAreTracedAtLevel4) {
  for (const char *level : {"3", "4"}) {
    SCOPED_TRACE(level);
    set_env("TRACE_VERBOSITY", level);
    set_env("TRACE_SUBSYS", "ks/sysutl");
    const auto r = qltest::run_child([] {
      // Read the switches afresh, whatever an earlier case of this program read.
      imsg_set_trace_subsys(nullptr);
      imsg_reset_verbosity();
      const credutl_sid_t alice = sid_of(kAlice), unknown = sid_of(kUnknown),
                          team = sid_of(kBuildTeam);
      sysutl_usid_to_user(&alice, 1, nullptr);
      sysutl_usid_to_user(&unknown, 2, nullptr);
      sysutl_gsid_to_group(&team, 5, nullptr);
      sysutl_gsid_to_group(&team, 4, nullptr);
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> expected = {
        std::string("Fully-Qualified User Name: ") + kAlice + " -> CORP\\alice\n",
        std::string("Unknown user name: \"") + kUnknown + "\".\n",
        std::string("Fully-Qualified Group Name: ") + kBuildTeam + " -> CORP\\build team\n",
        std::string("Unknown group name: \"") + kBuildTeam + "\".\n",
    };
    if (std::string(level) == "3") {
      EXPECT_EQ(r.err, "");
      continue;
    }
    size_t at = 0;
    for (const std::string &line : expected) {
      const size_t hit = r.err.find(line, at);
      ASSERT_NE(hit, std::string::npos) << line << " in " << r.err;
      EXPECT_NE(r.err.rfind(">>> ", hit), std::string::npos);  // a trace line
      at = hit + line.size();
    }
    EXPECT_EQ(r.err.find("Error: "), std::string::npos);
  }
}

// --- Names to SIDs ---

TEST_F(SysutlTest, NamesAndSidTextsToSids) {
  struct Case {
    int which;  // 0 user_to_usid, 1 user_to_gsid, 2 group_to_gsid
    const char *name;
    const char *sid;
  };
  static const Case kCases[] = {
      {0, "alice", kAlice},
      {0, "CORP\\alice", kAlice},
      {1, "alice", kDomainUsers},
      {2, "build team", kBuildTeam},
      {2, "CORP\\Domain Users", kDomainUsers},
      {1, "bob", kBuildTeam},
      // SID texts stand for themselves, even without an account behind them.
      {0, kUnknown, kUnknown},
      {1, kUnknown, kUnknown},
      {2, kUnknown, kUnknown},
      {0, "UNIX:UID-1000", "UNIX:UID-1000"},
      {2, "NOBODY", "NOBODY"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.which) + " " + c.name);
    const auto r = qltest::run_child([&c] {
      credutl_sid_t sid{};
      int (*const fn[])(const char *, int, credutl_sid_t *) = {
          sysutl_user_to_usid, sysutl_user_to_gsid, sysutl_group_to_gsid};
      const int status = fn[c.which](c.name, 0, &sid);
      printf("%d %s", status, text_of(sid).c_str());
      return 0;
    });
    EXPECT_EQ(r.out, std::string("0 ") + c.sid);
    EXPECT_EQ(r.err, "");
  }
}

// An unknown name gives 2, prints its message unless quiet (a null name as an empty one), and
// leaves the record as it was.
TEST_F(SysutlTest, UnknownNamesGive2) {
  struct Case {
    int which;
    const char *name;
    int quiet;
    const char *message;  // nullptr: none
  };
  static const Case kCases[] = {
      {0, "nosuch", 0, "Error: Unknown user name: \"nosuch\".\n"},
      {1, "nosuch", 0, "Error: Unknown user name: \"nosuch\".\n"},
      {2, "nosuch", 0, "Error: Unknown group name: \"nosuch\".\n"},
      {0, nullptr, 0, "Error: Unknown user name: \"\".\n"},
      {2, nullptr, 0, "Error: Unknown group name: \"\".\n"},
      {0, "nosuch", 1, nullptr},
      {2, "nosuch", 1, nullptr},
      {1, nullptr, 1, nullptr},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.which) + " " + (c.name ? c.name : "null") +
                 (c.quiet ? " quiet" : ""));
    const auto r = qltest::run_child([&c] {
      credutl_sid_t sid = sid_of(kCarol);
      int (*const fn[])(const char *, int, credutl_sid_t *) = {
          sysutl_user_to_usid, sysutl_user_to_gsid, sysutl_group_to_gsid};
      const int status = fn[c.which](c.name, c.quiet, &sid);
      printf("%d %s", status, text_of(sid).c_str());
      return 0;
    });
    EXPECT_EQ(r.out, std::string("2 ") + kCarol);
    if (c.message == nullptr) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Unknown"), r.err.rfind("Unknown"));  // printed once
    }
  }
}

// --- The current identity ---

TEST_F(SysutlTest, NamesOfTheCurrentIdentity) {
  const auto r = qltest::run_child([] {
    credutl_sid_t u, g;
    printf("%s|%s|", text_of(*sysutl_myusid(&u)).c_str(), text_of(*sysutl_mygsid(&g)).c_str());
    const char *login = sysutl_myloginname();
    printf("%s|%s|%s|", login, sysutl_mygroupname(), sysutl_myfullname());
    // Cached: the same strings come back.
    printf("%d%d", login == sysutl_myloginname(), sysutl_myfullname() == sysutl_myfullname());
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kAlice) + "|" + kDomainUsers + "|alice|Domain Users|Alice Smith|11");
  EXPECT_EQ(r.err, "");
}

// The cached names belong to the identity they were made for: when the process's token
// changes, the next call gives the new user's and group's names.
TEST_F(SysutlTest, CachesFollowAChangeOfIdentity) {
  const auto r = qltest::run_child([this] {
    const std::string login = sysutl_myloginname();
    const std::string group = sysutl_mygroupname();
    const std::string full = sysutl_myfullname();
    host().write_file("security/token",
                      "user S-1-5-21-10-20-30-1105\n"
                      "group S-1-5-21-10-20-30-1201 7\n"
                      "primary S-1-5-21-10-20-30-1201\n");
    nt_impersonate_user();
    printf("%s|%s|%s|", login.c_str(), group.c_str(), full.c_str());
    printf("%s|%s|%s", sysutl_myloginname(), sysutl_mygroupname(), sysutl_myfullname());
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "alice|Domain Users|Alice Smith|bob|build team|bob");
}

// Without a full name the login name stands in; an account the host does not know shows its
// SID's text.
TEST_F(SysutlTest, FullNameFallsBackToTheLoginName) {
  const struct {
    const char *user;
    const char *expected;
  } kCases[] = {
      {"S-1-5-21-10-20-30-1105", "bob|bob"},
      {"S-1-5-21-9-9-9-5000", "NT:S-1-5-21-9-9-9-5000|NT:S-1-5-21-9-9-9-5000"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.user);
    run_as(c.user);
    const auto r = qltest::run_child([] {
      printf("%s|%s", sysutl_myloginname(), sysutl_myfullname());
      return 0;
    });
    EXPECT_EQ(r.out, c.expected);
  }
}

// --- Accounts ---

TEST_F(SysutlTest, FullNamesAndHomeDirectories) {
  const auto r = qltest::run_child([] {
    const char *full = sysutl_user_to_fullname("alice");
    const char *none = sysutl_user_to_fullname("nosuch");
    printf("%s|%s|", full ? full : "(null)", none ? none : "(null)");
    char buf[64];
    memset(buf, 'x', sizeof buf);
    printf("%d %s|", sysutl_get_homedir("bob", sizeof buf, buf), buf);
    // Cut to the buffer and terminated.
    char small[4];
    memset(small, 'x', sizeof small);
    printf("%d %.4s|", sysutl_get_homedir("bob", sizeof small, small), small);
    // An unknown account leaves the buffer as it was.
    memset(buf, 'x', sizeof buf);
    printf("%d %c", sysutl_get_homedir("nosuch", sizeof buf, buf), buf[0]);
    return 0;
  });
  EXPECT_EQ(r.out, "Alice Smith|(null)|1 \\\\srv\\bob|1 \\\\s|0 x");
}

// --- The platform ---

// In a child: the system identification keeps what it read for the process.
TEST_F(SysutlTest, PlatformDescriptionFromTheSystemIdentification) {
  const auto r = qltest::run_child([] {
    struct unix_nt_utsname u;
    CHILD_CHECK_EQ(unix_nt_uname(&u), 0);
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

}  // namespace sysutl_test
}  // namespace
