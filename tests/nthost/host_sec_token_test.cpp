// Access tokens: the process token and the token record, impersonation, the size-first
// queries, the privilege adjustments and the tokens of other processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

// Gives each test the same machine and accounts. The machine id yields the domain S-1-5-21-1-2-3,
// and alice (uid 71001) has the primary group 72001 and is listed as a member of devs (72002). No
// token record is written here, so a test that wants one writes security/token before it opens the
// process token.
class HostTokenTest : public qltest::HostTest {
 protected:
  // An override replaces the base version, so the base has to be called by name, and before the
  // settings are made.
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "HOST1");
    host().set_setting("machine.id", "0000000100000002000000030000000f");
    host().write_file("etc/passwd", "alice:x:71001:72001::/home/alice:/bin/sh\n");
    host().write_file("etc/group", "alice-grp:x:72001:\ndevs:x:72002:alice\n");
  }

  // Opens the process token with every right; the test fails when it cannot.
  static host_token_t process_token() {
    // Stays null when the open fails, because EXPECT_TRUE reports the failure and goes on. The
    // caller closes the handle.
    host_token_t token = nullptr;
    EXPECT_TRUE(host_open_process_token(0, NT_TOKEN_ALL_ACCESS, &token))
        << qltest::win32_code_text(host_get_last_error());
    return token;
  }
};

// A token query asked size first, as callers ask: the answer in a buffer of exactly that size.
std::vector<uint8_t> query(host_token_t token, uint32_t info_class) {
  // Stays 0 if the first call does not report a size. The buffer is then empty, which the helpers
  // below test for before they read a record.
  uint32_t need = 0;
  EXPECT_FALSE(host_get_token_information(token, info_class, nullptr, 0, &need));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // The records hold pointers to SIDs that lie in this same buffer, so a caller has to keep the
  // buffer for as long as it uses such a pointer.
  std::vector<uint8_t> buf(need);
  uint32_t got = 0;
  EXPECT_TRUE(host_get_token_information(token, info_class, buf.data(), need, &got));
  EXPECT_EQ(got, need);
  return buf;
}

std::string user_of(host_token_t token) {
  // The SID lies inside buf, so it is turned into text before buf goes out of scope.
  std::vector<uint8_t> buf = query(token, NT_TOKEN_USER_CLASS);
  if (buf.empty()) return {};
  return host_sid_to_text(reinterpret_cast<nt_token_user_t *>(buf.data())->user.sid);
}

// The groups as "sid attributes" texts.
std::vector<std::string> groups_of(host_token_t token) {
  std::vector<uint8_t> buf = query(token, NT_TOKEN_GROUPS_CLASS);
  std::vector<std::string> out;
  if (buf.empty()) return out;
  auto *groups = reinterpret_cast<nt_token_groups_t *>(buf.data());
  for (uint32_t i = 0; i < groups->group_count; i++) {
    const nt_sid_t *sid = groups->groups[i].sid;
    // The whole SID has to lie inside the returned buffer, from its first byte to its last, so
    // that the answer does not depend on memory held elsewhere.
    EXPECT_GE(reinterpret_cast<const uint8_t *>(sid), buf.data());
    EXPECT_LE(reinterpret_cast<const uint8_t *>(sid) + host_sid_length(sid),
              buf.data() + buf.size());
    // The longest text is ten characters, such as 0xc0000007, plus the terminator.
    char attrs[16];
    snprintf(attrs, sizeof attrs, "%#x", groups->groups[i].attributes);
    out.push_back(host_sid_to_text(sid) + " " + attrs);
  }
  return out;
}

// The privileges as "name attributes" texts.
std::vector<std::string> privileges_of(host_token_t token) {
  std::vector<uint8_t> buf = query(token, NT_TOKEN_PRIVILEGES_CLASS);
  std::vector<std::string> out;
  if (buf.empty()) return out;
  auto *privs = reinterpret_cast<nt_token_privileges_t *>(buf.data());
  // This answer is a count and its entries with nothing after them, so the size follows from the
  // count alone.
  EXPECT_EQ(buf.size(), NT_TOKEN_PRIVILEGES_SIZE(privs->privilege_count));
  for (uint32_t i = 0; i < privs->privilege_count; i++) {
    char name[64];
    // Set anew in each round because the lookup can write to it: it takes the capacity and hands
    // back a size.
    uint32_t size = sizeof name;
    EXPECT_TRUE(host_lookup_privilege_name(&privs->privileges[i].luid, name, &size));
    // Attributes are decimal here but hexadecimal in groups_of(), so an expected entry reads
    // "SeRestorePrivilege 2" and not "0x2".
    out.push_back(std::string(name) + " " + std::to_string(privs->privileges[i].attributes));
  }
  return out;
}

