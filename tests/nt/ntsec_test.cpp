/*
 * Checks the SID, token, privilege, product-group and security-attribute calls against a simulated
 * host. A case first writes the host's files and settings (token, accounts, domain, registry
 * values), then makes the calls and compares their answers as text. Where answers are kept per
 * process, the calls run in a child that starts with nothing kept, and the parent compares what
 * the child printed. The order matters: whatever a child is to see must be stored before it
 * starts, unless the case is about a change made while it runs.
 */
#include "nt/ntsec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "host/host.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/ntutilx.h"
#include "win32_expect.h"

namespace {
namespace ntsec_test {

// The domain answers and the SID caches are kept per process: cases that depend on them ask in
// a child of their own and print what they saw.
class NtSecTest : public qltest::HostTest {
 protected:
  // Fixes the computer name and the machine identity, because expected values depend on them:
  // ".\devs" has to expand to "HOST1\devs", the per-host switch names hash "HOST1", and parent and
  // child must arrive at the same machine SID.
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "HOST1");
    host().set_setting("machine.id", "0123456789abcdef0123456789abcdef");
  }
  // Makes the host a member of CORP with two trusts, one with an offset and one with "none". It
  // has to be called before run(), since the child reads the domain when it first asks. Cases that
  // do not call it see a workgroup host.
  void domain() {
    host().write_file("domain.conf",
                      "domain = CORP S-1-5-21-10-20-30\n"
                      "dc = DC1\n"
                      "trust = EAST S-1-5-21-1-1-1 0x200000\n"
                      "trust = WEST S-1-5-21-2-2-2 none\n");
  }
  // Runs the body in a new process and returns the text it collected. The child returns 0 whatever
  // the body saw, so a body reports only through its text and the caller must compare it. A crash
  // or an early exit fails the check on the status here, with the child's error output attached.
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

// Goes through the host's own parser and not nt_str_to_sid, so cases about other calls do not
// depend on the parser under test. It also takes texts with more than eight sub-authorities, which
// nt_str_to_sid refuses.
nt_sid_t sid_of(const char *text) {
  nt_sid_t sid{};
  EXPECT_TRUE(host_sid_from_text(text, &sid)) << text;
  return sid;
}

// Prints a SID for comparison, keeping two failures apart: "null" means there was no SID at all,
// "bad" means there was one that could not be turned into text.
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
  // Each field follows the C number prefixes: 0x15 is 21, 0X20 is 32, and 01040 with its leading
  // zero is octal, 512 + 32 = 544. The result is always printed back in decimal. Eight
  // sub-authorities are the most accepted, and none at all is accepted too.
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
    // Starts as a pointer that is neither null nor usable, so the checks below prove that the call
    // wrote it. On success the caller owns the SID and frees it.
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
    // The starting value is not null, so the null seen afterwards shows that a refused text clears
    // the result and leaves no stale pointer to be freed.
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
  // The prefix is 9 characters and the zeros are 90, so exactly 99 are read and "-x" falls
  // outside. Were the whole text read, the "x" field would be refused as not a number. The long
  // run of zeros is simply octal 0, hence the SID S-1-5-18-0.
  text = "S-1-5-18-" + std::string(99 - 9, '0') + "-x";
  ASSERT_EQ(nt_str_to_sid(text.c_str(), &sid), 0);
  EXPECT_EQ(str(sid), "S-1-5-18-0");
  free(sid);
}

TEST(NtSecText, SidTextIsCutToTheBuffer) {
  nt_sid_t sid = sid_of("S-1-5-21-1-2-3-500");
  // Eight bytes hold seven characters and the terminator, so the text stops at "S-1-5-2" and the
  // call still succeeds. Only a size of 0, which has no room even for the terminator, or a SID
  // that is not valid, gives null.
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
  // An integrity level is authority 16 with exactly one sub-authority, so S-1-16-1-2 is none. A
  // logon SID is authority 5 with three sub-authorities of which the first is 5: S-1-5-5-0 is one
  // short, and S-1-5-6-0-1 starts with the wrong one.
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
  // Fifteen sub-authorities are the most a SID can hold, so there is no room for one more and the
  // call must give null instead of writing past the array.
  nt_sid_t full = sid_of("S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15");
  EXPECT_EQ(nt_make_sid_with_rid(&full, 1), nullptr);
  nt_sid_t bad{};
  EXPECT_EQ(nt_make_sid_with_rid(&bad, 1), nullptr);
}

