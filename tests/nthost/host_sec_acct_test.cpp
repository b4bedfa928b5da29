// Accounts: the Linux users and groups of the host root as accounts of this machine, their
// relative ids, and the lookups by name and by SID.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/host_sec.h"
#include "host_fixture.h"
#include "win32_expect.h"

namespace {

// Checks how names, SIDs and Linux ids of users and groups turn into one another, with made-up
// passwd and group files under the host root. SetUp fixes the computer name and machine id so that
// the expected domain and SID prefix are known in advance. Relative ids are handed out from 1000
// upwards as accounts are first asked for, so in several tests the order of the calls decides the
// numbers. Most lookups go through lookup_name, which also checks the sizes reported on success.
// The last two tests use child processes to show that the ids are shared between processes.
class HostAccountTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "HOST1");
    // The first three 32-bit words, 1, 2 and 3, become the machine's part of each account SID,
    // S-1-5-21-1-2-3. The fourth word appears in none of the SIDs expected here.
    host().set_setting("machine.id", "0000000100000002000000030000000f");
    // The comment line and the entry with a non-numeric uid are there to be skipped: "broken" must
    // stay unknown to lookups. The primary group of bob, 72002, is the group devs below.
    host().write_file("etc/passwd",
                      "# stand-in accounts\n"
                      "alice:x:71001:72001:Alice:/home/alice:/bin/sh\n"
                      "bob:x:71002:72002::/home/bob:/bin/sh\n"
                      "broken:x:notanumber:1::/:/bin/sh\n");
    // alice belongs to devs only through its member list, as her passwd entry names 72001. The
    // member carol has no passwd entry.
    host().write_file("etc/group",
                      "alice-grp:x:72001:\n"
                      "devs:x:72002:alice,carol\n"
                      "testers:x:72003:bob\n");
  }

  static std::string sid_text(const nt_sid_t &sid) { return host_sid_to_text(&sid); }
};

// The outcome of one lookup by name. The error is 0 when ok is true; sid, domain and use are
// meaningful only in that case.
struct Looked {
  bool ok = false;
  uint32_t error = 0;
  nt_sid_t sid{};
  std::string domain;
  uint32_t use = 0;
};

// Looks a name up with buffers large enough for the accounts used here, so a failure is about the
// name and not about the space.
Looked lookup_name(const char *name) {
  Looked r;
  char domain[64] = {};
  uint32_t sid_size = sizeof r.sid, domain_size = sizeof domain;
  r.ok = host_lookup_account_name(nullptr, name, &r.sid, &sid_size, domain, &domain_size, &r.use);
  // Read straight after the call, before another host call can replace the last error.
  r.error = r.ok ? 0 : host_get_last_error();
  r.domain = domain;
  if (r.ok) {
    EXPECT_EQ(sid_size, host_sid_length(&r.sid));
    // On success the size is the length without the terminator, 5 for "HOST1"; a call that fails
    // for lack of space counts the terminator and asks for 6.
    EXPECT_EQ(domain_size, r.domain.size());
  }
  return r;
}

