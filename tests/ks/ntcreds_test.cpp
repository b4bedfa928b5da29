// Account and group emulation: the lookups and their caches, the current process's groups, the
// Windows 95 and 98 path through the mapping service, the driver's logon credentials.
//
// The module keeps per-process state (open tables, the primed short names, the loaded logon
// credentials, the platform once read), so every case does its work in a child process.
#include "ks/ntcreds.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "credmap/credmap.h"
#include "helper_host.h"
#include "host_fixture.h"
#include "nt/ntaccount.h"
#include "nt/ntphash.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"

namespace {

std::string sid_text(const credutl_sid_t *sid) {
  char buf[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(sid, buf);
}

credutl_sid_t sid_of(const char *text) {
  credutl_sid_t sid;
  EXPECT_EQ(credutl_str_to_sid(text, &sid), 0) << text;
  return sid;
}

// Captures what ntcreds_dump_cache prints (inside a child, whose standard output is a pipe).
std::string dump() {
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  fflush(stdout);
  FILE *saved = stdout;
  stdout = mem;
  ntcreds_dump_cache();
  fflush(stdout);
  stdout = saved;
  fclose(mem);
  std::string out(buf, len);
  free(buf);
  return out;
}

// The lines of one table in the dump, without its name line and the blank line after it.
std::string table_of(const std::string &text, const std::string &name) {
  size_t at = text.find(name + "\n");
  if (at == std::string::npos) return "<missing>";
  at += name.size() + 1;
  size_t end = text.find("\n\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

std::string short_login() {
  const char *login = nt_getlogin();
  if (!login) return {};
  const char *bs = std::strchr(login, '\\');
  return bs ? bs + 1 : login;
}

class NtCreds : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    std::filesystem::create_directories(host().path() + "/drive_c/qlhost/var/cache");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0);
  }

  std::string cache_dir() { return host().path() + "/drive_c/qlhost/var/cache"; }

  // Runs body in a child and expects it to succeed; failures inside show in its output.  The
  // tables outlive the processes of a host root: with fresh_tables they are emptied first, so
  // that the cases of one test do not answer each other.
  void in_child(const std::function<int()> &body, bool fresh_tables = true) {
    qltest::ChildResult r = qltest::run_child([&] {
      if (fresh_tables) {
        phash_flush_global_tables();
        phash_flush_private_tables();
      }
      int rc = body();
      return rc != 0 ? rc : (::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
};

TEST_F(NtCreds, NobodyByAnyCaseIsTheNobodyEntryCachedUnderTheNameGiven) {
  in_child([] {
    credutl_passwd_sid_t *p = credutl_getpwnam("NOBODY");
    CHILD_CHECK(p);
    EXPECT_STREQ(p->user.name, "nobody");
    EXPECT_STREQ(p->group.name, "nobody");
    EXPECT_EQ(p->user.uid, -2);
    EXPECT_EQ(p->group.gid, -2);
    EXPECT_EQ(sid_text(&p->user.sid), "NOBODY");
    EXPECT_EQ(sid_text(&p->group.sid), "NOBODY");
    EXPECT_STREQ(p->gecos, "");
    EXPECT_STREQ(p->home, "");
    credutl_group_sid_t *g = credutl_getgrnam("Nobody");
    CHILD_CHECK(g);
    EXPECT_STREQ(g->name, "nobody");
    EXPECT_EQ(g->gid, -2);
    std::string text = dump();
    EXPECT_NE(table_of(text, "User name->Passwd info")
                  .find("    NOBODY -> User: nobody UID: -2 (0xfffffffe) NOBODY Group: nobody "
                        "GID: -2 (0xfffffffe) NOBODY Gecos:  Home: \n"),
              std::string::npos)
        << text;
    EXPECT_NE(table_of(text, "Group name->Group info")
                  .find("    Nobody -> nobody GID: -2 (0xfffffffe) NOBODY\n"),
              std::string::npos)
        << text;
    return 0;
  });
}

TEST_F(NtCreds, NobodyAndDontcareSidsFindNothingAndTouchNoTable) {
  in_child(
      [] {
        EXPECT_EQ(credutl_getpwsid(&CREDUTL_SID_NOBODY), nullptr);
        EXPECT_EQ(credutl_getpwsid(&CREDUTL_SID_DONTCARE), nullptr);
        EXPECT_EQ(credutl_getgrsid(&CREDUTL_SID_NOBODY), nullptr);
        EXPECT_EQ(credutl_getgrsid(&CREDUTL_SID_DONTCARE), nullptr);
        return 0;
      },
      false);
  // No table was opened, so no shared area was made.
  EXPECT_TRUE(std::filesystem::is_empty(cache_dir()));
}

// The current user's home directory is HOME: one that fits the cache's field is stored by SID
// and by id; a longer one is found every time and never stored.
TEST_F(NtCreds, UserBySidIsStoredBySidAndIdUnlessATextDoesNotFit) {
  struct Case {
    const char *name;
    size_t home_length;
    bool cached;
  };
  static const Case kCases[] = {{"fits", 50, true}, {"too long", 60, false}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::string home = "C:\\" + std::string(c.home_length - 3, 'h');
    set_env("HOME", home.c_str());
    in_child([&] {
      nt_sid_t *user = nullptr;
      CHILD_CHECK(nt_get_user_sid(&user));
      credutl_sid_t usid;
      credutl_nt_sid_to_sid(user, &usid);
      credutl_passwd_sid_t *p = credutl_getpwsid(&usid);
      CHILD_CHECK(p);
      EXPECT_EQ(std::string(p->home), home);
      EXPECT_EQ(std::string(p->user.name), std::string(nt_getlogin()));
      EXPECT_TRUE(credutl_sid_eq(&p->user.sid, &usid));
      int32_t uid = p->user.uid;
      std::string text = dump();
      std::string by_sid = table_of(text, "Sid->Passwd info");
      std::string by_uid = table_of(text, "Uid->Passwd info");
      if (c.cached) {
        EXPECT_NE(by_sid.find("    " + sid_text(&usid) + " -> User: "), std::string::npos)
            << text;
        char key[64];
        std::snprintf(key, sizeof key, "    %d (0x%x) -> User: ", uid, unsigned(uid));
        EXPECT_NE(by_uid.find(key), std::string::npos) << text;
        // The same id is now answered from the cache.
        credutl_passwd_sid_t *again = credutl_getpwuid(uid);
        EXPECT_TRUE(again && again->home == home);
      } else {
        EXPECT_EQ(by_sid, "    Empty\n") << text;
        EXPECT_EQ(by_uid, "    Empty\n") << text;
        EXPECT_EQ(table_of(text, "User name->Passwd info"), "    Empty\n") << text;
      }
      return 0;
    });
  }
}

// A token of 11 groups and a primary group: the limit cuts the copied list only.
TEST_F(NtCreds, GroupLimitCutsTheCopiedListWhenItReadsAsANumber) {
  std::string token = "user S-1-5-21-10-20-30-500\n";
  for (int i = 0; i < 11; ++i)
    token += "group S-1-5-21-10-20-30-" + std::to_string(1100 + i) + " 7\n";
  token += "group S-1-5-21-10-20-30-2000 7\nprimary S-1-5-21-10-20-30-2000\n";
  host().write_file("security/token", token);
  struct Case {
    const char *limit;
    int expected;
  };
  static const Case kCases[] = {{"5", 5}, {"5x", 12}, {"", 12}, {"40", 12}, {nullptr, 12}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.limit ? c.limit : "(unset)");
    set_env("QUILLON_GRP_LIMIT", c.limit);
    in_child([&] {
      EXPECT_EQ(credutl_getgroups(0, nullptr), 12);
      // More than 32 asked for: the list goes through a heap array.
      std::vector<credutl_sid_t> sids(64);
      int n = credutl_getgroups(64, sids.data());
      EXPECT_EQ(n, c.expected);
      if (n > 0) {
        EXPECT_EQ(sid_text(&sids[0]), "NT:S-1-5-21-10-20-30-1100");
        if (n == 12) {
          EXPECT_EQ(sid_text(&sids[11]), "NT:S-1-5-21-10-20-30-2000");
        }
      }
      credutl_sid_t few[3];
      EXPECT_EQ(credutl_getgroups(3, few), 3);
      EXPECT_EQ(sid_text(credutl_getgsid()), "NT:S-1-5-21-10-20-30-2000");
      EXPECT_EQ(sid_text(credutl_getusid()), "NT:S-1-5-21-10-20-30-500");
      return 0;
    });
  }
}

// The caller's two SIDs are kept per thread while the token caches stand: a new token record
// is seen once the caches are dropped (as impersonating drops them), in every thread, and the
// SIDs always agree with credutl_getusid and credutl_getgsid.
TEST_F(NtCreds, OwnSidsFollowTheTokenCachesInEveryThread) {
  auto record = [&](const char *user, const char *group) {
    host().write_file("security/token", std::string("user ") + user + "\ngroup " + group +
                                            " 7\nprimary " + group + "\n");
  };
  record("S-1-5-21-10-20-30-500", "S-1-5-21-10-20-30-2000");
  in_child([&] {
    auto own = [] {
      const credutl_sid_t *o = credutl_get_own_sids();
      return sid_text(&o[0]) + " " + sid_text(&o[1]);
    };
    auto plain = [] { return sid_text(credutl_getusid()) + " " + sid_text(credutl_getgsid()); };
    const std::string first = "NT:S-1-5-21-10-20-30-500 NT:S-1-5-21-10-20-30-2000";
    const std::string second = "NT:S-1-5-21-10-20-30-5001 NT:S-1-5-21-10-20-30-2001";
    EXPECT_EQ(own(), first);
    EXPECT_EQ(plain(), first);
    record("S-1-5-21-10-20-30-5001", "S-1-5-21-10-20-30-2001");
    // The caches still stand: both forms keep answering what they read.
    EXPECT_EQ(own(), first);
    EXPECT_EQ(plain(), first);
    const uint64_t before = nt_token_caches_generation();
    nt_impersonate_user();
    EXPECT_NE(nt_token_caches_generation(), before);
    EXPECT_EQ(own(), second);
    EXPECT_EQ(plain(), second);
    std::string in_thread;
    std::thread([&] { in_thread = own() + " / " + plain(); }).join();
    EXPECT_EQ(in_thread, second + " / " + second);
    record("S-1-5-21-10-20-30-500", "S-1-5-21-10-20-30-2000");
    nt_flush_token_caches();
    std::thread([&] { in_thread = own(); }).join();
    EXPECT_EQ(in_thread, first);
    EXPECT_EQ(own(), first);
    return 0;
  });
}

TEST_F(NtCreds, LoginNameHasNoDomain) {
  in_child([] {
    const char *login = unix_nt_getlogin();
    CHILD_CHECK(login);
    EXPECT_EQ(std::string(login), short_login());
    EXPECT_EQ(std::strchr(login, '\\'), nullptr);
    return 0;
  });
}

// The current user is the domain account CORP\alice, whose record gives the full name, the
// home directory and the primary group.
TEST_F(NtCreds, DomainUserEntryLoginNameAndPrimedShortNames) {
  host().set_setting("computer.name", "HOST1");
  host().write_file("domain.conf",
                    "domain = CORP S-1-5-21-10-20-30\n"
                    "dc = DC1\n"
                    "user = alice | 1104 | Smith, John (Dev) | \\\\srv\\alice | 513 | \n"
                    "group = Domain Users | 513 |\n");
  host().write_file("security/token", "user S-1-5-21-10-20-30-1104\n"
                                      "group S-1-5-21-10-20-30-513 7\n"
                                      "primary S-1-5-21-10-20-30-513\n");
  for (const char *v : {"HOME", "HOMEDRIVE", "HOMEPATH"}) set_env(v, nullptr);
  in_child([] {
    EXPECT_STREQ(unix_nt_getlogin(), "alice");
    credutl_sid_t alice = sid_of("NT:S-1-5-21-10-20-30-1104");
    credutl_passwd_sid_t *p = credutl_getpwsid(&alice);
    CHILD_CHECK(p);
    EXPECT_STREQ(p->user.name, "CORP\\alice");
    EXPECT_STREQ(p->gecos, "Smith");
    EXPECT_STREQ(p->home, "\\\\srv\\alice");
    EXPECT_EQ(sid_text(&p->group.sid), "NT:S-1-5-21-10-20-30-513");
    // Any name lookup first primes the current user's short name and his groups' short names.
    EXPECT_NE(credutl_getgrnam("nobody"), nullptr);
    std::string text = dump();
    EXPECT_NE(table_of(text, "User name->Passwd info").find("    alice -> User: CORP\\alice "),
              std::string::npos)
        << text;
    credutl_passwd_sid_t *by_short = credutl_getpwnam("alice");
    EXPECT_TRUE(by_short && std::string(by_short->user.name) == "CORP\\alice");
    return 0;
  });
}

// A local group found by name is stored by name, id and SID; the other two lookups then find
// it, and the report shows each table's line (beside the current user's primed groups).
TEST_F(NtCreds, GroupByNameIsStoredByIdAndSid) {
  host().set_setting("computer.name", "HOST1");
  host().write_file("etc/group", "builders:x:5000:\n");
  in_child([] {
    credutl_group_sid_t *g = credutl_getgrnam("builders");
    CHILD_CHECK(g);
    EXPECT_STREQ(g->name, "HOST1\\builders");
    EXPECT_EQ(g->sid.type, CREDUTL_SID_TYPE_NT);
    const credutl_sid_t sid = g->sid;
    const int32_t gid = g->gid;
    EXPECT_NE(gid, -2);
    std::string text = dump();
    char line[512];
    std::snprintf(line, sizeof line, "    %d (0x%x) -> HOST1\\builders GID: %d (0x%x) %s\n", gid,
                  unsigned(gid), gid, unsigned(gid), sid_text(&sid).c_str());
    EXPECT_NE(table_of(text, "Gid->Group info").find(line), std::string::npos) << text;
    std::snprintf(line, sizeof line, "    %s -> HOST1\\builders GID: %d (0x%x) %s\n",
                  sid_text(&sid).c_str(), gid, unsigned(gid), sid_text(&sid).c_str());
    EXPECT_NE(table_of(text, "Sid->Group info").find(line), std::string::npos) << text;
    EXPECT_NE(table_of(text, "Group name->Group info").find("    builders -> HOST1\\builders"),
              std::string::npos)
        << text;
    credutl_group_sid_t *by_gid = credutl_getgrgid(gid);
    EXPECT_TRUE(by_gid && credutl_sid_eq(&by_gid->sid, &sid));
    credutl_group_sid_t *by_sid = credutl_getgrsid(&sid);
    EXPECT_TRUE(by_sid && by_sid->gid == gid);
    return 0;
  });
}

std::vector<unsigned char> driver_record(const credutl_sid_t &sid, unsigned char fill) {
  std::vector<unsigned char> rec(NTLOGON_CRED_RECORD_SIZE, fill);
  std::memcpy(rec.data(), &sid, sizeof sid);
  return rec;
}

// The SIDs are read inside the children: reading an NT text asks the platform, which a process
// keeps for its life (and a forked child inherits).
TEST_F(NtCreds, DriverLogonRecordIsReplacedKeptOnFlushAndPrivate) {
  in_child(
      [&] {
        credutl_sid_t a = sid_of("NT:S-1-5-21-10-20-30-1001");
        credutl_sid_t b = sid_of("UNIX:UID-77");
        EXPECT_EQ(ntlogon_cred_add_entry(driver_record(a, 0x11).data()), 1);
        EXPECT_EQ(ntlogon_cred_add_entry(driver_record(b, 0x22).data()), 1);
        EXPECT_EQ(ntlogon_cred_add_entry(driver_record(a, 0x33).data()), 1);
        return 0;
      },
      false);
  // Only the registering user's private area holds the table: the host-wide area, which every
  // local user can read, was never made.
  bool private_area = false;
  for (const auto &e : std::filesystem::directory_iterator(cache_dir())) {
    std::string name = e.path().filename().string();
    EXPECT_NE(name, "QLshmemV3");
    if (name.rfind("QLshmemV3.", 0) == 0) {
      private_area = true;
      struct stat st;
      ASSERT_EQ(stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << name;
    }
  }
  EXPECT_TRUE(private_area);
  // Another process, after every table was flushed, finds the replaced record and the other.
  in_child([&] {
    credutl_sid_t a = sid_of("NT:S-1-5-21-10-20-30-1001");
    void *cursor = nullptr;
    unsigned char key[NTLOGON_CRED_KEY_SIZE];
    std::vector<unsigned char> rec(NTLOGON_CRED_RECORD_SIZE);
    int count = 0;
    while (ntlogon_cred_next_entry(&cursor, key, rec.data())) {
      ++count;
      credutl_sid_t k;
      std::memcpy(&k, key, sizeof k);
      unsigned char expected = credutl_sid_eq(&k, &a) ? 0x33 : 0x22;
      EXPECT_EQ(rec[CREDUTL_SID_SIZE], expected);
      EXPECT_EQ(rec[NTLOGON_CRED_RECORD_SIZE - 1], expected);
    }
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ntlogon_cred_delete_entry(&a), 1);
    EXPECT_EQ(ntlogon_cred_delete_entry(&a), 0);
    return 0;
  });
}

// --- Windows 95 and 98: the mapping service of the id helper host ---

// A forked child inherits the platform its parent read, so each of these cases runs in a fresh
// copy of the program (the outer run only checks that copy's result).
class NtCreds9x : public NtCreds {
 protected:
  void SetUp() override {
    NtCreds::SetUp();
    if (!std::getenv("QL_NTCREDS_FRESH")) {
      outer_ = true;
      const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
      set_env("QL_NTCREDS_FRESH", "1");
      qltest::ChildResult r = qltest::run_program(
          {"/proc/self/exe",
           std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()});
      set_env("QL_NTCREDS_FRESH", nullptr);
      EXPECT_TRUE(r.exited && r.status == 0) << r.out << r.err;
      return;
    }
    set_env("ORVEX_FORCE_PLATFORM", "win95");
    host().write_file("etc/hosts", kstest::kHelperHosts);
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_ID_HELPER, "helper1", nullptr), 0);
    login_ = run_for_text([] { return std::string(nt_getlogin() ? nt_getlogin() : ""); });
    ASSERT_FALSE(login_.empty());
    domain_ = login_.substr(0, login_.find('\\'));
  }

  // Something the host answers, read in a child so that no cache stays in this process.
  std::string run_for_text(std::string (*fn)()) {
    qltest::ChildResult r = qltest::run_child([fn] {
      std::fputs(fn().c_str(), stdout);
      return 0;
    });
    return r.out;
  }

  // Runs `body` in a child that serves the id helper's accounts: the current user in `groups`
  // groups G0... (ids from 2000) with the primary group staff (100), and what `more` adds.
  void with_server(int groups, const std::function<void(testbed::Credmap &)> &more,
                   const std::function<int(kstest::HelperHost &)> &body) {
    in_child([&] {
      kstest::HelperHost helper;
      testbed::Credmap &s = helper.server;
      s.set_attributes(1);
      std::vector<std::string> list;
      for (int i = 0; i < groups; ++i) {
        list.push_back("G" + std::to_string(i));
        std::string gid = std::to_string(2000 + i);
        s.add_group({list.back(), 2000 + i, sid_of(("UNIX:GID-" + gid).c_str())});
      }
      s.add_group({"staff", 100, sid_of("UNIX:GID-100")});
      s.add_user({login_, 1000, sid_of("UNIX:UID-1000"), "staff", 100, sid_of("UNIX:GID-100"),
                  "", "", list});
      if (more) more(s);
      CHILD_CHECK(helper.start(host().path()));
      return body(helper);
    });
  }

  bool outer_ = false;
  std::string login_, domain_;
};

TEST_F(NtCreds9x, LogonRecordKeeps192GroupsAndEveryGroupIsCached) {
  if (outer_) return;
  set_env("HOME", nullptr);
  set_env("HOMEDRIVE", "C:");
  set_env("HOMEPATH", "\\");
  with_server(250, nullptr, [&](kstest::HelperHost &helper) {
    EXPECT_EQ(sid_text(credutl_getusid()), "UNIX:UID-1000");
    EXPECT_EQ(sid_text(credutl_getgsid()), "UNIX:GID-100");
    EXPECT_EQ(credutl_get_helper_attribute(), CREDMAP_ATTR_SID_TYPE_UNIX);
    // The record holds the first 192 groups; the primary group comes last.
    EXPECT_EQ(credutl_getgroups(0, nullptr), 193);
    std::vector<credutl_sid_t> sids(300);
    EXPECT_EQ(credutl_getgroups(300, sids.data()), 193);
    EXPECT_EQ(sid_text(&sids[191]), "UNIX:GID-2191");
    EXPECT_EQ(sid_text(&sids[192]), "UNIX:GID-100");
    std::string text = dump();
    std::string logon = table_of(text, "Logon credentials");
    EXPECT_EQ(logon.find("    helper1:" + login_ + " -> Attrib: SID_TYPE_UNIX UID: 1000 (0x3e8) "
                         "UNIX:UID-1000 GID: 100 (0x64) UNIX:GID-100 Groups: 2000 (0x7d0) "
                         "UNIX:GID-2000, 2001 (0x7d1) UNIX:GID-2001, "),
              0u)
        << logon;
    size_t shown = 0;
    for (size_t at = logon.find("(0x"); at != std::string::npos; at = logon.find("(0x", at + 1))
      ++shown;
    EXPECT_EQ(shown, 2u + 192u);
    // The user's entry: C:\ becomes C:\. so that it names the directory.
    credutl_passwd_sid_t *p = credutl_getpwuid(1000);
    EXPECT_TRUE(p && std::string(p->home) == "C:\\.");
    // With the server gone, every one of the 250 groups is still found by SID.
    helper.server.stop();
    int found = 0;
    for (int i = 0; i < 250; ++i) {
      credutl_sid_t g = sid_of(("UNIX:GID-" + std::to_string(2000 + i)).c_str());
      credutl_group_sid_t *e = credutl_getgrsid(&g);
      if (e && e->gid == 2000 + i && std::string(e->name) == "G" + std::to_string(i)) ++found;
    }
    EXPECT_EQ(found, 250);
    return 0;
  });
}

TEST_F(NtCreds9x, PrimaryGroupFromTheEnvironmentOnlyWhenTheUserIsInIt) {
  if (outer_) return;
  struct Case {
    const char *group;
    const char *gsid;
    int count;
  };
  static const Case kCases[] = {{"G5", "UNIX:GID-2005", 10}, {"nosuchgroup", "UNIX:GID-100", 11}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.group);
    set_env("QUILLON_PRIMARY_GROUP", c.group);
    with_server(10, nullptr, [&](kstest::HelperHost &) {
      EXPECT_EQ(sid_text(credutl_getgsid()), c.gsid);
      std::vector<credutl_sid_t> sids(20);
      int n = credutl_getgroups(20, sids.data());
      EXPECT_EQ(n, c.count);
      if (n > 0) {
        EXPECT_EQ(sid_text(&sids[size_t(n - 1)]), c.gsid);
      }
      for (int i = 0; i + 1 < n; ++i) EXPECT_NE(sid_text(&sids[size_t(i)]), c.gsid);
      return 0;
    });
  }
}

TEST_F(NtCreds9x, NameWithoutDomainIsAskedQualifiedFirst) {
  if (outer_) return;
  struct Case {
    const char *name;
    uint32_t only_fq;
    bool found;
  };
  // bob is known as DOMAIN\bob, carol only without a domain.
  static const Case kCases[] = {
      {"bob", 1, true}, {"bob", 0, true}, {"carol", 0, true}, {"carol", 1, false}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " LookupOnlyFqNames " + std::to_string(c.only_fq));
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_LOOKUP_ONLY_FQ_NAMES, &c.only_fq, nullptr), 0);
    auto more = [&](testbed::Credmap &s) {
      s.add_user({domain_ + "\\bob", 1001, sid_of("UNIX:UID-1001"), "staff", 100,
                  sid_of("UNIX:GID-100"), "Bob", "", {}});
      s.add_user({"carol", 1002, sid_of("UNIX:UID-1002"), "staff", 100, sid_of("UNIX:GID-100"),
                  "", "", {}});
    };
    with_server(1, more, [&](kstest::HelperHost &) {
      credutl_passwd_sid_t *p = credutl_getpwnam(c.name);
      EXPECT_EQ(p != nullptr, c.found);
      return 0;
    });
  }
}

TEST_F(NtCreds9x, WithoutAServerTheCurrentUserIsNobody) {
  if (outer_) return;
  in_child([] {
    EXPECT_EQ(sid_text(credutl_getusid()), "NOBODY");
    EXPECT_EQ(sid_text(credutl_getgsid()), "NOBODY");
    EXPECT_EQ(credutl_getgroups(0, nullptr), -1);
    EXPECT_EQ(credutl_get_helper_attribute(), 0);
    EXPECT_EQ(credutl_getpwuid(1000), nullptr);
    return 0;
  });
}

}  // namespace