// Gives a zero LUID and a recorded failure when the name is unknown, so the test runs on instead
// of stopping.
nt_luid_t privilege(const char *name) {
  nt_luid_t luid{};
  EXPECT_TRUE(host_lookup_privilege_value(nullptr, name, &luid)) << name;
  return luid;
}

// Compares the whole entry, name and attributes together. A false result therefore means that this
// exact pair is absent; the same name with other attributes does not count.
bool has(const std::vector<std::string> &list, const std::string &entry) {
  for (const std::string &e : list)
    if (e == entry) return true;
  return false;
}

TEST_F(HostTokenTest, TheTokenRecordStandsForTheProcessToken) {
  const struct {
    const char *name;
    // One entry to a line, with a # line skipped. Attributes may be decimal or hexadecimal, and
    // the groups and privileges come back in the order written.
    const char *record;
    const char *user;
    std::vector<std::string> groups;
    // The primary line decides this. Without one it is the first group, even when that group is
    // present for deny only.
    const char *primary;
    std::vector<std::string> privileges;
    uint32_t logon;
    // Follows the Administrators group in both cases: 1 with the attributes 0xf, and 0 with 0x10,
    // where the group is listed but not enabled.
    uint32_t elevated;
  } kCases[] = {
      {"root",
       "# an administrator\n"
       "user S-1-5-21-1-2-3-1000\n"
       "group S-1-5-21-1-2-3-1001 0x7\n"
       "group S-1-1-0 7\n"
       "group S-1-5-32-544 0xf\n"
       "group S-1-5-5-0-42 0xC0000007\n"
       "primary S-1-5-21-1-2-3-1001\n"
       "privilege SeChangeNotifyPrivilege 3\n"
       "privilege SeTakeOwnershipPrivilege 0\n"
       "privilege SeRestorePrivilege 0\n"
       "logon 42\n",
       "S-1-5-21-1-2-3-1000",
       {"S-1-5-21-1-2-3-1001 0x7", "S-1-1-0 0x7", "S-1-5-32-544 0xf", "S-1-5-5-0-42 0xc0000007"},
       "S-1-5-21-1-2-3-1001",
       {"SeChangeNotifyPrivilege 3", "SeTakeOwnershipPrivilege 0", "SeRestorePrivilege 0"},
       42,
       1},
      {"filtered user",
       "user S-1-5-21-1-2-3-1002\n"
       "group S-1-5-32-544 0x10\n"  // present for deny only, not enabled
       "group S-1-5-32-545 7\n"
       "privilege SeChangeNotifyPrivilege 3\n"
       "logon 7\n",
       "S-1-5-21-1-2-3-1002",
       {"S-1-5-32-544 0x10", "S-1-5-32-545 0x7"},
       "S-1-5-32-544",  // no primary line: the first group
       {"SeChangeNotifyPrivilege 3"},
       7,
       0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // Written before the token is opened, since each round expects the token to show the record
    // just stored.
    host().write_file("security/token", c.record);
    host_token_t token = process_token();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(user_of(token), c.user);
    EXPECT_EQ(groups_of(token), c.groups);
    // A record has no line for the owner, so the owner is expected to be the user.
    std::vector<uint8_t> owner = query(token, NT_TOKEN_OWNER_CLASS);
    EXPECT_EQ(host_sid_to_text(reinterpret_cast<nt_token_owner_t *>(owner.data())->owner),
              c.user);
    std::vector<uint8_t> primary = query(token, NT_TOKEN_PRIMARY_GROUP_CLASS);
    EXPECT_EQ(host_sid_to_text(
                  reinterpret_cast<nt_token_primary_group_t *>(primary.data())->primary_group),
              c.primary);
    EXPECT_EQ(privileges_of(token), c.privileges);
    std::vector<uint8_t> stats = query(token, NT_TOKEN_STATISTICS_CLASS);
    ASSERT_EQ(stats.size(), 56u);
    auto *st = reinterpret_cast<nt_token_statistics_t *>(stats.data());
    // The logon line supplies the low half of the authentication id, and the high half stays zero.
    EXPECT_EQ(st->authentication_id.low, c.logon);
    EXPECT_EQ(st->authentication_id.high, 0);
    EXPECT_EQ(st->token_type, uint32_t(NT_TOKEN_PRIMARY));
    EXPECT_EQ(st->group_count, c.groups.size());
    EXPECT_EQ(st->privilege_count, c.privileges.size());
    std::vector<uint8_t> elevation = query(token, NT_TOKEN_ELEVATION_CLASS);
    EXPECT_EQ(elevation[0], c.elevated);
    EXPECT_TRUE(host_close_token(token));
  }
}

// No token record is written, so the token has to be built from the effective user and group of
// the test process.
TEST_F(HostTokenTest, WithoutARecordTheProcessTokenIsTheLinuxCredentials) {
  nt_sid_t user{}, group{};
  ASSERT_TRUE(host_uid_sid(geteuid(), &user));
  ASSERT_TRUE(host_gid_sid(getegid(), &group));
  host_token_t token = process_token();
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(user_of(token), host_sid_to_text(&user));
  std::vector<uint8_t> primary = query(token, NT_TOKEN_PRIMARY_GROUP_CLASS);
  EXPECT_EQ(host_sid_to_text(
                reinterpret_cast<nt_token_primary_group_t *>(primary.data())->primary_group),
            host_sid_to_text(&group));
  std::vector<std::string> groups = groups_of(token);
  // Compares two truth values, so it checks both directions: root must have the Administrators
  // group, and any other user must not have it enabled like this.
  EXPECT_TRUE(has(groups, "S-1-5-32-544 0xf") == (geteuid() == 0));
  std::vector<uint8_t> stats = query(token, NT_TOKEN_STATISTICS_CLASS);
  // Without a logon line the id of the Linux session takes its place.
  EXPECT_EQ(reinterpret_cast<nt_token_statistics_t *>(stats.data())->authentication_id.low,
            uint32_t(getsid(0)));
  EXPECT_TRUE(host_close_token(token));
}

TEST_F(HostTokenTest, AnUnreadableTokenRecordIsRefused) {
  // Each record breaks one rule. After the missing user come an unknown privilege, a group without
  // attributes, a SID of revision 2, a negative logon id and a line that starts with an unknown
  // word.
  const char *kRecords[] = {
      "group S-1-1-0 7\n",                             // no user
      "user S-1-5-18\nprivilege SeNoSuchPrivilege 0\n",
      "user S-1-5-18\ngroup S-1-1-0\n",
      "user S-2-5-18\n",
      "user S-1-5-18\nlogon -1\n",
      "user S-1-5-18\nowner S-1-5-18\n",
  };
  for (const char *record : kRecords) {
    SCOPED_TRACE(record);
    host().write_file("security/token", record);
    host_token_t token = nullptr;
    // The record is judged when the token is opened, so a bad one yields no handle and no later
    // query has to deal with it.
    EXPECT_FALSE(host_open_process_token(0, NT_TOKEN_QUERY, &token));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_DATA);
  }
}