TEST(NtSecText, SidUsesHaveTheirNames) {
  // The entry at 0 is only a filler, so that the index equals the use number. The named uses run
  // from 1 to 10, and the numbers just outside, 0 and 11, give null.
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
    // Builds a SID inside this machine's own account domain with a last number that no account
    // here has. The lookup cannot resolve it, and a SID that is not resolved must count as no
    // group. It gives the last 0 of "011110".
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
    nt_sid_t own{};
    host_sid_append(&machine, 1000, &own);
    struct {
      const char *name;
      nt_sid_t sid;
    } cases[] = {{"primary", sid_of("S-1-5-21-10-20-30-1104")},
                 {"trusted", sid_of("S-1-5-21-1-1-1-1000")},
                 {"untrusted-offset", sid_of("S-1-5-21-2-2-2-1000")},
                 {"unknown", sid_of("S-1-5-21-9-9-9-1000")},
                 {"own", own},
                 {"builtin", host_sid_administrators},
                 {"system", host_sid_local_system},
                 {"bare21", sid_of("S-1-5-21")}};
    // Each output line carries two digits, the domain answer and then the local answer. "primary
    // 10" is a domain SID and not a local one, and "unknown 00" is neither, so callers cannot take
    // one answer as the opposite of the other. S-1-5-21 without further numbers names no account
    // domain and therefore counts as local, while a null SID is neither.
    for (auto &c : cases)
      out += std::string(c.name) + " " + std::to_string(nt_is_domain_sid(&c.sid)) +
             std::to_string(nt_is_local_sid(&c.sid)) + "\n";
    out += "null " + std::to_string(nt_is_domain_sid(nullptr)) +
           std::to_string(nt_is_local_sid(nullptr)) + "\n";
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

// The token shared by several cases. The group with 0xC0000007 carries the logon-session bits,
// which makes it number 14 of the SID table. The two ownership privileges are held but disabled
// (attributes 0), so a case can watch them being enabled and put back.
constexpr const char *kAdminToken =
    "user S-1-5-21-1-2-3-1000\n"
    "group S-1-5-21-1-2-3-1001 7\n"
    "group S-1-1-0 7\n"
    "group S-1-5-32-544 0xf\n"
    "group S-1-5-5-0-42 0xC0000007\n"
    "primary S-1-5-21-1-2-3-1001\n"
    "privilege SeChangeNotifyPrivilege 3\n"
    "privilege SeTakeOwnershipPrivilege 0\n"
    "privilege SeRestorePrivilege 0\n"
    "logon 42\n";

// The privileges of the current process token as "<name> <attributes>" lines.
std::string privileges_now() {
  // Opens the process token anew at each call, so it shows the state of the token itself and not
  // of a handle opened before a change. The buffer from nt_get_token_info belongs to the caller.
  // It stays null when the query fails, and freeing null does nothing.
  host_token_t token = nullptr;
  if (!host_open_process_token(0, NT_TOKEN_QUERY, &token)) return "no token";
  void *buf = nullptr;
  std::string out;
  if (nt_get_token_info(NT_TOKEN_PRIVILEGES_CLASS, token, &buf) == 0) {
    auto *privs = static_cast<nt_token_privileges_t *>(buf);
    for (uint32_t i = 0; i < privs->privilege_count; i++) {
      char name[64];
      uint32_t size = sizeof name;
      host_lookup_privilege_name(&privs->privileges[i].luid, name, &size);
      out += std::string(name) + " " + std::to_string(privs->privileges[i].attributes) + "\n";
    }
  }
  free(buf);
  host_close_token(token);
  return out;
}

TEST_F(NtSecTest, WellKnownTableOnAWorkgroupHost) {
  std::string out = run([](std::string &out) {
    // Numbers 13 and 17 come from the primary domain and are null on a workgroup host; a domain
    // member gets them in the next case. Number 15 is the machine SID, and 12 is that SID with 500
    // appended.
    for (int n : {-1, 0, 2, 3, 4, 5, 6, 11, 12, 13, 15, 16, 17, 18, 24, 25, 26, 27})
      out += std::to_string(n) + " " + str(nt_get_enum_sid(n)) + "\n";
    // Compares the pointers and not the SIDs: two calls give the same object, so a caller must not
    // free or change what nt_get_enum_sid returns.
    out += nt_get_enum_sid(12) == nt_get_enum_sid(12) ? "shared\n" : "copied\n";
  });
  nt_sid_t machine{};
  ASSERT_TRUE(host_machine_sid(&machine));
  std::string m = str(&machine);
  EXPECT_EQ(out, "-1 null\n0 S-1-1-0\n2 S-1-3-0\n3 S-1-3-1\n4 S-1-5-32-544\n5 S-1-5-18\n"
                 "6 S-1-5-2\n11 S-1-2-0\n12 " + m + "-500\n13 null\n15 " + m + "\n"
                 "16 S-1-5-32\n17 null\n18 S-1-5-1\n24 S-1-5-13\n25 S-1-5-32-547\n26 S-1-0-0\n"
                 "27 null\nshared\n");
}

TEST_F(NtSecTest, DomainMemberHasDomainAdmins) {
  domain();
  std::string out = run([](std::string &out) {
    // Number 17 is the primary domain's SID, and 13 is the same SID with 512 appended.
    out += str(nt_get_enum_sid(13)) + " " + str(nt_get_enum_sid(17)) + "\n";
  });
  EXPECT_EQ(out, "S-1-5-21-10-20-30-512 S-1-5-21-10-20-30\n");
}

// The user, the groups and the logon-session SID are read once and kept until the caches are
// dropped: a changed token is seen only after that.
TEST_F(NtSecTest, TokenAnswersAreKeptUntilTheCachesAreDropped) {
  host().write_file("security/token", kAdminToken);
  std::string root = host().path();
  std::string out = run([&](std::string &out) {
    char buf[184];
    nt_sid_t *user = nullptr;
    // The return values differ between these calls: nt_get_user_sid gives 1 for success and 0 for
    // failure, while nt_get_domain_sid_str and nt_get_domain_sid further down give 0 for success.
    int got = nt_get_user_sid(&user);
    out += std::to_string(got) + " " + str(user) + "\n";
    out += str(nt_get_enum_sid(14));
    out += " " + std::to_string(nt_get_token_groups()->group_count) + "\n";
    // Replaces the token while the child is running. The next answers must still be user 1000 and
    // session 42 from the first token. Only after nt_revert_to_self drops the caches do user 1010,
    // session 77 and the single group appear.
    qltest::write_file(root + "/security/token",
                       "user S-1-5-21-1-2-3-1010\ngroup S-1-5-5-0-77 0xC0000007\nlogon 77\n");
    nt_get_sid_str(buf, sizeof buf);
    out += std::string(buf) + " " + str(nt_get_enum_sid(14)) + "\n";
    nt_revert_to_self();
    nt_get_sid_str(buf, sizeof buf);
    out += std::string(buf) + " " + str(nt_get_enum_sid(14));
    out += " " + std::to_string(nt_get_token_groups()->group_count) + "\n";
    // The domain SID is the user's SID without its last number: S-1-5-21-1-2-3-1010 gives
    // S-1-5-21-1-2-3. The text form fills the caller's buffer, and the other form hands out a SID
    // that the caller frees.
    got = nt_get_domain_sid_str(buf, sizeof buf);
    out += std::to_string(got) + " " + buf + "\n";
    nt_sid_t *domain = nullptr;
    got = nt_get_domain_sid(&domain);
    out += std::to_string(got) + " " + str(domain) + "\n";
    free(domain);
    out += std::to_string(nt_get_logon_luid(0)) + "\n";
  });
  EXPECT_EQ(out,
            "1 S-1-5-21-1-2-3-1000\n"
            "S-1-5-5-0-42 4\n"
            "S-1-5-21-1-2-3-1000 S-1-5-5-0-42\n"
            "S-1-5-21-1-2-3-1010 S-1-5-5-0-77 1\n"
            "0 S-1-5-21-1-2-3\n"
            "0 S-1-5-21-1-2-3\n"
            "77\n");
}

TEST_F(NtSecTest, ImpersonationShowsTheThreadsUserThenTheProcesss) {
  host().write_file("etc/passwd", "alice:x:71001:72001::/home/alice:/bin/sh\n");
  host().write_file("etc/group", "devs:x:72001:alice\n");
  std::string out = run([](std::string &out) {
    nt_sid_t alice{}, self{};
    host_uid_sid(71001, &alice);
    host_uid_sid(getuid(), &self);
    nt_sid_t *user = nullptr;
    nt_token_t token = nullptr;
    // Without impersonation this is no error: the call returns 0 and gives NT_NO_TOKEN. A caller
    // must therefore test the token as well as the return value before using or closing it.
    int got = nt_get_impersonation_token(&token);
    out += std::to_string(got) + (token == NT_NO_TOKEN ? " none\n" : " token\n");
    nt_get_user_sid(&user);
    out += std::string(host_sid_equal(user, &self) ? "self" : "other") + "\n";

    // The host call changes the thread's token, and nt_impersonate_user then makes the kept user
    // be read again. Both are needed in this order, and the way back below pairs the two reverts
    // in the same manner.
    host_impersonate_uid(71001);
    nt_impersonate_user();
    nt_get_user_sid(&user);
    out += std::string(host_sid_equal(user, &alice) ? "alice" : "other");
    int thread = -1;
    nt_token_t current = nullptr;
    // Prefers the thread's token and says which one it opened: "01" is success with the thread's
    // token, and "00" after the revert is success with the process's. The caller closes the handle
    // in both cases.
    got = nt_open_current_token(NT_TOKEN_QUERY, &thread, &current);
    out += " " + std::to_string(got) + std::to_string(thread) + "\n";
    host_close_token(current);
    out += std::to_string(nt_get_impersonation_token(&token));
    if (token != NT_NO_TOKEN) {
      uint32_t type = 0, returned = 0;
      host_get_token_information(token, NT_TOKEN_TYPE_CLASS, &type, sizeof type, &returned);
      out += " type " + std::to_string(type);
      host_close_token(token);
    }
    out += "\n";

    host_revert_to_self();
    nt_revert_to_self();
    nt_get_user_sid(&user);
    out += std::string(host_sid_equal(user, &self) ? "self" : "other");
    got = nt_open_current_token(NT_TOKEN_QUERY, &thread, &current);
    out += " " + std::to_string(got) + std::to_string(thread) + "\n";
    host_close_token(current);
  });
  EXPECT_EQ(out, "0 none\nself\nalice 01\n0 type 1\nself 00\n");
}

TEST_F(NtSecTest, TokenQueriesFailWithTheTokensCode) {
  // A user that does not parse makes the whole token impossible to open, so each call below has to
  // report failure in its own way: 0 from nt_get_user_sid, -1 from the calls that return 0 for
  // success, null for the groups and 0 for the logon number.
  host().write_file("security/token", "user not-a-sid\n");
  std::string out = run([](std::string &out) {
    // The result pointers start out set, so "null" in the output proves that a failed call clears
    // them.
    nt_sid_t *user = reinterpret_cast<nt_sid_t *>(1);
    int thread = -1;
    nt_token_t token = reinterpret_cast<nt_token_t>(1);
    int got = nt_get_user_sid(&user);
    out += std::to_string(got) + (user ? " set" : " null") + "\n";
    got = nt_open_current_token(NT_TOKEN_QUERY, &thread, &token);
    out += std::to_string(got) + (token ? " set" : " null") + "\n";
    out += std::string(nt_get_token_groups() ? "groups" : "no groups") + "\n";
    out += std::to_string(nt_get_logon_luid(0));
    out += " " + std::to_string(nt_get_logon_luid(-7)) + "\n";
    char name[64];
    int len = sizeof name;
    got = nt_get_domain_name(name, &len);
    out += std::to_string(got) + "\n";
  });
  EXPECT_EQ(out, "0 null\n-1 null\nno groups\n0 0\n-1\n");
  // The child has ended by now, so its log is complete. The failed open must be traced under the
  // name of the system call and not only show up in the return values.
  std::string log = qltest::read_file(host().path() + "/debug.log");
  EXPECT_NE(log.find("NT_TRACE: Call to OpenProcessToken()"), std::string::npos) << log;
}

TEST_F(NtSecTest, TokenInfoOfAClassNotAnsweredIsItsCode) {
  host().write_file("security/token", kAdminToken);
  host_token_t token = nullptr;
  ASSERT_TRUE(host_open_process_token(0, NT_TOKEN_QUERY, &token));
  void *buf = reinterpret_cast<void *>(1);
  // The return value is the Win32 error code itself, not -1, and the buffer pointer is cleared on
  // failure.
  EXPECT_WIN32(nt_get_token_info(77, token, &buf), NT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(buf, nullptr);
  host_close_token(token);
  // The right to adjust privileges does not include the right to query, so even a class that is
  // normally answered is refused on this handle.
  ASSERT_TRUE(host_open_process_token(0, NT_TOKEN_ADJUST_PRIVILEGES, &token));
  EXPECT_WIN32(nt_get_token_info(NT_TOKEN_USER_CLASS, token, &buf), NT_ERROR_ACCESS_DENIED);
  host_close_token(token);
}

TEST_F(NtSecTest, DomainNameOfTheUserComesFromItsAccountDomain) {
  host().write_file("etc/passwd", "alice:x:71001:72001::/home/alice:/bin/sh\n");
  std::string out = run([](std::string &out) {
    host_impersonate_uid(71001);
    nt_impersonate_user();
    char name[64] = "";
    int len = sizeof name;
    int got = nt_get_domain_name(name, &len);
    out += std::to_string(got) + " " + name + " " + std::to_string(len) + "\n";
    // "HOST1" has 5 characters and needs a sixth byte for the terminator. Five bytes are therefore
    // too few, and the call fails and leaves "xxxx" as it was, where nt_sid_to_str would cut the
    // text. On success the length counts the characters without the terminator.
    char small[5] = "xxxx";
    len = sizeof small;
    got = nt_get_domain_name(small, &len);
    out += std::to_string(got) + " " + small + " " + std::to_string(len) + "\n";
  });
  EXPECT_EQ(out, "0 HOST1 5\n-1 xxxx 5\n");
}

// Enabling both ownership privileges saves what they were, and the saved state brings it back;
// when they are enabled already the saved state is empty.
TEST_F(NtSecTest, ChownPrivilegesAreEnabledAndRestored) {
  host().write_file("security/token", kAdminToken);
  std::string out = run([](std::string &out) {
    // The saved state is a count followed by a variable number of entries, so it lives in a raw
    // block of the size the header gives, aligned for the structure that is laid over it.
    alignas(8) unsigned char saved_buf[NT_SAVED_PRIVILEGES_SIZE];
    auto *saved = reinterpret_cast<nt_token_privileges_t *>(saved_buf);
    out += std::to_string(nt_is_chown_privileged());
    // With nowhere to save the old state the call refuses and changes nothing. The next call shows
    // this, since it still finds two disabled privileges to save.
    out += " " + std::to_string(nt_enable_chown_privileges(nullptr)) + "\n";
    int got = nt_enable_chown_privileges(saved);
    out += std::to_string(got) + " " + std::to_string(saved->privilege_count) + "\n";
    out += privileges_now();
    alignas(8) unsigned char again_buf[NT_SAVED_PRIVILEGES_SIZE];
    auto *again = reinterpret_cast<nt_token_privileges_t *>(again_buf);
    got = nt_enable_chown_privileges(again);
    out += std::to_string(got) + " " + std::to_string(again->privilege_count) + "\n";
    // An empty saved state restores nothing, so both privileges stay enabled here. This lets calls
    // nest: the inner pair of enable and restore leaves the privileges alone, and only the outer
    // one, which saved two entries, turns them off again.
    nt_restore_chown_privileges(again);
    out += privileges_now();
    nt_restore_chown_privileges(saved);
    out += privileges_now();
  });
  EXPECT_EQ(out,
            "1 0\n"
            "1 2\n"
            "SeChangeNotifyPrivilege 3\nSeTakeOwnershipPrivilege 2\nSeRestorePrivilege 2\n"
            "1 0\n"
            "SeChangeNotifyPrivilege 3\nSeTakeOwnershipPrivilege 2\nSeRestorePrivilege 2\n"
            "SeChangeNotifyPrivilege 3\nSeTakeOwnershipPrivilege 0\nSeRestorePrivilege 0\n");
}

TEST_F(NtSecTest, PrivilegesATokenDoesNotHoldAreNotGranted) {
  host().write_file("security/token",
                    "user S-1-5-21-1-2-3-1000\ngroup S-1-1-0 7\n"
                    "privilege SeTakeOwnershipPrivilege 0\n");
  std::string out = run([](std::string &out) {
    alignas(8) unsigned char buf[NT_SAVED_PRIVILEGES_SIZE];
    auto *saved = reinterpret_cast<nt_token_privileges_t *>(buf);
    // The ownership calls need both privileges, and this token holds one, so the answers are 0 and
    // 0. The third 0 is for a privilege the token does not hold at all.
    out += std::to_string(nt_is_chown_privileged());
    out += std::to_string(nt_enable_chown_privileges(saved));
    out += std::to_string(nt_has_create_global_privilege()) + "\n";
    // Needs only the take-ownership privilege, so it succeeds with this token. The one saved entry
    // is the state it changed, from 0 to 2, so the refused call before it had not left the
    // privilege switched on.
    int got = nt_enable_dezo_privs(saved);
    out += std::to_string(got) + " " + std::to_string(saved->privilege_count) + "\n";
    out += privileges_now();
    nt_disable_dezo_privs(saved);
    out += privileges_now();
  });
  EXPECT_EQ(out,
            "000\n"
            "1 1\nSeTakeOwnershipPrivilege 2\n"
            "SeTakeOwnershipPrivilege 0\n");
}

TEST_F(NtSecTest, DezoPrivilegeMissingFromTheTokenIsNotEnabled) {
  host().write_file("security/token",
                    "user S-1-5-21-1-2-3-1000\nprivilege SeCreateGlobalPrivilege 0\n");
  std::string out = run([](std::string &out) {
    alignas(8) unsigned char buf[NT_SAVED_PRIVILEGES_SIZE];
    auto *saved = reinterpret_cast<nt_token_privileges_t *>(buf);
    // A count that is clearly wrong beforehand shows that the failed call resets it to 0, so that
    // handing the state to the restoring call afterwards has nothing to act on.
    saved->privilege_count = 9;
    out += std::to_string(nt_enable_dezo_privs(saved));
    out += std::to_string(saved->privilege_count);
    // Gives 1 although the privilege has attributes 0: this call asks whether the token holds the
    // privilege, not whether it is enabled.
    out += std::to_string(nt_has_create_global_privilege()) + "\n";
  });
  EXPECT_EQ(out, "001\n");
}

// The switch name for a computer: the parameter, "_" and the signed text hash of the name.
std::string switch_name(const char *param, const char *computer) {
  uint32_t h = 0;
  // The sum wraps at 32 bits, and each character is sign-extended first, so bytes above 0x7f count
  // as negative numbers. For "HO", 'H' gives 72, then 72 + ((72 << 7) ^ 79) = 72 + 9295 = 9367.
  // The result is printed as signed, so a name may contain a minus sign after the underscore.
  for (const char *p = computer; *p; p++)
    h = h + ((h << 7) ^ uint32_t(int32_t(static_cast<signed char>(*p))));
  return std::string(param) + "_" + std::to_string(int32_t(h));
}

// Writes the value under exactly the name given and adds no suffix, so a case can also store names
// that belong to another computer or to none.
void set_switch(const std::string &name, uint32_t value) {
  ASSERT_WIN32(ntregy_create_value(NT_HKEY_LOCAL_MACHINE, ntregy_get_common_key(), name.c_str(),
                                   &value, sizeof value, NT_REG_DWORD, nullptr),
               0);
}

void set_group_name(const char *name) {
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_QUILLON_GROUP_NAME, name, nullptr), 0);
}