TEST_F(HostAccountTest, NamesAndSidsLookUpBothWays) {
  // The order of the rows matters, because an account gets its relative id when it is first looked
  // up: alice takes 1000, bob 1001 and devs 1002. The further spellings of alice find the id
  // already given. Moving a machine account or adding one in between shifts the numbers that
  // follow.
  const struct {
    const char *name;
    const char *sid;  // nullptr: an account of this machine, checked by its relative id
    uint32_t rid;
    const char *domain;
    const char *account;  // the name a lookup of the SID gives
    uint32_t use;
  } kCases[] = {
      {"alice", nullptr, 1000, "HOST1", "alice", NT_SID_TYPE_USER},
      {"HOST1\\alice", nullptr, 1000, "HOST1", "alice", NT_SID_TYPE_USER},
      {"host1\\alice", nullptr, 1000, "HOST1", "alice", NT_SID_TYPE_USER},
      {".\\bob", nullptr, 1001, "HOST1", "bob", NT_SID_TYPE_USER},
      {"devs", nullptr, 1002, "HOST1", "devs", NT_SID_TYPE_GROUP},
      {"HOST1", "S-1-5-21-1-2-3", 0, "HOST1", "HOST1", NT_SID_TYPE_DOMAIN},
      {"Everyone", "S-1-1-0", 0, "", "Everyone", NT_SID_TYPE_WELL_KNOWN_GROUP},
      {"BUILTIN\\Administrators", "S-1-5-32-544", 0, "BUILTIN", "Administrators",
       NT_SID_TYPE_ALIAS},
      {"administrators", "S-1-5-32-544", 0, "BUILTIN", "Administrators", NT_SID_TYPE_ALIAS},
      {"BUILTIN\\Users", "S-1-5-32-545", 0, "BUILTIN", "Users", NT_SID_TYPE_ALIAS},
      {"NT AUTHORITY\\SYSTEM", "S-1-5-18", 0, "NT AUTHORITY", "SYSTEM",
       NT_SID_TYPE_WELL_KNOWN_GROUP},
      {"Authenticated Users", "S-1-5-11", 0, "NT AUTHORITY", "Authenticated Users",
       NT_SID_TYPE_WELL_KNOWN_GROUP},
      {"BUILTIN", "S-1-5-32", 0, "BUILTIN", "BUILTIN", NT_SID_TYPE_DOMAIN},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Looked r = lookup_name(c.name);
    ASSERT_TRUE(r.ok) << qltest::win32_code_text(r.error);
    if (c.sid) {
      EXPECT_EQ(sid_text(r.sid), c.sid);
    } else {
      EXPECT_EQ(sid_text(r.sid), "S-1-5-21-1-2-3-" + std::to_string(c.rid));
    }
    EXPECT_EQ(r.domain, c.domain);
    EXPECT_EQ(r.use, c.use);

    char name[64], domain[64];
    // Set afresh for every row, since the lookup replaces the sizes with the lengths it found.
    uint32_t name_size = sizeof name, domain_size = sizeof domain, use = 0;
    ASSERT_TRUE(
        host_lookup_account_sid(nullptr, &r.sid, name, &name_size, domain, &domain_size, &use));
    // The way back gives the account's own spelling without its domain, so "administrators"
    // returns as "Administrators" and ".\bob" as "bob".
    EXPECT_STREQ(name, c.account);
    EXPECT_EQ(name_size, std::strlen(c.account));
    EXPECT_STREQ(domain, c.domain);
    EXPECT_EQ(use, c.use);
  }
}