TEST_F(HostTokenTest, RootHoldsAdministratorsAndEveryPrivilege) {
  nt_sid_t alice{}, alice_grp{}, devs{}, root{};
  ASSERT_TRUE(host_uid_sid(71001, &alice));
  ASSERT_TRUE(host_gid_sid(72001, &alice_grp));
  ASSERT_TRUE(host_gid_sid(72002, &devs));
  ASSERT_TRUE(host_uid_sid(0, &root));
  // The logon session appears as a group too, named after the Linux session id. The attributes are
  // those of the logon group in the record of the first test.
  std::string logon = "S-1-5-5-0-" + std::to_string(getsid(0)) + " 0xc0000007";

  // A token made from Linux credentials, through impersonation so that it does not depend on
  // the user that runs the test.
  ASSERT_TRUE(host_impersonate_uid(71001));
  host_token_t token = nullptr;
  ASSERT_TRUE(host_open_thread_token(NT_TOKEN_QUERY, true, &token));
  EXPECT_EQ(user_of(token), host_sid_to_text(&alice));
  std::vector<std::string> groups = groups_of(token);
  ASSERT_FALSE(groups.empty());
  // The primary group comes first. The others are looked up by has(), which leaves their order
  // open.
  EXPECT_EQ(groups[0], host_sid_to_text(&alice_grp) + " 0x7");
  EXPECT_TRUE(has(groups, host_sid_to_text(&devs) + " 0x7"));
  for (const char *g : {"S-1-1-0 0x7", "S-1-5-32-545 0x7", "S-1-5-11 0x7"})
    EXPECT_TRUE(has(groups, g)) << g;
  EXPECT_TRUE(has(groups, logon));
  // An ordinary user gets neither the Administrators group nor the privileges that root holds
  // disabled.
  EXPECT_FALSE(has(groups, "S-1-5-32-544 0xf"));
  std::vector<std::string> privs = privileges_of(token);
  EXPECT_TRUE(has(privs, "SeChangeNotifyPrivilege 3"));
  EXPECT_TRUE(has(privs, "SeCreateGlobalPrivilege 3"));
  EXPECT_FALSE(has(privs, "SeTakeOwnershipPrivilege 0"));
  EXPECT_FALSE(has(privs, "SeRestorePrivilege 0"));
  std::vector<uint8_t> level = query(token, NT_TOKEN_IMPERSONATION_LEVEL_CLASS);
  // Comparing one byte is enough, as the level is a small number stored with its lowest byte
  // first.
  EXPECT_EQ(level[0], uint32_t(NT_SECURITY_IMPERSONATION));
  EXPECT_TRUE(host_close_token(token));

  // Taken on while the thread still acts as alice: the new identity replaces the old one without a
  // revert in between.
  ASSERT_TRUE(host_impersonate_uid(0));
  ASSERT_TRUE(host_open_thread_token(NT_TOKEN_QUERY, true, &token));
  EXPECT_EQ(user_of(token), host_sid_to_text(&root));
  groups = groups_of(token);
  EXPECT_TRUE(has(groups, "S-1-5-32-544 0xf"));
  EXPECT_TRUE(has(groups, logon));
  privs = privileges_of(token);
  EXPECT_EQ(privs.size(), 34u);
  for (const std::string &p : privs) {
    // rfind with position 0 asks whether the text starts with the name. The space at the end keeps
    // a longer name with the same beginning from matching.
    bool on = p.rfind("SeChangeNotifyPrivilege ", 0) == 0 ||
              p.rfind("SeCreateGlobalPrivilege ", 0) == 0;
    // What follows the space is the attributes: 3 for the two privileges that are on from the
    // start, 0 for the other 32.
    EXPECT_EQ(p.substr(p.find(' ') + 1), on ? "3" : "0") << p;
  }
  std::vector<uint8_t> elevation = query(token, NT_TOKEN_ELEVATION_CLASS);
  EXPECT_EQ(elevation[0], 1u);
  EXPECT_TRUE(host_close_token(token));
  // Impersonation belongs to the thread, and the tests share one, so without this the next test
  // would start as uid 0.
  EXPECT_TRUE(host_revert_to_self());
}