// Reads the value as it is stored, without the decoding and expansion that
// nt_get_quillon_group_name applies. Comparing the two shows whether a name is stored scrambled.
std::string stored_group_name() {
  char buf[1024] = "";
  if (ntregy_get_param(NTREGY_PARAM_QUILLON_GROUP_NAME, sizeof buf, buf, nullptr) != 0)
    return "absent";
  return buf;
}

// The result of the read is ignored on purpose: a value that is not there leaves the 0, which is
// also what an installation without any flags would hold.
uint32_t install_configuration() {
  uint32_t v = 0;
  ntregy_get_param(NTREGY_PARAM_INSTALL_CONFIGURATION, sizeof v, &v, nullptr);
  return v;
}

// Starts a new process at each call, so the name is read from what is stored now and not from
// anything an earlier call had kept.
std::string group_name_in_child(NtSecTest &) {
  qltest::ChildResult r = qltest::run_child([] {
    std::fputs(nt_get_quillon_group_name(), stdout);
    std::fflush(stdout);
    return 0;
  });
  return r.out;
}

TEST_F(NtSecTest, GroupNameIsReadExpandedAndDefaulted) {
  struct Case {
    const char *stored;  // nullptr: not set
    const char *name;
  };
  // The case without a stored name has to stay first, because nothing removes the value between
  // cases. A leading dot stands for this computer only when a backslash follows it, so ".devs"
  // stays as it is.
  static const Case kCases[] = {
      {nullptr, "quillon"},
      {"devs", "devs"},
      {".\\devs", "HOST1\\devs"},
      {"CORP\\devs", "CORP\\devs"},
      {".devs", ".devs"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.stored ? c.stored : "not set");
    if (c.stored) set_group_name(c.stored);
    EXPECT_EQ(group_name_in_child(*this), c.name);
  }
  // A name that does not fit the 321 characters gives the default.
  set_group_name(std::string(321, 'g').c_str());
  EXPECT_EQ(group_name_in_child(*this), std::string(321, 'g'));
  set_group_name(std::string(322, 'g').c_str());
  EXPECT_EQ(group_name_in_child(*this), "quillon");
}

