/*
 * Checks account lookups, group lists, server lists and process primary groups against a made-up
 * domain. The fixture gives the host a computer name and a local group, and a test that needs the
 * domain writes domain.conf by calling domain(). Lookups go from name to SID and back, while the
 * list tests use buffer sizes chosen to fall just short or to need a second call. The primary
 * group test works on the record file under security instead.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "host/host_domain.h"
#include "host/host_pgroup.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

class HostDomainAcctTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "WS1");
    host().write_file("etc/group", "builders:x:5000:\n");
  }
  // Text in extra goes after the standard entries, so a test can add a line, such as a forced
  // failure, without repeating the rest.
  void domain(const std::string &extra = {}) {
    host().write_file("domain.conf",
                      "domain = CORP S-1-5-21-10-20-30\n"
                      "dc = DC1\n"
                      "bdc = BDC1\nbdc = BDC2\nbdc = BDC3\n"
                      "user = alice | 1104 | Alice | | 513 | devs, qa\n"
                      "group = devs | 1200 |\n" +
                          extra);
  }
  static std::string text(const nt_sid_t &sid) { return host_sid_to_text(&sid); }
};

TEST_F(HostDomainAcctTest, MembersLookUpTheirOwnAccountsThenTheDomains) {
  domain();
  struct Case {
    const char *server, *name;
    uint32_t code;
    // An @ stands for the SID of this machine's group, which is known only at run time. The use is
    // 1 for a user and 2 for a group.
    const char *expected;  // "<domain> <SID> <use>"
  } cases[] = {
      {"", "alice", 0, "CORP S-1-5-21-10-20-30-1104 1"},
      {"", "corp\\DEVS", 0, "CORP S-1-5-21-10-20-30-1200 2"},
      {"\\\\DC1", "devs", 0, "CORP S-1-5-21-10-20-30-1200 2"},
      {"", "builders", 0, "WS1 @ 2"},  // this host's own group first
      {"\\\\DC1", "builders", NT_ERROR_NONE_MAPPED, ""},
      {"", "EAST\\alice", NT_ERROR_NONE_MAPPED, ""},
      {"\\\\NOSUCH", "alice", NT_RPC_S_SERVER_UNAVAILABLE, ""},
  };
  for (const Case &c : cases) {
    nt_sid_t sid{};
    std::string dom;
    uint32_t use = 0;
    EXPECT_WIN32(host_lookup_domain_account_name(c.server, c.name, &sid, &dom, &use), c.code)
        << c.name;
    // A refused name has no SID to compare or to look up again.
    if (c.code != 0) continue;
    std::string got = dom + " " + text(sid) + " " + std::to_string(use);
    std::string expected = c.expected;
    if (size_t at = expected.find('@'); at != std::string::npos) {
      nt_sid_t machine{};
      ASSERT_TRUE(host_machine_sid(&machine));
      // In S-1-5-21-a-b-c-rid the sub-authorities are counted from 21 at index 0, so index 4 is
      // the rid. It is copied from the result, so the check pins the machine part of the SID but
      // not the rid itself.
      expected.replace(at, 1, text(machine) + "-" + std::to_string(sid.sub_authority[4]));
    }
    EXPECT_EQ(got, expected) << c.name;
    // The SID names the account back.
    std::string name, dom2;
    uint32_t use2 = 0;
    ASSERT_WIN32(host_lookup_domain_account_sid(c.server, &sid, &name, &dom2, &use2), 0);
    EXPECT_EQ(dom2 + " " + std::to_string(use2), dom + " " + std::to_string(use));
  }
}

TEST_F(HostDomainAcctTest, GroupListsAnswerMoreDataWhenTheBufferIsShort) {
  domain();
  // The old entry shows that a call that fails for lack of room also empties the list.
  std::vector<std::string> groups{"stale"};
  // "devs" and "qa" take 8 + 10 and 8 + 6 bytes.
  EXPECT_WIN32(host_net_user_get_groups("DC1", "alice", 31, &groups), NT_ERROR_MORE_DATA);
  EXPECT_TRUE(groups.empty());
  // The two entries need 18 + 14 = 32 bytes, so 32 is just enough where 31 was one short. The user
  // name matches in any case.
  ASSERT_WIN32(host_net_user_get_groups("DC1", "ALICE", 32, &groups), 0);
  EXPECT_EQ(groups, (std::vector<std::string>{"devs", "qa"}));
  EXPECT_WIN32(host_net_user_get_groups("DC1", "bob", 1024, &groups), NT_NERR_USER_NOT_FOUND);
  // A user with no local groups is a success with an empty list, not an error.
  ASSERT_WIN32(host_net_user_get_local_groups("DC1", "CORP\\alice", 1024, &groups), 0);
  EXPECT_TRUE(groups.empty());
  domain("fail = usergroups * 2123\n");
  // The fail line decides the result here: a buffer of 1 MiB would hold both groups easily.
  EXPECT_WIN32(host_net_user_get_groups("DC1", "alice", 1 << 20, &groups), NT_NERR_BUF_TOO_SMALL);
}

TEST_F(HostDomainAcctTest, BackupControllersComeInBatches) {
  domain();
  std::vector<std::string> all, batch;
  uint32_t resume = 0, e = 0;
  int calls = 0;
  // Two names take 58 bytes and a third would make 87, so the first call gives BDC1 and BDC2 with
  // more to come, and the second gives BDC3 and ends the loop. calls goes up only after an answer
  // of more data, hence the 1 expected below. The limit of 10 stops a resume value that never
  // moves on from looping for ever.
  do {
    // Each name takes its 5 bytes and 24: two fit in 60 bytes.
    e = host_net_server_enum("CORP", HOST_SV_TYPE_DOMAIN_BAKCTRL, 60, &resume, &batch);
    ASSERT_TRUE(e == 0 || e == NT_ERROR_MORE_DATA) << e;
    all.insert(all.end(), batch.begin(), batch.end());
  } while (e == NT_ERROR_MORE_DATA && ++calls < 10);
  EXPECT_EQ(all, (std::vector<std::string>{"BDC1", "BDC2", "BDC3"}));
  EXPECT_EQ(calls, 1);
  // Starts a new enumeration instead of carrying on from the last one.
  resume = 0;
  EXPECT_WIN32(host_net_server_enum("EAST", HOST_SV_TYPE_DOMAIN_BAKCTRL, 1000, &resume, &batch),
               NT_NERR_DC_NOT_FOUND);
}

// The primary group of a process stands in its record only for that very process and only as
// a group its token holds.
TEST_F(HostDomainAcctTest, ProcessPrimaryGroupsAreKeptByIdAndStartTime) {
  nt_sid_t users = host_sid_users, set{};
  EXPECT_FALSE(host_process_primary_group(0, &set));
  ASSERT_TRUE(host_set_process_primary_group(0, &users));
  // Process id 0 means the caller, so a group set under 0 is found under getpid() too.
  ASSERT_TRUE(host_process_primary_group(getpid(), &set));
  EXPECT_EQ(text(set), "S-1-5-32-545");
  std::string record = qltest::read_file(host().path() + "/security/pgroups");
  // Another start time under the same id is another process.
  std::string pid = std::to_string(getpid());
  // The record must begin with the process id and a space, the layout that the line written next
  // relies on.
  ASSERT_EQ(record.compare(0, pid.size() + 1, pid + " "), 0) << record;
  // Same id and group but a start time of 1, so the record no longer counts as this process's.
  host().write_file("security/pgroups", pid + " 1 S-1-5-32-545\n");
  EXPECT_FALSE(host_process_primary_group(0, &set));
  // A well-formed SID that the token does not hold gives a different error from the zeroed SID
  // below, which is not valid at all.
  nt_sid_t stranger = host_make_sid(5, {21, 1, 2, 3, 4000});
  EXPECT_FALSE(host_set_process_primary_group(0, &stranger));
  EXPECT_EQ(host_get_last_error(), uint32_t(HOST_ERROR_INVALID_PRIMARY_GROUP));
  nt_sid_t bad{};
  EXPECT_FALSE(host_set_process_primary_group(0, &bad));
  EXPECT_EQ(host_get_last_error(), uint32_t(NT_ERROR_INVALID_SID));
}

}  // namespace