TEST_F(HostTokenTest, ShortQueryBuffersGiveTheSizeNeeded) {
  host().write_file("security/token",
                    "user S-1-5-21-1-2-3-1000\ngroup S-1-1-0 7\ngroup S-1-5-32-545 7\n"
                    "privilege SeChangeNotifyPrivilege 3\n");
  host_token_t token = process_token();
  const struct {
    uint32_t info_class;
    // The user record is a pointer, 4 bytes of attributes and 4 of padding, so 16, and its SID
    // adds 28. The groups answer has 8 bytes for the count and its padding, two entries of 16,
    // then SIDs of 12 and 16: 68 in all. The primary group is S-1-1-0, the first group, with 12
    // bytes.
    uint32_t size;  // LP64 records, then the SIDs
  } kCases[] = {
      {NT_TOKEN_USER_CLASS, 16 + 28},
      {NT_TOKEN_OWNER_CLASS, 8 + 28},
      {NT_TOKEN_PRIMARY_GROUP_CLASS, 8 + 12},
      {NT_TOKEN_GROUPS_CLASS, 8 + 2 * 16 + 12 + 16},
      {NT_TOKEN_PRIVILEGES_CLASS, 4 + 12},
      {NT_TOKEN_STATISTICS_CLASS, 56},
      {NT_TOKEN_TYPE_CLASS, 4},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.info_class);
    // The marker bytes show whether a refused query has written to the start of the buffer.
    std::vector<uint8_t> buf(c.size, 0xAB);
    uint32_t got = 0;
    EXPECT_FALSE(host_get_token_information(token, c.info_class, nullptr, 0, &got));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(got, c.size);
    // Reset so that the second refusal has to report the size itself.
    got = 0;
    // One byte less than needed must be refused as a whole, with no part of the answer delivered.
    EXPECT_FALSE(host_get_token_information(token, c.info_class, buf.data(), c.size - 1, &got));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(got, c.size);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_TRUE(host_get_token_information(token, c.info_class, buf.data(), c.size, &got));
  }
  uint32_t got = 0;
  EXPECT_FALSE(host_get_token_information(token, 999, nullptr, 0, &got));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  // The process token is a primary token and has no impersonation level, so this known class is
  // refused just like the unknown one.
  EXPECT_FALSE(host_get_token_information(token, NT_TOKEN_IMPERSONATION_LEVEL_CLASS, nullptr, 0,
                                          &got));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(host_close_token(token));

  ASSERT_TRUE(host_open_process_token(0, NT_TOKEN_ADJUST_PRIVILEGES, &token));
  // Asking for the size is a query as well: without the query right it ends in access denied, not
  // in a size.
  EXPECT_FALSE(host_get_token_information(token, NT_TOKEN_USER_CLASS, nullptr, 0, &got));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  EXPECT_TRUE(host_close_token(token));
}