// The stored name switches to a scrambled form and back; the scrambled form reads as the name.
TEST_F(NtSecTest, ScrambledGroupNameReadsBackAsTheName) {
  const std::string kNames[] = {"d", "de", "dev", "devs", ".\\developers",
                                "Gr\xc3\xbcppe \xe2\x82\xac 1", std::string(240, 'x')};
  for (const std::string &plain : kNames) {
    SCOPED_TRACE(plain);
    set_group_name(plain.c_str());
    // Besides rewriting the name this sets 0x800 in the installation flags. The flag tells readers
    // that the stored text is scrambled, so name and flag have to change together.
    EXPECT_EQ(nt_install_update(1), 1);
    std::string scrambled = stored_group_name();
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(install_configuration(), 0x800u);
    // The text is scrambled as stored, with its ".\" still in front, and the computer name is put
    // in only when the name is read. That is why unscrambling gives back ".\developers" and not
    // "HOST1\developers".
    std::string expect = plain.rfind(".\\", 0) == 0 ? "HOST1\\" + plain.substr(2) : plain;
    EXPECT_EQ(group_name_in_child(*this), expect);
    EXPECT_EQ(nt_install_update(1), 1);  // already scrambled: left alone
    EXPECT_EQ(stored_group_name(), scrambled);
    EXPECT_EQ(nt_install_update(0), 1);
    EXPECT_EQ(stored_group_name(), plain);
    EXPECT_EQ(install_configuration(), 0u);
    // Asking for the form that is already stored counts as success, in this direction as in the
    // other.
    EXPECT_EQ(nt_install_update(0), 1);
  }
}