// A Linux user and group often share a name (a user's private group): the plain lookup finds
// the user, the group lookup the group; a name of one kind only is found as that kind by both,
// and the group's SID goes to its name and back to itself.
TEST_F(HostAccountTest, GroupLookupFindsTheGroupOfANameThatIsAlsoAUsers) {
  // Replaces the group file of SetUp, where the group was called alice-grp, so that alice is now
  // both user 71001 and group 72001.
  host().write_file("etc/group", "alice:x:72001:\ndevs:x:72002:alice,carol\n");
  nt_sid_t user{}, group{}, devs{};
  // The expected SIDs come from the Linux ids rather than from names, which keeps them independent
  // of the lookups under test and of the numbers handed out.
  ASSERT_TRUE(host_uid_sid(71001, &user));
  ASSERT_TRUE(host_gid_sid(72001, &group));
  ASSERT_TRUE(host_gid_sid(72002, &devs));
  // If both kinds shared a SID, the comparisons below could not tell which of the two a lookup had
  // found.
  ASSERT_FALSE(host_sid_equal(&user, &group));
  const struct {
    const char *name;
    const nt_sid_t *plain, *as_group;  // nullptr: a well-known account, the same both ways
    uint32_t plain_use, group_use;
  } kCases[] = {
      {"alice", &user, &group, NT_SID_TYPE_USER, NT_SID_TYPE_GROUP},
      {"HOST1\\alice", &user, &group, NT_SID_TYPE_USER, NT_SID_TYPE_GROUP},
      {".\\alice", &user, &group, NT_SID_TYPE_USER, NT_SID_TYPE_GROUP},
      {"bob", nullptr, nullptr, NT_SID_TYPE_USER, NT_SID_TYPE_USER},
      {"devs", &devs, &devs, NT_SID_TYPE_GROUP, NT_SID_TYPE_GROUP},
      {"Everyone", &host_sid_everyone, &host_sid_everyone, NT_SID_TYPE_WELL_KNOWN_GROUP,
       NT_SID_TYPE_WELL_KNOWN_GROUP},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    Looked plain = lookup_name(c.name);
    ASSERT_TRUE(plain.ok) << qltest::win32_code_text(plain.error);
    nt_sid_t sid{};
    char domain[64] = {};
    uint32_t sid_size = sizeof sid, domain_size = sizeof domain, use = 0;
    ASSERT_TRUE(host_lookup_group_account_name(nullptr, c.name, &sid, &sid_size, domain,
                                               &domain_size, &use))
        << qltest::win32_code_text(host_get_last_error());
    EXPECT_EQ(plain.use, c.plain_use);
    EXPECT_EQ(use, c.group_use);
    EXPECT_EQ(sid_size, host_sid_length(&sid));
    EXPECT_EQ(std::string(domain), plain.domain);
    if (c.plain) {
      EXPECT_EQ(sid_text(plain.sid), sid_text(*c.plain));
      EXPECT_EQ(sid_text(sid), sid_text(*c.as_group));
    } else {
      // bob is a user only, so the group lookup falls back to the user, and it is enough that both
      // lookups agree.
      EXPECT_EQ(sid_text(sid), sid_text(plain.sid));
    }
  }
  char name[64], domain[64];
  uint32_t name_size = sizeof name, domain_size = sizeof domain, use = 0;
  ASSERT_TRUE(
      host_lookup_account_sid(nullptr, &group, name, &name_size, domain, &domain_size, &use));
  EXPECT_EQ(use, uint32_t(NT_SID_TYPE_GROUP));
  // This gives "HOST1\alice", which the plain lookup would take for the user. Only the group
  // lookup leads from this text back to the group's SID.
  std::string qualified = std::string(domain) + "\\" + name;
  nt_sid_t back{};
  uint32_t sid_size = sizeof back;
  // The previous call left the length 5 here, one less than "HOST1" needs with its terminator, so
  // the full size has to be restored.
  domain_size = sizeof domain;
  ASSERT_TRUE(host_lookup_group_account_name(nullptr, qualified.c_str(), &back, &sid_size, domain,
                                             &domain_size, &use));
  EXPECT_EQ(sid_text(back), sid_text(group));
  // Unknown names, other systems and short buffers answer as the plain lookup does.
  domain_size = sizeof domain;
  sid_size = sizeof back;
  EXPECT_FALSE(host_lookup_group_account_name(nullptr, "nobody-at-all", &back, &sid_size, domain,
                                              &domain_size, &use));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NONE_MAPPED);
  // alice exists on this machine, but a lookup addressed to another system fails before that can
  // matter.
  EXPECT_FALSE(host_lookup_group_account_name("OTHERHOST", "alice", &back, &sid_size, domain,
                                              &domain_size, &use));
  EXPECT_WIN32(host_get_last_error(), NT_RPC_S_SERVER_UNAVAILABLE);
  sid_size = 0;
  domain_size = 0;
  EXPECT_FALSE(host_lookup_group_account_name(nullptr, "alice", nullptr, &sid_size, nullptr,
                                              &domain_size, &use));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(sid_size, host_sid_length(&group));
  // "HOST1" and its terminator.
  EXPECT_EQ(domain_size, 6u);
}