TEST_F(HostTokenTest, ImpersonationIsPerThreadAndRevertingReturnsToTheProcessToken) {
  // A user other than alice, so that every check below can tell the process token from the
  // thread's own.
  host().write_file("security/token", "user S-1-5-21-1-2-3-4444\ngroup S-1-1-0 7\n");
  host_token_t token = nullptr;
  // A thread that does not impersonate has no token of its own. The call says so and does not fall
  // back to the process token.
  EXPECT_FALSE(host_open_thread_token(NT_TOKEN_QUERY, true, &token));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_TOKEN);

  nt_sid_t alice{};
  ASSERT_TRUE(host_uid_sid(71001, &alice));
  ASSERT_TRUE(host_impersonate_uid(71001));
  ASSERT_TRUE(host_open_thread_token(NT_TOKEN_QUERY, true, &token));
  EXPECT_EQ(user_of(token), host_sid_to_text(&alice));
  EXPECT_TRUE(host_close_token(token));

  // Another thread still acts as the process.
  std::thread([] {
    host_token_t t = nullptr;
    EXPECT_FALSE(host_open_thread_token(NT_TOKEN_QUERY, true, &t));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_TOKEN);
  }).join();
  // Opened while this thread acts as alice, yet it still shows the user of the record:
  // impersonation leaves the process token as it was.
  host_token_t process = process_token();
  EXPECT_EQ(user_of(process), "S-1-5-21-1-2-3-4444");

  // Impersonating with a token handle, then reverting.
  ASSERT_TRUE(host_revert_to_self());
  EXPECT_FALSE(host_open_thread_token(NT_TOKEN_QUERY, true, &token));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_TOKEN);
  // The process token is a primary token, so a duplicate of the impersonation type is made for the
  // thread to take on.
  host_token_t dup = nullptr;
  ASSERT_TRUE(host_duplicate_token(process, NT_TOKEN_ALL_ACCESS, NT_SECURITY_IMPERSONATION,
                                   NT_TOKEN_IMPERSONATION, &dup));
  ASSERT_TRUE(host_impersonate_token(dup));
  ASSERT_TRUE(host_open_thread_token(NT_TOKEN_QUERY, true, &token));
  EXPECT_EQ(user_of(token), "S-1-5-21-1-2-3-4444");
  std::vector<uint8_t> type = query(token, NT_TOKEN_TYPE_CLASS);
  EXPECT_EQ(type[0], uint32_t(NT_TOKEN_IMPERSONATION));
  EXPECT_TRUE(host_close_token(token));
  // Closed while the thread still impersonates with it. The revert that follows does not need the
  // handle.
  EXPECT_TRUE(host_close_token(dup));
  EXPECT_TRUE(host_revert_to_self());
  EXPECT_FALSE(host_open_thread_token(NT_TOKEN_QUERY, true, &token));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_TOKEN);
  EXPECT_TRUE(host_close_token(process));
}

// A privilege set of one to three privileges.
struct Privs {
  // The count and the entries lie as in nt_token_privileges_t, to which the tests cast this
  // struct. The calls read as many entries as count says, so it must not exceed the three there is
  // room for.
  uint32_t count;
  nt_luid_and_attributes_t entries[3];
};