TEST_F(NtSecTest, GroupNameThatDoesNotDecodeIsLeftAsStored) {
  // 0x800 claims that the name is scrambled although the texts below are not, and the extra low
  // bit shows that the other flags survive. When decoding fails, the update returns 0 and changes
  // neither name nor flags, and a reader gets the stored text itself.
  uint32_t config = 0x801;
  ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_INSTALL_CONFIGURATION, &config, nullptr), 0);
  static const char *const kStored[] = {"de$s", "\xc3\xa9tag", "n"};
  for (const char *stored : kStored) {
    SCOPED_TRACE(stored);
    set_group_name(stored);
    EXPECT_EQ(nt_install_update(0), 0);
    EXPECT_EQ(stored_group_name(), stored);
    EXPECT_EQ(install_configuration(), 0x801u);
    EXPECT_EQ(group_name_in_child(*this), stored);
  }
}

TEST_F(NtSecTest, InstallUpdateWithoutAStoredNameDoesNothing) {
  // Nothing to convert is a success. The scrambled flag must not be set here, or a plain name
  // stored later would be taken for a scrambled one.
  EXPECT_EQ(nt_install_update(1), 1);
  EXPECT_EQ(stored_group_name(), "absent");
  EXPECT_EQ(install_configuration(), 0u);
}

