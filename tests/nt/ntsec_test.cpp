#include "nt/ntsec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "host/host.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/ntutilx.h"
#include "win32_expect.h"

namespace {

// The domain answers and the SID caches are kept per process: cases that depend on them ask in
// a child of their own and print what they saw.
class NtSecTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "HOST1");
    host().set_setting("machine.id", "0123456789abcdef0123456789abcdef");
  }
  void domain() {
    host().write_file("domain.conf",
                      "domain = CORP S-1-5-21-10-20-30\n"
                      "dc = DC1\n"
                      "trust = EAST S-1-5-21-1-1-1 0x200000\n"
                      "trust = WEST S-1-5-21-2-2-2 none\n");
  }
  std::string run(const std::function<void(std::string &)> &body) {
    qltest::ChildResult r = qltest::run_child([&] {
      std::string out;
      body(out);
      std::fputs(out.c_str(), stdout);
      std::fflush(stdout);
      return 0;
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    return r.out;
  }
};

nt_sid_t sid_of(const char *text) {
  nt_sid_t sid{};
  EXPECT_TRUE(host_sid_from_text(text, &sid)) << text;
  return sid;
}

std::string str(const nt_sid_t *sid) {
  if (!sid) return "null";
  char buf[184];
  const char *t = nt_sid_to_str(sid, buf, sizeof buf);
  return t ? t : "bad";
}

TEST(NtSecText, TextsInEveryNumberFormParse) {
  struct Case {
    const char *text;
    const char *sid;  // as printed back
    int subs;
  };
  static const Case kCases[] = {
      {"S-1-5-21-1-2-3-500", "S-1-5-21-1-2-3-500", 5},
      {"S-1-5-0x15-0x10-0X20-0xffffffff", "S-1-5-21-16-32-4294967295", 4},
      {"S-1-5-32-01040", "S-1-5-32-544", 2},
      {"S-1-0x10-0", "S-1-16-0", 1},
      {"S-1-255-1-2-3-4-5-6-7-8", "S-1-255-1-2-3-4-5-6-7-8", 8},
      {"s-1-1-0", "S-1-1-0", 1},
      {"S-1-5", "S-1-5", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    nt_sid_t *sid = reinterpret_cast<nt_sid_t *>(1);
    ASSERT_EQ(nt_str_to_sid(c.text, &sid), 0);
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(int(sid->sub_authority_count), c.subs);
    EXPECT_EQ(str(sid), c.sid);
    free(sid);
  }
}

TEST(NtSecText, MalformedTextsAreRejected) {
  static const char *const kCases[] = {
      "S-2-5-18",                   // revision 2
      "S-1-256-1",                  // authority past one byte
      "S-1-5-1-2-3-4-5-6-7-8-9",    // nine sub-authorities
      "S-1-5-4294967296",           // past 32 bits
      "S-1-5--18",                  // empty field
      "S-1-5-18-",                  // empty last field
      "S-1-5-x",                    // not a number
      "S-1-5-08",                   // not octal
      "S-1-5-+1",                   // a sign
      "S-1",                        // no authority
      "",                           //
  };
  for (const char *text : kCases) {
    SCOPED_TRACE(text);
    nt_sid_t *sid = reinterpret_cast<nt_sid_t *>(1);
    EXPECT_EQ(nt_str_to_sid(text, &sid), -1);
    EXPECT_EQ(sid, nullptr);
  }
}

// Only the first 99 characters are read: a longer text is judged by its first 99.
TEST(NtSecText, OnlyTheFirst99CharactersAreRead) {
  std::string text = "S-1-5-21-1-2-" + std::string(99 - 13, '1') + "-7";
  ASSERT_GT(text.size(), 99u);
  nt_sid_t *sid = nullptr;
  EXPECT_EQ(nt_str_to_sid(text.c_str(), &sid), -1);  // the cut field is past 32 bits
  text = "S-1-5-18-" + std::string(99 - 9, '0') + "-x";
  ASSERT_EQ(nt_str_to_sid(text.c_str(), &sid), 0);
  EXPECT_EQ(str(sid), "S-1-5-18-0");
  free(sid);
}

TEST(NtSecText, SidTextIsCutToTheBuffer) {
  nt_sid_t sid = sid_of("S-1-5-21-1-2-3-500");
  char buf[8];
  ASSERT_EQ(nt_sid_to_str(&sid, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "S-1-5-2");
  EXPECT_EQ(nt_sid_to_str(&sid, buf, 0), nullptr);
  nt_sid_t bad{};
  EXPECT_EQ(nt_sid_to_str(&bad, buf, sizeof buf), nullptr);
}

TEST(NtSecText, SidKindsAreToldByTheirShape) {
  struct Case {
    const char *sid;
    int integrity;
    int logon;
  };
  static const Case kCases[] = {
      {"S-1-16-0", 1, 0},       {"S-1-16-12288", 1, 0}, {"S-1-16-1-2", 0, 0},
      {"S-1-5-5-0-12345", 0, 1}, {"S-1-5-5-0", 0, 0},   {"S-1-5-6-0-1", 0, 0},
      {"S-1-5-18", 0, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.sid);
    nt_sid_t sid = sid_of(c.sid);
    EXPECT_EQ(nt_sid_is_integrity_level(&sid), c.integrity);
    EXPECT_EQ(nt_is_sid_logon_id(&sid), c.logon);
  }
  nt_sid_t bad{};
  EXPECT_EQ(nt_sid_is_integrity_level(&bad), 0);
  EXPECT_EQ(nt_is_sid_logon_id(&bad), 0);
}

TEST(NtSecText, SidWithRidAppendsOneSubAuthority) {
  nt_sid_t domain = sid_of("S-1-5-21-1-2-3");
  nt_sid_t *sid = nt_make_sid_with_rid(&domain, 500);
  ASSERT_NE(sid, nullptr);
  EXPECT_EQ(str(sid), "S-1-5-21-1-2-3-500");
  free(sid);
  nt_sid_t full = sid_of("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
  EXPECT_EQ(nt_make_sid_with_rid(&full, 1), nullptr);
  nt_sid_t bad{};
  EXPECT_EQ(nt_make_sid_with_rid(&bad, 1), nullptr);
}

TEST(NtSecText, SidUsesHaveTheirNames) {
  static const char *const kNames[] = {nullptr,  "User",    "Group",   "Domain",
                                       "Alias",  "Well known group", "Deleted account",
                                       "Invalid", "Unknown", "Computer", "Integrity level"};
  for (int use = 1; use <= 10; use++) EXPECT_STREQ(nt_sid_name_use_to_str(use), kNames[use]);
  EXPECT_EQ(nt_sid_name_use_to_str(0), nullptr);
  EXPECT_EQ(nt_sid_name_use_to_str(11), nullptr);
}

TEST_F(NtSecTest, GroupSidsAreToldByTheAccountLookup) {
  host().write_file("etc/passwd", "alice:x:71001:72001::/home/alice:/bin/sh\n");
  host().write_file("etc/group", "devs:x:72001:alice\n");
  std::string out = run([](std::string &out) {
    nt_sid_t user{}, group{};
    host_uid_sid(71001, &user);
    host_gid_sid(72001, &group);
    nt_sid_t machine{};
    host_machine_sid(&machine);
    nt_sid_t unknown = machine;
    unknown.sub_authority[unknown.sub_authority_count++] = 0xFFF0;
    const nt_sid_t *sids[] = {&user, &group, &host_sid_administrators, &host_sid_everyone,
                              &host_sid_local_system, &unknown};
    for (const nt_sid_t *sid : sids) out += std::to_string(nt_sid_is_group(sid));
  });
  // LocalSystem is a well-known group to the account lookup, as on the platform.
  EXPECT_EQ(out, "011110");
}

// Accounts of the primary and trusted domains are domain SIDs; this host's are local, as is
// anything outside an account domain; an unknown account domain is neither.
TEST_F(NtSecTest, DomainAndLocalSidsFollowTheDomainKind) {
  domain();
  std::string out = run([](std::string &out) {
    nt_sid_t machine{};
    host_machine_sid(&machine);
    nt_sid_t *own = nt_make_sid_with_rid(&machine, 1000);
    struct {
      const char *name;
      nt_sid_t sid;
    } cases[] = {{"primary", sid_of("S-1-5-21-10-20-30-1104")},
                 {"trusted", sid_of("S-1-5-21-1-1-1-1000")},
                 {"untrusted-offset", sid_of("S-1-5-21-2-2-2-1000")},
                 {"unknown", sid_of("S-1-5-21-9-9-9-1000")},
                 {"own", *own},
                 {"builtin", host_sid_administrators},
                 {"system", host_sid_local_system},
                 {"bare21", sid_of("S-1-5-21")}};
    for (auto &c : cases)
      out += std::string(c.name) + " " + std::to_string(nt_is_domain_sid(&c.sid)) +
             std::to_string(nt_is_local_sid(&c.sid)) + "\n";
    out += "null " + std::to_string(nt_is_domain_sid(nullptr)) +
           std::to_string(nt_is_local_sid(nullptr)) + "\n";
    free(own);
  });
  EXPECT_EQ(out,
            "primary 10\n"
            "trusted 10\n"
            "untrusted-offset 10\n"
            "unknown 00\n"
            "own 01\n"
            "builtin 01\n"
            "system 01\n"
            "bare21 01\n"
            "null 00\n");
}

}  // namespace