TEST_F(HostTokenTest, AdjustingPrivilegesGivesThePreviousStateToRestore) {
  host().write_file("security/token",
                    "user S-1-5-21-1-2-3-1000\n"
                    "privilege SeChangeNotifyPrivilege 3\n"
                    "privilege SeTakeOwnershipPrivilege 0\n"
                    "privilege SeRestorePrivilege 0\n");
  host_token_t token = process_token();
  // Both privileges are held but disabled, so each is a real change and must appear in the
  // previous state.
  Privs want = {2, {{privilege("SeTakeOwnershipPrivilege"), NT_SE_PRIVILEGE_ENABLED},
                    {privilege("SeRestorePrivilege"), NT_SE_PRIVILEGE_ENABLED}}};
  uint8_t saved[NT_TOKEN_PRIVILEGES_SIZE(32)];
  auto *previous = reinterpret_cast<nt_token_privileges_t *>(saved);
  uint32_t length = 0;
  ASSERT_TRUE(host_adjust_token_privileges(
      token, false, reinterpret_cast<nt_token_privileges_t *>(&want), sizeof saved, previous,
      &length));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_SUCCESS);
  // 4 bytes for the count and 12 for each entry, so two entries take 28.
  EXPECT_EQ(length, NT_TOKEN_PRIVILEGES_SIZE(2));
  ASSERT_EQ(previous->privilege_count, 2u);
  EXPECT_EQ(previous->privileges[0].luid.low, privilege("SeTakeOwnershipPrivilege").low);
  // The previous state holds the attributes from before the call: 0, although the privilege is
  // enabled by now.
  EXPECT_EQ(previous->privileges[0].attributes, 0u);
  EXPECT_EQ(previous->privileges[1].attributes, 0u);

  // The process token is one object: another handle sees the change.
  host_token_t other = process_token();
  // Enabling sets the bit with value 2. SeChangeNotifyPrivilege was not named in the request and
  // keeps its 3.
  EXPECT_EQ(privileges_of(other),
            (std::vector<std::string>{"SeChangeNotifyPrivilege 3", "SeTakeOwnershipPrivilege 2",
                                      "SeRestorePrivilege 2"}));

  // Enabling again changes nothing, so the previous state is empty.
  uint8_t again[NT_TOKEN_PRIVILEGES_SIZE(32)];
  auto *unchanged = reinterpret_cast<nt_token_privileges_t *>(again);
  ASSERT_TRUE(host_adjust_token_privileges(
      token, false, reinterpret_cast<nt_token_privileges_t *>(&want), sizeof again, unchanged,
      &length));
  EXPECT_EQ(unchanged->privilege_count, 0u);
  // With no entries the count is all that is left, which takes 4 bytes.
  EXPECT_EQ(length, 4u);

  // Giving the saved state back restores it.
  ASSERT_TRUE(host_adjust_token_privileges(other, false, previous, 0, nullptr, nullptr));
  // The saved state has the layout of a request, so it can be passed straight back. The restore
  // went through the other handle, and the first one must show it.
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_SUCCESS);
  EXPECT_EQ(privileges_of(token),
            (std::vector<std::string>{"SeChangeNotifyPrivilege 3", "SeTakeOwnershipPrivilege 0",
                                      "SeRestorePrivilege 0"}));

  // A previous-state buffer that is too small changes nothing.
  ASSERT_FALSE(host_adjust_token_privileges(
      token, false, reinterpret_cast<nt_token_privileges_t *>(&want), 15, previous, &length));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // The call reports the 28 bytes it would have needed, and the check after it shows that the size
  // is tested before any privilege changes.
  EXPECT_EQ(length, NT_TOKEN_PRIVILEGES_SIZE(2));
  EXPECT_TRUE(has(privileges_of(token), "SeRestorePrivilege 0"));

  // Disabling all keeps the privileges, disabled; the previous state names the enabled ones.
  ASSERT_TRUE(host_adjust_token_privileges(token, true, nullptr, sizeof saved, previous, &length));
  ASSERT_EQ(previous->privilege_count, 1u);
  EXPECT_EQ(previous->privileges[0].luid.low, privilege("SeChangeNotifyPrivilege").low);
  // The saved entry has the old value 3. Disabling clears the bit with value 2, so the token
  // itself then shows 1.
  EXPECT_EQ(previous->privileges[0].attributes, 3u);
  EXPECT_TRUE(has(privileges_of(token), "SeChangeNotifyPrivilege 1"));

  // Without the right to adjust, nothing changes.
  host_token_t query_only = nullptr;
  // The right belongs to the handle, not to the token: this one refers to the same process token
  // but may only query it.
  ASSERT_TRUE(host_open_process_token(0, NT_TOKEN_QUERY, &query_only));
  EXPECT_FALSE(host_adjust_token_privileges(query_only, true, nullptr, 0, nullptr, nullptr));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  for (host_token_t t : {token, other, query_only}) EXPECT_TRUE(host_close_token(t));
}