TEST_F(NtSecTest, ProductGroupSidComesFromTheAccountLookupOrASidText) {
  // "ops" is a user's name too: the product group is the group of that name.
  host().write_file("etc/passwd", "ops:x:71003:72002::/:/bin/sh\n");
  host().write_file("etc/group", "devs:x:72001:\nops:x:72002:\n");
  struct Case {
    const char *stored;
    const char *sid;  // "devs", "ops": the Linux group's SID
  };
  // "devs" and "ops" in the second column are placeholders, replaced below by the SIDs of the
  // Linux groups. A SID text is not simply accepted: it too has to resolve to a group, so the last
  // one gives null.
  static const Case kCases[] = {
      {"devs", "devs"},
      {".\\devs", "devs"},
      {"ops", "ops"},
      {".\\ops", "ops"},
      {"nosuchgroup", "null"},
      {"S-1-5-32-544", "S-1-5-32-544"},
      {"S-1-5-21-9-9-9-77", "null"},  // a SID text no group entry knows
  };
  nt_sid_t devs{}, ops{};
  ASSERT_TRUE(host_gid_sid(72001, &devs));
  ASSERT_TRUE(host_gid_sid(72002, &ops));
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.stored);
    set_group_name(c.stored);
    std::string out = run([](std::string &out) {
      out += str(nt_get_enum_sid(1));
      // Number 1 of the table and the direct call must give the same pointer. When the group is
      // not found both are null, which counts as equal, so only "null" is printed.
      out += nt_get_enum_sid(1) == nt_get_quillon_group_sid() ? "" : " moved";
    });
    std::string expected = c.sid;
    if (expected == "devs") expected = str(&devs);
    if (expected == "ops") expected = str(&ops);
    EXPECT_EQ(out, expected);
  }
}

// A group found later is taken at the next call: the SID is looked for again while it is not.
TEST_F(NtSecTest, ProductGroupSidIsLookedForAgainUntilFound) {
  set_group_name("late");
  host().write_file("etc/group", "early:x:72008:\n");
  std::string root = host().path();
  std::string out = run([&](std::string &out) {
    // This failed search must not be remembered. If the null were kept like a found SID, a
    // long-running process would never notice a group created after it started.
    out += str(nt_get_quillon_group_sid()) + "\n";
    qltest::write_file(root + "/etc/group", "late:x:72009:\n");
    nt_sid_t late{};
    host_gid_sid(72009, &late);
    const nt_sid_t *sid = nt_get_quillon_group_sid();
    out += std::string(sid && host_sid_equal(sid, &late) ? "late" : str(sid)) + "\n";
  });
  EXPECT_EQ(out, "null\nlate\n");
}

TEST_F(NtSecTest, PerHostSwitchesAreNamedForThisComputer) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, uint32_t>> values;
    const char *expected;  // admins, qlgroup
  };
  // With nothing stored the Administrators switch is off and the group switch is on, which reads
  // "01". Values named for another computer, or with no suffix, must leave these defaults alone. A
  // value other than 0 is reported as 1, so 7 and 2 give "11".
  const Case kCases[] = {
      {"none", {}, "01"},
      {"this host", {{switch_name("AdminsArePrivileged", "HOST1"), 1},
                     {switch_name("QLGroupIsPrivileged", "HOST1"), 0}}, "10"},
      {"another host", {{switch_name("AdminsArePrivileged", "OTHER"), 1},
                        {switch_name("QLGroupIsPrivileged", "OTHER"), 0}}, "01"},
      {"plain names", {{"AdminsArePrivileged", 1}, {"QLGroupIsPrivileged", 0}}, "01"},
      {"nonzero", {{switch_name("AdminsArePrivileged", "HOST1"), 7},
                   {switch_name("QLGroupIsPrivileged", "HOST1"), 2}}, "11"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the switches of the case before. Without this the values stored for HOST1 would
    // still be there when a later case expects the defaults.
    ntregy_del_quillon_tree(nullptr);
    for (const auto &v : c.values) set_switch(v.first, v.second);
    std::string out = run([](std::string &out) {
      out += std::to_string(ntregy_admins_are_privileged());
      out += std::to_string(ntregy_qlgroup_is_privileged());
    });
    EXPECT_EQ(out, c.expected);
  }
}