TEST_F(HostAccountTest, UnknownNamesAndSidsAreNotMapped) {
  // Names fail here for different reasons: a domain that is unknown, a domain that does not hold
  // the account, or an entry that could not be parsed. "ALICE" shows that Linux account names keep
  // their case, although the computer name and the built-in names are matched without regard to
  // it.
  const char *kNames[] = {"nobody-at-all", "OTHER\\alice", "BUILTIN\\alice", "NT AUTHORITY\\devs",
                          "HOST1\\", "", "broken", "ALICE"};
  for (const char *name : kNames) {
    SCOPED_TRACE(name);
    Looked r = lookup_name(name);
    EXPECT_FALSE(r.ok);
    EXPECT_WIN32(r.error, NT_ERROR_NONE_MAPPED);
  }
  // These are well-formed SIDs without an account: a relative id not handed out, the prefix of
  // another machine, and values that belong to no known name.
  const char *kSids[] = {"S-1-5-21-1-2-3-4000", "S-1-5-21-9-9-9-1000", "S-1-5-99",
                         "S-1-5-32-999", "S-1-5-5-0-7"};
  for (const char *text : kSids) {
    SCOPED_TRACE(text);
    nt_sid_t sid{};
    // The text has to parse, so that the failure below comes from the lookup and not from a bad
    // SID.
    ASSERT_TRUE(host_sid_from_text(text, &sid));
    char name[64], domain[64];
    uint32_t name_size = sizeof name, domain_size = sizeof domain, use = 0;
    EXPECT_FALSE(
        host_lookup_account_sid(nullptr, &sid, name, &name_size, domain, &domain_size, &use));
    EXPECT_WIN32(host_get_last_error(), NT_ERROR_NONE_MAPPED);
  }
  nt_sid_t sid{};
  uint32_t sid_size = sizeof sid, domain_size = 0, use = 0;
  // No room is given for the domain, yet the error is about the system: its name is judged before
  // the buffer sizes.
  EXPECT_FALSE(host_lookup_account_name("OTHERHOST", "alice", &sid, &sid_size, nullptr,
                                        &domain_size, &use));
  EXPECT_WIN32(host_get_last_error(), NT_RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(HostAccountTest, ShortBuffersGiveTheSizesNeeded) {
  // Size first, as callers ask: no buffers at all.
  uint32_t sid_size = 0, domain_size = 0, use = 99;
  EXPECT_FALSE(host_lookup_account_name(nullptr, "NT AUTHORITY\\SYSTEM", nullptr, &sid_size,
                                        nullptr, &domain_size, &use));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  // A SID takes 8 bytes plus 4 for each sub-authority; S-1-5-18 has one, hence 12.
  EXPECT_EQ(sid_size, 12u);
  EXPECT_EQ(domain_size, 13u);  // "NT AUTHORITY" and its terminator
  // The marker value survives, so a failed size query leaves the use alone.
  EXPECT_EQ(use, 99u);

  // A domain buffer one short: nothing is written.
  nt_sid_t sid = host_sid_null;
  // Room for the 12 letters of "NT AUTHORITY" but not for the terminator.
  char domain[12];
  std::memset(domain, 'x', sizeof domain);
  sid_size = sizeof sid;
  domain_size = sizeof domain;
  EXPECT_FALSE(host_lookup_account_name(nullptr, "NT AUTHORITY\\SYSTEM", &sid, &sid_size, domain,
                                        &domain_size, &use));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(domain_size, 13u);
  EXPECT_EQ(domain[0], 'x');
  // The SID buffer was large enough, but it stays untouched as well: the call writes both results
  // or neither.
  EXPECT_TRUE(host_sid_equal(&sid, &host_sid_null));

  char name[5];
  uint32_t name_size = sizeof name;
  domain_size = 0;
  EXPECT_FALSE(host_lookup_account_sid(nullptr, &host_sid_authenticated_users, name, &name_size,
                                       nullptr, &domain_size, &use));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(name_size, 20u);  // "Authenticated Users" and its terminator
  // One failing call reports both sizes, so a caller can allocate the two buffers and needs only
  // one more call.
  EXPECT_EQ(domain_size, 13u);
}

TEST_F(HostAccountTest, LinuxIdsAndSidsMapBothWays) {
  nt_sid_t sid{};
  ASSERT_TRUE(host_uid_sid(71002, &sid));
  uid_t uid = 0;
  ASSERT_TRUE(host_sid_to_uid(&sid, &uid));
  EXPECT_EQ(uid, 71002u);
  gid_t gid = 0;
  EXPECT_FALSE(host_sid_to_gid(&sid, &gid));  // a user's SID is no group
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NONE_MAPPED);

  ASSERT_TRUE(host_gid_sid(72003, &sid));
  ASSERT_TRUE(host_sid_to_gid(&sid, &gid));
  EXPECT_EQ(gid, 72003u);
  Looked r = lookup_name("testers");
  ASSERT_TRUE(r.ok);
  // Going through the gid and going through the name must end at the same account.
  EXPECT_TRUE(host_sid_equal(&r.sid, &sid));

  // An id without a name still has its SID, and it maps back.
  ASSERT_TRUE(host_uid_sid(79999, &sid));
  // uid still holds 71002 from above, so the value checked next must have been written by this
  // call.
  ASSERT_TRUE(host_sid_to_uid(&sid, &uid));
  EXPECT_EQ(uid, 79999u);

  EXPECT_FALSE(host_sid_to_uid(&host_sid_everyone, &uid));
  EXPECT_WIN32(host_get_last_error(), NT_ERROR_NONE_MAPPED);

  std::vector<gid_t> groups;
  ASSERT_TRUE(host_user_groups(71001, &groups));
  ASSERT_GE(groups.size(), 2u);
  EXPECT_EQ(groups[0], 72001u);  // the primary group first
  // Only the place of the primary group is fixed. The set leaves the order of the others open and
  // tolerates repeats.
  EXPECT_EQ(std::set<gid_t>(groups.begin(), groups.end()).count(72002), 1u);
  EXPECT_EQ(std::set<gid_t>(groups.begin(), groups.end()).count(72003), 0u);
}

TEST_F(HostAccountTest, RelativeIdsStayTheSameInEveryProcess) {
  uint32_t alice = 0, devs = 0;
  // The first argument selects the kind of account: false for a user, true for a group.
  ASSERT_TRUE(host_account_rid(false, "alice", &alice));
  ASSERT_TRUE(host_account_rid(true, "devs", &devs));
  EXPECT_EQ(alice, 1000u);
  EXPECT_EQ(devs, 1001u);  // users and groups share one space

  // Another process sees the same ids and gives the next one to a new name.
  qltest::ChildResult child = qltest::run_child([] {
    uint32_t a = 0, d = 0, b = 0;
    CHILD_CHECK(host_account_rid(false, "alice", &a));
    CHILD_CHECK(host_account_rid(true, "devs", &d));
    CHILD_CHECK(host_account_rid(false, "bob", &b));
    // The numbers go on from the parent's two: the child finds 1000 and 1001 already given and
    // draws 1002 for bob.
    CHILD_CHECK(a == 1000 && d == 1001 && b == 1002);
    return 0;
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << child.err;

  uint32_t bob = 0, bob_group = 0;
  // The child gave this id after the parent's first calls, so the parent has to see what was added
  // since and must not hand out 1002 again.
  ASSERT_TRUE(host_account_rid(false, "bob", &bob));
  EXPECT_EQ(bob, 1002u);
  ASSERT_TRUE(host_account_rid(true, "bob", &bob_group));  // a group of the same name
  EXPECT_EQ(bob_group, 1003u);
}

// Eight children wait on a pipe and are released together. Each asks for an id for a user name of
// its own and for the group "common", which they all share, so nine ids are drawn in all.
TEST_F(HostAccountTest, ProcessesRacingForNewIdsGetDistinctOnes) {
  constexpr int kChildren = 8;
  int results[2], start[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child drops its copy of the write end; while any process still holds one, the read
      // below would never see the end of the pipe.
      close(start[1]);
      char go;
      (void)!read(start[0], &go, 1);  // every child starts when the parent closes the pipe
      uint32_t own = 0, shared = 0;
      std::string name = "racer" + std::to_string(i);
      bool ok = host_account_rid(false, name, &own) && host_account_rid(true, "common", &shared);
      char line[64];
      // Each child sends its line in a single short write, which a pipe keeps whole, so lines of
      // different children cannot mix.
      int n = snprintf(line, sizeof line, "%d %u %u\n", ok ? 1 : 0, own, shared);
      (void)!write(results[1], line, size_t(n));
      // Leaves without running the exit handlers or the fixture's teardown, which belong to the
      // parent.
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(start[0]);
  // Closes the last write end of the start pipe and so releases the children.
  close(start[1]);
  // The parent's own write end must go too, or the read loop below would never reach the end of
  // the data.
  close(results[1]);
  // Waiting before reading cannot block the children: eight lines of under 64 bytes fit easily in
  // the pipe.
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(results[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(results[0]);

  std::set<uint32_t> own, shared;
  int lines = 0;
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    int ok = 0;
    unsigned a = 0, b = 0;
    ASSERT_EQ(sscanf(out.c_str() + at, "%d %u %u", &ok, &a, &b), 3);
    EXPECT_EQ(ok, 1);
    own.insert(a);
    shared.insert(b);
    lines++;
    at = nl + 1;
  }
  EXPECT_EQ(lines, kChildren);
  EXPECT_EQ(own.size(), size_t(kChildren));  // every name its own id
  EXPECT_EQ(shared.size(), 1u);              // one name, one id
  // The group's id must not be one of the users' ids, as both kinds draw from one range.
  EXPECT_EQ(own.count(*shared.begin()), 0u);
  for (uint32_t rid : own) EXPECT_GE(rid, 1000u);
  // Nine ids without gaps run from 1000 to 1008, so the largest user id is at most 1000 + 8. A
  // higher one would mean that the race wasted numbers.
  EXPECT_LE(*own.rbegin(), 1000u + kChildren);
}

}  // namespace