TEST_F(HostTokenTest, APrivilegeNotHeldIsNotAllAssigned) {
  host().write_file("security/token",
                    "user S-1-5-21-1-2-3-1000\n"
                    "privilege SeChangeNotifyPrivilege 3\n"
                    "privilege SeRestorePrivilege 0\n");
  host_token_t token = process_token();
  // The token lacks the first privilege and holds the second, so the request can be met in part.
  Privs want = {2, {{privilege("SeTakeOwnershipPrivilege"), NT_SE_PRIVILEGE_ENABLED},
                    {privilege("SeRestorePrivilege"), NT_SE_PRIVILEGE_ENABLED}}};
  uint8_t saved[NT_TOKEN_PRIVILEGES_SIZE(32)];
  auto *previous = reinterpret_cast<nt_token_privileges_t *>(saved);
  uint32_t length = 0;
  EXPECT_TRUE(host_adjust_token_privileges(
      token, false, reinterpret_cast<nt_token_privileges_t *>(&want), sizeof saved, previous,
      &length));
  // The call returns true even though one privilege was skipped. A caller learns of it from the
  // last error, so checking the return value alone is not enough.
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ALL_ASSIGNED);
  // The privilege that is held is adjusted all the same.
  ASSERT_EQ(previous->privilege_count, 1u);
  EXPECT_EQ(previous->privileges[0].luid.low, privilege("SeRestorePrivilege").low);
  EXPECT_TRUE(has(privileges_of(token), "SeRestorePrivilege 2"));

  // PrivilegeCheck: every one needed, or any one.
  struct {
    // Laid out like nt_privilege_set_t with room for two entries, so that its address can be cast
    // for the call.
    uint32_t count;
    uint32_t control;
    nt_luid_and_attributes_t privilege[2];
  } set = {2, NT_PRIVILEGE_SET_ALL_NECESSARY,
           {{privilege("SeTakeOwnershipPrivilege"), 0}, {privilege("SeRestorePrivilege"), 0}}};
  // Starts as true so that the false expected below must have been written by the call.
  bool result = true;
  ASSERT_TRUE(host_privilege_check(token, reinterpret_cast<nt_privilege_set_t *>(&set), &result));
  // The call itself succeeds; the answer is in result. All were required and one is missing, so it
  // is false, yet the privilege that was found is still marked as used.
  EXPECT_FALSE(result);
  EXPECT_EQ(set.privilege[0].attributes, 0u);
  EXPECT_EQ(set.privilege[1].attributes, NT_SE_PRIVILEGE_USED_FOR_ACCESS);
  // Without the all-necessary flag one enabled privilege is enough, and SeRestorePrivilege was
  // enabled above.
  set.control = 0;
  ASSERT_TRUE(host_privilege_check(token, reinterpret_cast<nt_privilege_set_t *>(&set), &result));
  EXPECT_TRUE(result);

  // Removing a privilege takes it out of the token for good.
  Privs remove = {1, {{privilege("SeRestorePrivilege"), NT_SE_PRIVILEGE_REMOVED}}};
  ASSERT_TRUE(host_adjust_token_privileges(
      token, false, reinterpret_cast<nt_token_privileges_t *>(&remove), 0, nullptr, nullptr));
  // The entry is gone altogether, unlike a disabled privilege, which stays in the list with other
  // attributes.
  EXPECT_EQ(privileges_of(token), (std::vector<std::string>{"SeChangeNotifyPrivilege 3"}));
  Privs enable = {1, {{privilege("SeRestorePrivilege"), NT_SE_PRIVILEGE_ENABLED}}};
  ASSERT_TRUE(host_adjust_token_privileges(
      token, false, reinterpret_cast<nt_token_privileges_t *>(&enable), 0, nullptr, nullptr));
  // A removed privilege cannot be enabled again. It is reported in the same way as one that was
  // never held.
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NOT_ALL_ASSIGNED);
  EXPECT_TRUE(host_close_token(token));
}