// The process is privileged through an enabled product group, or through an enabled
// Administrators group while the switch is on.
TEST_F(NtSecTest, PrivilegedProcessNeedsAnEnabledGroup) {
  struct Case {
    const char *name;
    const char *groups;
    bool admins_switch;
    const char *expected;  // privileged, administrators
  };
  // The product group is Users here, a group the account lookup knows.
  static const Case kCases[] = {
      {"admins, switch on", "group S-1-5-32-544 7\n", true, "11"},
      {"admins, switch off", "group S-1-5-32-544 7\n", false, "01"},
      {"admins present, not enabled", "group S-1-5-32-544 0x10\n", true, "00"},
      {"product group", "group S-1-5-32-545 7\n", false, "10"},
      {"product group not enabled", "group S-1-5-32-545 3\n", false, "00"},
      {"neither", "group S-1-1-0 7\n", true, "00"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ntregy_del_quillon_tree(nullptr);
    set_group_name("S-1-5-32-545");
    host().write_file("security/token", std::string("user S-1-5-21-1-2-3-1000\n") + c.groups);
    if (c.admins_switch) set_switch(switch_name("AdminsArePrivileged", "HOST1"), 1);
    std::string out = run([](std::string &out) {
      out += std::to_string(nt_is_privileged());
      out += std::to_string(nt_is_administrators());
    });
    EXPECT_EQ(out, c.expected);
  }
}

// Credentials are privileged through the product group or, with the switch on,
// Administrators; the second form counts the product group among the groups only while its
// own switch is on.
TEST_F(NtSecTest, PrivilegedCredentialsFollowTheSwitches) {
  struct Case {
    const char *name;
    const char *user;
    std::vector<const char *> groups;
    bool admins_switch;
    bool qlgroup_switch;
    const char *expected;  // plain, with the group switch
  };
  // The first digit ignores the group switch and the second obeys it, but only for the list of
  // groups. A user that is the product group itself is privileged with the switch off ("11"),
  // while the same SID among the groups gives "10". Administrators need their switch even when
  // they are both user and group.
  const Case kCases[] = {
      {"product group as user", "S-1-5-32-545", {}, false, false, "11"},
      {"product group as group", "S-1-5-21-1-2-3-1000", {"S-1-1-0", "S-1-5-32-545"}, false,
       true, "11"},
      {"product group, group switch off", "S-1-5-21-1-2-3-1000", {"S-1-5-32-545"}, false,
       false, "10"},
      {"admins, switch on", "S-1-5-21-1-2-3-1000", {"S-1-5-32-544"}, true, false, "11"},
      {"admins, switch off", "S-1-5-32-544", {"S-1-5-32-544"}, false, true, "00"},
      {"neither", "S-1-5-21-1-2-3-1000", {"S-1-1-0"}, true, true, "00"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ntregy_del_quillon_tree(nullptr);
    set_group_name("S-1-5-32-545");
    if (c.admins_switch) set_switch(switch_name("AdminsArePrivileged", "HOST1"), 1);
    // Written in both directions, because a missing group switch counts as on. Leaving it out for
    // the "off" cases would test the opposite.
    set_switch(switch_name("QLGroupIsPrivileged", "HOST1"), c.qlgroup_switch ? 1 : 0);
    std::string out = run([&](std::string &out) {
      nt_sid_t user = sid_of(c.user);
      std::vector<nt_sid_t> groups;
      for (const char *g : c.groups) groups.push_back(sid_of(g));
      // The first argument is not looked at: the product group there counts for nothing.
      nt_sid_t ignored = sid_of("S-1-5-32-545");
      int n = int(groups.size());
      out += std::to_string(nt_is_privileged_sid_creds(&ignored, &user, n, groups.data()));
      out += std::to_string(
          nt_is_privileged_sid_creds_check_qlgroup_priv(&ignored, &user, n, groups.data()));
    });
    EXPECT_EQ(out, c.expected);
  }
  nt_sid_t bad{};
  // A user SID that is not valid is not privileged. The null first argument is allowed because
  // that argument is not looked at.
  EXPECT_EQ(nt_is_privileged_sid_creds(nullptr, &bad, 0, nullptr), 0);
}

std::string hex_bytes(const void *data, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<const unsigned char *>(data)[i]);
    out += buf;
    // Puts a space after every fourth byte and a line break after every sixteenth, but nothing
    // after the last byte. Twenty bytes therefore print as one full row and a single group of
    // four, without trailing white space in the expected texts.
    if (i % 4 == 3 && i + 1 < n) out += i % 16 == 15 ? "\n" : " ";
  }
  return out;
}

// The self-relative bytes of the attributes' descriptor.
std::string descriptor_bytes(const nt_security_attributes_t *sa) {
  if (!sa) return "null";
  uint32_t length = 0;
  // Called without a buffer, this only reports the length needed; the second call fills the block.
  // The self-relative form holds offsets where the descriptor in memory holds pointers, so its
  // bytes are the same in each run and can be compared.
  host_make_self_relative_sd(sa->security_descriptor, nullptr, &length);
  std::vector<unsigned char> block(length);
  if (!host_make_self_relative_sd(sa->security_descriptor, block.data(), &length))
    return "not valid";
  return hex_bytes(block.data(), length);
}