TEST_F(HostTokenTest, PrivilegeNamesAndValues) {
  const struct {
    const char *name;
    uint32_t value;
  } kCases[] = {{"SeTakeOwnershipPrivilege", 9}, {"SeBackupPrivilege", 17},
                {"SeRestorePrivilege", 18},      {"SeChangeNotifyPrivilege", 23},
                {"SeCreateGlobalPrivilege", 30}, {"secreateglobalprivilege", 30}};
  // The last case repeats a value in small letters, which shows that the lookup ignores case.
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    nt_luid_t luid{};
    ASSERT_TRUE(host_lookup_privilege_value(nullptr, c.name, &luid));
    EXPECT_EQ(luid.low, c.value);
    EXPECT_EQ(luid.high, 0);
  }
  nt_luid_t luid{};
  EXPECT_FALSE(host_lookup_privilege_value(nullptr, "SeNoSuchPrivilege", &luid));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_SUCH_PRIVILEGE);
  luid = nt_luid_t{9, 0};
  char name[8];
  uint32_t size = sizeof name;
  EXPECT_FALSE(host_lookup_privilege_name(&luid, name, &size));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // The name has 24 characters, and the size reported counts the terminator as well.
  EXPECT_EQ(size, 25u);
  luid = nt_luid_t{1, 0};
  EXPECT_FALSE(host_lookup_privilege_name(&luid, name, &size));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NO_SUCH_PRIVILEGE);
}

TEST_F(HostTokenTest, AnotherProcessTokenComesFromItsLinuxCredentials) {
  // The record stands for this process only.
  host().write_file("security/token", "user S-1-5-18\ngroup S-1-5-32-544 0xf\n");
  // The child needs to do no more than exist, so it waits in pause() while the parent opens its
  // token.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  host_token_t token = nullptr;
  bool opened = host_open_process_token(child, NT_TOKEN_QUERY, &token);
  // Saved at once, because the calls that clean up could change the last error before it is
  // printed.
  uint32_t error = host_get_last_error();
  // The child is ended and reaped before the first ASSERT that could leave the test, so a failure
  // leaves no process behind. Reaping also frees the process id, which the last check needs.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(opened) << qltest::win32_code_text(error);
  nt_sid_t me{};
  ASSERT_TRUE(host_uid_sid(geteuid(), &me));
  // The child is gone by now and the token still answers. Its user comes from the Linux user id
  // and not from the S-1-5-18 of the record.
  EXPECT_EQ(user_of(token), host_sid_to_text(&me));
  EXPECT_TRUE(host_close_token(token));

  // A process that is gone.
  EXPECT_FALSE(host_open_process_token(child, NT_TOKEN_QUERY, &token));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INVALID_PARAMETER);
}

TEST_F(HostTokenTest, AnotherUsersProcessIsDeniedUnlessRoot) {
  // What can be tested depends on who runs the test: root can show both sides by giving up its
  // rights in a child, while another user can show the refusal alone.
  if (geteuid() == 0) {
    // Root may open any process; a process of another user may not open root's.
    pid_t parent = getpid();
    host_token_t token = nullptr;
    ASSERT_TRUE(host_open_process_token(1, NT_TOKEN_QUERY, &token));
    EXPECT_TRUE(host_close_token(token));
    qltest::ChildResult child = qltest::run_child([parent] {
      // The group ids have to go first: once the user ids are changed the process has no right
      // left to change its groups.
      CHILD_CHECK_EQ(setresgid(65534, 65534, 65534), 0);
      CHILD_CHECK_EQ(setresuid(65534, 65534, 65534), 0);
      host_token_t t = nullptr;
      // The parent still runs as root, so the child, now an ordinary user, must be refused.
      CHILD_CHECK(!host_open_process_token(parent, NT_TOKEN_QUERY, &t));
      CHILD_CHECK_EQ(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
      return 0;
    });
    // First make sure that the child ended by itself; its status means something only then.
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0) << child.err;
  } else {
    // Process 1 stands for a process that belongs to another user.
    host_token_t token = nullptr;
    EXPECT_FALSE(host_open_process_token(1, NT_TOKEN_QUERY, &token));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_ACCESS_DENIED);
  }
}

}  // namespace