// The owner attributes' descriptors byte for byte: kind 0 gives the user, the product group,
// Administrators and LocalSystem; kind 1 denies network logons before it allows the user.
TEST_F(NtSecTest, OwnerAttributesHoldTheirAccessListExactly) {
  host().write_file("security/token", "user S-1-5-21-1-2-3-1000\ngroup S-1-1-0 7\n");
  set_group_name("S-1-5-32-545");
  std::string out = run([](std::string &out) {
    nt_security_attributes_t *sa = nt_owner_security_attributes(0x1F0003, 0);
    out += std::to_string(sa ? sa->length : 0);
    out += " " + std::to_string(sa ? sa->inherit_handle : 9) + "\n";
    out += descriptor_bytes(sa) + "\n";
    // The same mask and kind for the same user give the same object again, so the pointer is
    // compared here and not the content.
    out += nt_owner_security_attributes(0x1F0003, 0) == sa ? "kept\n" : "rebuilt\n";
    out += descriptor_bytes(nt_owner_security_attributes(0x1F0003, 1)) + "\n";
  });
  // The sizes can be checked by hand. An ACE is 8 bytes plus its SID, and a SID is 8 bytes plus 4
  // for each sub-authority: the user takes 36 (0x24), each built-in group 24 (0x18), LocalSystem
  // 20 (0x14). With the list header of 8 that makes 8 + 36 + 24 + 24 + 20 = 112 = 0x70, and the
  // owner follows at 0x14 + 0x70 = 0x84. Kind 1 has 8 + 20 + 36 = 0x40 and its owner at 0x54.
  EXPECT_EQ(out,
            "24 0\n"
            // Header: self-relative with a DACL; owner at 0x84, no group or SACL, DACL at 0x14.
            "01000480 84000000 00000000 00000000\n"
            // DACL of 0x70 bytes, four allowed ACEs of mask 0x1F0003: the user ...
            "14000000 02007000 04000000 00002400\n"
            "03001f00 01050000 00000005 15000000\n"
            "01000000 02000000 03000000 e8030000\n"
            // ... the product group (Users here), Administrators ...
            "00001800 03001f00 01020000 00000005\n"
            "20000000 21020000 00001800 03001f00\n"
            "01020000 00000005 20000000 20020000\n"
            // ... LocalSystem, then the owner S-1-5-21-1-2-3-1000.
            "00001400 03001f00 01010000 00000005\n"
            "12000000 01050000 00000005 15000000\n"
            "01000000 02000000 03000000 e8030000\n"
            "kept\n"
            // Kind 1: owner at 0x54; DACL of 0x40 bytes: Network denied, then the user allowed.
            "01000480 54000000 00000000 00000000\n"
            "14000000 02004000 02000000 01001400\n"
            "03001f00 01010000 00000005 02000000\n"
            "00002400 03001f00 01050000 00000005\n"
            "15000000 01000000 02000000 03000000\n"
            "e8030000 01050000 00000005 15000000\n"
            "01000000 02000000 03000000 e8030000\n");
}

// Without a product group LocalSystem takes its place, once; a user that is LocalSystem is
// listed once too.
TEST_F(NtSecTest, OwnerAttributesListLocalSystemOnce) {
  struct Case {
    const char *user;
    const char *group;
    int aces;
  };
  static const Case kCases[] = {
      {"S-1-5-21-1-2-3-1000", "nosuchgroup", 3},  // user, LocalSystem, Administrators
      {"S-1-5-18", "S-1-5-32-545", 3},            // LocalSystem, Users, Administrators
      {"S-1-5-21-1-2-3-1000", "S-1-5-32-545", 4},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.group);
    host().write_file("security/token", std::string("user ") + c.user + "\ngroup S-1-1-0 7\n");
    set_group_name(c.group);
    std::string out = run([](std::string &out) {
      nt_security_attributes_t *sa = nt_owner_security_attributes(0x1F01FF, 0);
      uint32_t count = 0, used = 0, free_bytes = 0;
      // Prints nothing when the attributes are missing or the list cannot be read, and an empty
      // text matches none of the expected counts.
      if (sa && host_acl_size_info(sa->security_descriptor->dacl, &count, &used, &free_bytes))
        out += std::to_string(count);
    });
    EXPECT_EQ(out, std::to_string(c.aces));
  }
}

TEST_F(NtSecTest, PublicAttributesHaveAPresentNullDacl) {
  nt_security_attributes_t *sa = nt_public_security_attributes();
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->inherit_handle, 0);
  EXPECT_EQ(sa, nt_public_security_attributes());
  // The control word 0x8004 says self-relative and DACL present, while the last four bytes, the
  // DACL's offset, are 0. Windows takes such a null DACL as access for everyone. A present but
  // empty list would mean the reverse, access for no one, so the two must not be confused.
  EXPECT_EQ(descriptor_bytes(sa), "01000480 00000000 00000000 00000000\n00000000");
}

// The kept attributes belong to the user they were built for: after impersonation they are
// built again for the thread's user, even for the same mask and kind.
TEST_F(NtSecTest, OwnerAttributesFollowTheCurrentUser) {
  host().write_file("etc/passwd", "alice:x:71001:72001::/home/alice:/bin/sh\n");
  std::string out = run([](std::string &out) {
    nt_sid_t alice{}, self{};
    host_uid_sid(71001, &alice);
    host_uid_sid(getuid(), &self);
    nt_security_attributes_t *sa = nt_owner_security_attributes(0x1F0003, 1);
    out += host_sid_equal(sa->security_descriptor->owner, &self) ? "self" : "other";
    host_impersonate_uid(71001);
    nt_impersonate_user();
    // Asks again instead of using the earlier pointer, with the mask and kind unchanged, so the
    // current user is the only thing that can cause the difference in owner.
    sa = nt_owner_security_attributes(0x1F0003, 1);
    out += host_sid_equal(sa->security_descriptor->owner, &alice) ? " alice" : " other";
    host_revert_to_self();
    nt_revert_to_self();
  });
  EXPECT_EQ(out, "self alice");
}

// Number 14 is the first group that carries both logon-session bits, whatever its form.
TEST_F(NtSecTest, LogonSessionSidIsTheFirstGroupWithBothLogonBits) {
  // The first group looks like a logon SID but lacks the two high bits, so it is passed over.
  // Everyone has both and is taken, although its shape is wrong, and the third group comes too
  // late.
  host().write_file("security/token",
                    "user S-1-5-21-1-2-3-1000\ngroup S-1-5-5-0-9 7\ngroup S-1-1-0 0xC0000000\n"
                    "group S-1-5-5-0-10 0xC0000007\n");
  std::string out = run([](std::string &out) {
    out += str(nt_get_enum_sid(14));
  });
  EXPECT_EQ(out, "S-1-1-0");
  host().write_file("security/token", "user S-1-5-21-1-2-3-1000\ngroup S-1-5-5-0-9 7\n");
  // Without any group carrying the bits there is no session SID, even though S-1-5-5-0-9 has the
  // right shape. The second token needs its own child, since the first answer would be kept.
  EXPECT_EQ(run([](std::string &out) { out += str(nt_get_enum_sid(14)); }), "null");
}

}  // namespace ntsec_test
}  // namespace
