#include "nt/ntaccount.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_pgroup.h"
#include "host/host_sec.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "win32_expect.h"

namespace {

constexpr char kAlice[] = "S-1-5-21-10-20-30-1104";

// The lookup modes, the token caches and the priority list are kept per process: every case
// asks in a child of its own and prints what it saw.
class NtAccountTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().set_setting("computer.name", "HOST1");
    host().set_setting("machine.id", "0123456789abcdef0123456789abcdef");
    host().write_file("etc/passwd", "alice:x:5001:5001:Local Alice:/home/alice:/bin/sh\n"
                                    "bob:x:5002:5001:Bob:/home/bob:/bin/sh\n");
    host().write_file("etc/group", "builders:x:5000:\nlocals:x:5001:\n");
    for (const char *v : {"HOME", "HOMEDRIVE", "HOMEPATH", "QUILLON_PRIMARY_GROUP",
                          "QUILLON_GROUPS"})
      set_env(v, nullptr);
  }
  // The primary domain CORP with its controller DC1 and backup controller BDC1.
  void domain(const std::string &extra = {}) {
    host().write_file("domain.conf",
                      "domain = CORP S-1-5-21-10-20-30\n"
                      "dc = DC1\n"
                      "bdc = BDC1\n"
                      "ds = 1\n"
                      "user = alice | 1104 | Smith, John (Dev) | \\\\srv\\alice | 513 | devs, qa\n"
                      "user = jane | 1105 | Jane Doe  <jd@corp> | \\\\srv\\jane | 1200 |\n"
                      "group = Domain Users | 513 |\n"
                      "group = devs | 1200 | Builds: QuillonGroup(HOST1\\builders) for us\n"
                      "group = qa | 1201 | quillongroup(HOST1\\builders\n"
                      "group = g1 | 1301 |\ngroup = g2 | 1302 |\ngroup = g3 | 1303 |\n" +
                          extra);
  }
  // The current user is CORP\alice.
  void alice_token(const std::string &extra = {}) {
    host().write_file("security/token", std::string("user ") + kAlice + "\n" + extra);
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
  void set_dword(int param, uint32_t v) { ASSERT_WIN32(ntregy_set_param(param, &v, nullptr), 0); }
  // The shared tables live in the areas under the host-data directory's var\cache.
  void with_area() {
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr), 0u);
    std::string cache = host().path() + "/drive_c/qlhost/var/cache";
    ASSERT_EQ(std::system(("mkdir -p '" + cache + "'").c_str()), 0);
  }
};

nt_sid_t sid_of(const char *text) {
  nt_sid_t sid{};
  host_sid_from_text(text, &sid);
  return sid;
}

std::string str(const nt_sid_t *sid) {
  if (!sid) return "null";
  return host_sid_is_valid(sid) ? host_sid_to_text(sid) : "bad";
}

// The SID of an account of this host, as the host layer gives it.
std::string local_sid(const char *name) {
  nt_sid_t sid{};
  uint32_t size = sizeof sid, dsize = 64, use = 0;
  char domain[64];
  if (!host_lookup_account_name(nullptr, name, &sid, &size, domain, &dsize, &use)) return "none";
  return str(&sid);
}

std::string lookup(const char *name) {
  nt_sid_t sid{};
  char domain[257];
  char qualified[NT_QUALIFIED_NAME_SIZE] = "untouched";
  uint32_t use = 0;
  if (!nt_lookup_account_name(name, &sid, sizeof sid, domain, sizeof domain, &use, qualified))
    return "0";
  return std::string(qualified) + " " + str(&sid) + " " + std::to_string(use);
}

std::string wide(const char16_t *w) { return w ? host_utf8(w) : "null"; }

TEST_F(NtAccountTest, ComposedNamesKeepADomainTheyHoldAndFallBackWhenTooLong) {
  struct Case {
    int size;
    const char *name, *domain, *expected;
  } cases[] = {
      {322, "alice", "CORP", "CORP\\alice"},
      {322, "EAST\\bob", "CORP", "EAST\\bob"},  // holds its domain already
      {322, "alice", "", "alice"},
      {322, "alice", nullptr, "alice"},
      {11, "alice", "CORP", "CORP\\alice"},     // exactly fits with its terminator
      {10, "alice", "CORP", "alice"},           // would not fit: the name alone
      {4, "alice", "CORP", "ali"},              // the name cut to the buffer
  };
  for (const Case &c : cases) {
    char buf[322];
    memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(nt_compose_account_name(c.size, c.name, buf, c.domain), c.expected)
        << c.size << " " << c.name;
  }
}

// Prefixing asks the current user's domain first; the fully-qualified-only mode makes that
// answer final, and without prefixing the plain name is asked as it is.
TEST_F(NtAccountTest, LookupsPrefixTheCurrentUsersDomainAsTheModesSay) {
  domain();
  alice_token();
  std::string machine_alice = local_sid("alice"), machine_bob = local_sid("bob");
  struct Case {
    uint32_t disable_prefix, fq_only;
    const char *name, *expected;
  } cases[] = {
      {0, 0, "alice", "CORP\\alice S-1-5-21-10-20-30-1104 1"},
      {0, 0, "bob", "HOST1\\bob @bob 1"},   // CORP\bob fails: the plain name follows
      {0, 1, "bob", "0"},                   // ... unless only qualified names are looked up
      {0, 0, "CORP\\bob", "0"},             // a name with a domain is asked once
      {1, 0, "alice", "HOST1\\alice @alice 1"},
      {1, 0, "CORP\\alice", "CORP\\alice S-1-5-21-10-20-30-1104 1"},
      {0, 0, "nosuch", "0"},
  };
  for (const Case &c : cases) {
    set_dword(NTREGY_PARAM_DISABLE_DOMAIN_PREFIX, c.disable_prefix);
    set_dword(NTREGY_PARAM_LOOKUP_ONLY_FQ_NAMES, c.fq_only);
    std::string expected = c.expected;
    if (size_t at = expected.find("@bob"); at != std::string::npos)
      expected.replace(at, 4, machine_bob);
    if (size_t at = expected.find("@alice"); at != std::string::npos)
      expected.replace(at, 6, machine_alice);
    EXPECT_EQ(run([&](std::string &out) { out = lookup(c.name); }), expected)
        << c.name << " prefix off " << c.disable_prefix << " fq " << c.fq_only;
  }
  // The current user's domain, when nothing names it, is UNKNOWN.
  host().write_file("domain.conf", "");
  EXPECT_EQ(run([](std::string &out) {
              char buf[NT_QUALIFIED_NAME_SIZE];
              out = nt_qualify_account_name("x", buf);
            }),
            "UNKNOWN\\x");
}

// The user entry takes the full name up to the first separator, trimmed, and the home from
// the record; the current user's home from the environment.
TEST_F(NtAccountTest, UserEntriesTakeTheRecordAndTheCurrentUsersEnvironment) {
  domain();
  alice_token();
  struct Case {
    const char *name, *home, *drive, *path;
    uint32_t gecos_off;
    const char *expected;  // "name|full name|home|primary group"
  } cases[] = {
      {"alice", nullptr, nullptr, nullptr, 0,
       "CORP\\alice|Smith|\\\\srv\\alice|S-1-5-21-10-20-30-513"},
      {"jane", nullptr, nullptr, nullptr, 0,
       "CORP\\jane|Jane Doe|\\\\srv\\jane|S-1-5-21-10-20-30-1200"},
      {"alice", nullptr, "H:", nullptr, 0, "CORP\\alice|Smith|H:\\|S-1-5-21-10-20-30-513"},
      {"alice", nullptr, "H:", "\\users\\a", 0,
       "CORP\\alice|Smith|H:\\users\\a|S-1-5-21-10-20-30-513"},
      {"alice", "/home/a", "H:", "\\x", 0, "CORP\\alice|Smith|/home/a|S-1-5-21-10-20-30-513"},
      {"jane", "/home/a", "H:", nullptr, 0,  // not the current user
       "CORP\\jane|Jane Doe|\\\\srv\\jane|S-1-5-21-10-20-30-1200"},
      {"alice", nullptr, nullptr, nullptr, 1, "CORP\\alice|||S-1-5-21-10-20-30-513"},
  };
  for (const Case &c : cases) {
    set_env("HOME", c.home);
    set_env("HOMEDRIVE", c.drive);
    set_env("HOMEPATH", c.path);
    set_dword(NTREGY_PARAM_DISABLE_GECOS, c.gecos_off);
    std::string out = run([&](std::string &out) {
      nt_user_entry_t *e = nt_getpwnam_sid(c.name);
      if (!e) return;
      out = std::string(e->name) + "|" + e->full_name + "|" + e->home_dir + "|" +
            str(e->primary_group_sid);
    });
    EXPECT_EQ(out, c.expected) << c.name << " " << (c.drive ? c.drive : "-");
  }
  // By SID the same entry; a group, an unknown SID or a name that is no user give none.
  set_dword(NTREGY_PARAM_DISABLE_GECOS, 0);
  EXPECT_EQ(run([](std::string &out) {
              nt_sid_t sid = sid_of(kAlice);
              nt_user_entry_t *e = nt_getpwsid_sid(&sid);
              out = e ? std::string(e->name) + "|" + e->full_name : "null";
              sid = sid_of("S-1-5-21-10-20-30-1200");
              out += std::string(" ") + (nt_getpwsid_sid(&sid) ? "entry" : "null");
              sid = sid_of("S-1-5-21-10-20-30-4444");
              out += std::string(" ") + (nt_getpwsid_sid(&sid) ? "entry" : "null");
              out += std::string(" ") + (nt_getpwnam_sid("devs") ? "entry" : "null");
            }),
            "CORP\\alice|Smith null null null");
}

// The account record comes from a controller of the user's domain; a logon failure is asked
// again over an anonymous connection, and a controller that does not know the user sends the
// question to the backup controllers.  A record that cannot be had costs only its parts.
TEST_F(NtAccountTest, AccountRecordsRetryOverIpcAndWalkTheBackupControllers) {
  struct Case {
    const char *fails, *expected, *ipc;
  } cases[] = {
      {"", "Jane Doe", ""},
      {"fail = user DC1 1326 noipc\n", "Jane Doe",
       "connect \\\\DC1\\IPC$\ncancel \\\\DC1\\IPC$\n"},
      {"fail = user DC1 2221\n", "Jane Doe", ""},  // BDC1 answers
      {"fail = user DC1 2221\nfail = user BDC1 1722 noipc\n", "Jane Doe",
       "connect \\\\BDC1\\IPC$\ncancel \\\\BDC1\\IPC$\n"},
      {"fail = user DC1 2221\nfail = user BDC1 2221\n", "", ""},
      {"fail = user DC1 5\n", "", ""},  // any other answer ends the search
  };
  for (const Case &c : cases) {
    domain(c.fails);
    host().write_file("domain.ipc", "");
    std::string out = run([](std::string &out) {
      nt_user_entry_t *e = nt_getpwnam_sid("jane");
      out = e ? std::string(e->full_name) + (e->primary_group_sid ? "" : " (no group)") : "null";
    });
    std::string expected = c.expected;
    if (expected.empty()) expected = " (no group)";
    EXPECT_EQ(out, expected) << c.fails;
    EXPECT_EQ(qltest::read_file(host().path() + "/domain.ipc"), c.ipc) << c.fails;
  }
}

// The credentials carry the record's name, the mapped primary group and every group; a group
// name that is no group fails them whole, as does a user the controllers do not know.
TEST_F(NtAccountTest, CredentialsAreWholeOrNone) {
  std::string many = "user = many | 1107 | Many | | 513 | ";
  std::string groups;
  for (int i = 0; i < 40; i++) {
    std::string g = "a-rather-long-group-name-" + std::to_string(i);
    many += (i ? ", " : "") + g;
    groups += "group = " + g + " | " + std::to_string(2000 + i) + " |\n";
  }
  domain("user = carl | 1106 | Carl | | 513 | devs, jane\n" + many + "\n" + groups);
  alice_token();
  std::string out = run([](std::string &out) {
    nt_user_credentials_t *r = nullptr;
    if (nt_user_get_credentials("alice", &r) != 0 || !r) return;
    out = wide(r->user_name) + " " + str(r->user_sid) + " " + str(r->primary_group_sid);
    for (int i = 0; i < r->group_count; i++)
      out += " " + wide(r->group_names[i]) + "=" + str(r->group_sids[i]);
    nt_user_free_credentials(r);
  });
  EXPECT_EQ(out, "CORP\\alice S-1-5-21-10-20-30-1104 S-1-5-21-10-20-30-513 "
                 "CORP\\devs=S-1-5-21-10-20-30-1200 CORP\\qa=S-1-5-21-10-20-30-1201");
  // With mapping on, a group that maps elsewhere is carried under its local name and SID.
  set_dword(NTREGY_PARAM_USER_DOMAIN_MAPPING_ENABLED, 1);
  std::string builders = local_sid("HOST1\\builders");
  out = run([](std::string &out) {
    nt_user_credentials_t *r = nullptr;
    if (nt_user_get_credentials("alice", &r) != 0 || !r) return;
    for (int i = 0; i < r->group_count; i++)
      out += wide(r->group_names[i]) + "=" + str(r->group_sids[i]) + " ";
    nt_user_free_credentials(r);
  });
  EXPECT_EQ(out, "HOST1\\builders=" + builders + " CORP\\qa=S-1-5-21-10-20-30-1201 ");
  set_dword(NTREGY_PARAM_USER_DOMAIN_MAPPING_ENABLED, 0);
  // 40 long names need more than the first buffer: it is doubled until they fit.
  out = run([](std::string &out) {
    nt_user_credentials_t *r = nullptr;
    int rc = nt_user_get_credentials("many", &r);
    out = std::to_string(rc) + " " + std::to_string(r ? r->group_count : -1) + " " +
          (r ? wide(r->group_names[39]) : "");
    nt_user_free_credentials(r);
  });
  EXPECT_EQ(out, "0 40 CORP\\a-rather-long-group-name-39");
  out = run([](std::string &out) {
    nt_user_credentials_t *r = reinterpret_cast<nt_user_credentials_t *>(1);
    int rc = nt_user_get_credentials("carl", &r);
    out = std::to_string(rc) + " " + (r ? "set" : "null") + " " +
          std::to_string(host_get_last_error());
    rc = nt_user_get_credentials("devs", &r);  // a group, not a user
    out += " " + std::to_string(rc) + " " + std::to_string(nt_user_free_credentials(nullptr));
  });
  EXPECT_EQ(out, "-1 null 1209 -1 0");
}

// A controller that cannot be reached is asked over IPC$, kept to the end; a user it does not
// know then is asked once of the primary controller, never again.
TEST_F(NtAccountTest, CredentialsRetryOverIpcAndAskThePrimaryControllerOnce) {
  auto creds = [&] {
    return run([](std::string &out) {
      nt_user_credentials_t *r = nullptr;
      out = std::to_string(nt_user_get_credentials("alice", &r));
      nt_user_free_credentials(r);
    });
  };
  alice_token();
  domain("fail = user DC1 1722 noipc\n");
  EXPECT_EQ(creds(), "0");
  EXPECT_EQ(qltest::read_file(host().path() + "/domain.ipc"),
            "connect \\\\DC1\\IPC$\ncancel \\\\DC1\\IPC$\n");
  domain("fail = user DC1 1722 noipc\nfail = user DC1 2221\n");
  host().write_file("domain.ipc", "");
  EXPECT_EQ(creds(), "-1");
  EXPECT_EQ(qltest::read_file(host().path() + "/domain.ipc"),
            "connect \\\\DC1\\IPC$\ncancel \\\\DC1\\IPC$\n"
            "connect \\\\DC1\\IPC$\ncancel \\\\DC1\\IPC$\n");
}

// Mapping follows the keyword in a domain group's comment to a group of this host; a keyword
// without its ")" maps nothing, and neither does anything while mapping is off.
TEST_F(NtAccountTest, DomainGroupsMapThroughTheirComment) {
  domain();
  std::string builders = local_sid("HOST1\\builders");
  ASSERT_NE(builders, "none");
  struct Case {
    int enabled;  // -1: not set
    const char *keyword, *group, *expected;
  } cases[] = {
      {1, nullptr, "S-1-5-21-10-20-30-1200", builders.c_str()},
      {1, nullptr, "S-1-5-21-10-20-30-1201", "S-1-5-21-10-20-30-1201"},  // no ")"
      {0, nullptr, "S-1-5-21-10-20-30-1200", "S-1-5-21-10-20-30-1200"},
      {-1, nullptr, "S-1-5-21-10-20-30-1200", "S-1-5-21-10-20-30-1200"},
      {1, "builds: quillongroup", "S-1-5-21-10-20-30-1200", builders.c_str()},
      {1, "Other", "S-1-5-21-10-20-30-1200", "S-1-5-21-10-20-30-1200"},
      {1, nullptr, "S-1-5-32-544", "S-1-5-32-544"},  // not a domain's group
  };
  for (const Case &c : cases) {
    ntregy_del_param(NTREGY_PARAM_USER_DOMAIN_MAPPING_ENABLED, nullptr);
    ntregy_del_param(NTREGY_PARAM_USER_DOMAIN_MAPPING_KEYWORD, nullptr);
    if (c.enabled >= 0) set_dword(NTREGY_PARAM_USER_DOMAIN_MAPPING_ENABLED, uint32_t(c.enabled));
    if (c.keyword) {
      ASSERT_WIN32(ntregy_set_param(NTREGY_PARAM_USER_DOMAIN_MAPPING_KEYWORD, c.keyword, nullptr),
                   0);
    }
    EXPECT_EQ(run([&](std::string &out) {
                nt_sid_t sid = sid_of(c.group);
                out = str(nt_map_domain_group(&sid));
              }),
              c.expected)
        << c.group << " " << c.enabled << " " << (c.keyword ? c.keyword : "");
  }
  // The machine's switch stands when the user has none.
  ntregy_del_param(NTREGY_PARAM_USER_DOMAIN_MAPPING_ENABLED, nullptr);
  set_dword(NTREGY_PARAM_DOMAIN_MAPPING_ENABLED, 1);
  EXPECT_EQ(run([](std::string &out) {
              nt_sid_t sid = sid_of("S-1-5-21-10-20-30-1200");
              out = str(nt_map_domain_group(&sid));
            }),
            builders);
}

TEST_F(NtAccountTest, GroupEntriesByNameAndBySid) {
  // A second record of alice under another id stands for an account made again.
  domain("user = alice | 1999 | Old Alice | | 513 |\nguid = 6b29fc40-ca47-1067-b31d-00dd010662da\n");
  struct Case {
    const char *sid, *expected;
  } cases[] = {
      {"S-1-5-21-10-20-30-1200", "CORP\\devs"},
      {"S-1-5-32-545", "BUILTIN\\Users"},
      {"S-1-5-18", "@system"},
      {"S-1-5-21-10-20-30-1104", "null"},    // a user that is what its name says
      {"S-1-5-21-10-20-30-1999", "nobody"},  // a user whose name is someone else's now
      {"S-1-5-21-10-20-30-4444", "null"},
  };
  std::string system = run([](std::string &out) {
    nt_sid_t sid = sid_of("S-1-5-18");
    char name[64], domain[64];
    uint32_t ns = 64, ds = 64, use = 0;
    host_lookup_account_sid(nullptr, &sid, name, &ns, domain, &ds, &use);
    out = std::string(domain) + "\\" + name;
  });
  for (const Case &c : cases) {
    std::string expected = std::string(c.expected) == "@system" ? system : c.expected;
    EXPECT_EQ(run([&](std::string &out) {
                nt_sid_t sid = sid_of(c.sid);
                nt_group_entry_t *e = nt_getgrsid_sid(&sid);
                out = e ? std::string(e->name) : "null";
                if (e && str(&e->sid) != c.sid) out += " wrong SID";
              }),
              expected)
        << c.sid;
  }
  EXPECT_EQ(run([](std::string &out) {
              for (const char *name : {"devs", "CORP\\qa", "alice", "Everyone",
                                       "NT AUTHORITY\\Everyone", "nt authority\\nosuch"}) {
                nt_group_entry_t *e = nt_getgrnam_sid(name);
                out += std::string(e ? e->name : "null") + (e ? "=" + str(&e->sid) : "") + ";";
              }
              out += std::to_string(nt_is_well_known_group_cred("Everyone")) +
                     std::to_string(nt_is_well_known_group_cred("devs"));
            }),
            "CORP\\devs=S-1-5-21-10-20-30-1200;CORP\\qa=S-1-5-21-10-20-30-1201;null;"
            "Everyone=S-1-1-0;NT AUTHORITY\\Everyone=S-1-1-0;null;10");
}

// A Linux user and group often share a name: where a group is asked for by name, the group
// of that name is found, not the user; a name that is only a user's stays no group.
TEST_F(NtAccountTest, GroupsNamedLikeUsersAreFoundAsGroups) {
  host().write_file("etc/group", "builders:x:5000:\nlocals:x:5001:\nbob:x:5002:\n");
  domain("group = ops | 1400 | QuillonGroup(HOST1\\bob)\n");
  std::string group, user;
  {
    nt_sid_t g{}, u{};
    ASSERT_TRUE(host_gid_sid(5002, &g));
    ASSERT_TRUE(host_uid_sid(5002, &u));
    group = str(&g);
    user = str(&u);
    ASSERT_NE(group, user);
  }
  std::string locals = local_sid("HOST1\\locals");
  struct Case {
    const char *name;
    std::string expected;
  } cases[] = {
      {"HOST1\\bob", "HOST1\\bob=" + group},
      {"bob", "HOST1\\bob=" + group},
      {"host1\\bob", "host1\\bob=" + group},
      {"HOST1\\locals", "HOST1\\locals=" + locals},
      {"alice", "null"},  // only a user
      {"nosuch", "null"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run([&](std::string &out) {
                nt_group_entry_t *e = nt_getgrnam_sid(c.name);
                out = e ? std::string(e->name) + "=" + str(&e->sid) : "null";
              }),
              c.expected)
        << c.name;
  }
  // The user keeps its name; the group's SID goes to its name and back to itself.
  EXPECT_EQ(run([&](std::string &out) {
              nt_user_entry_t *p = nt_getpwnam_sid("HOST1\\bob");
              out = p ? str(&p->sid) : "null";
              nt_sid_t sid = sid_of(group.c_str());
              nt_group_entry_t *e = nt_getgrsid_sid(&sid);
              if (!e) return;
              std::string name = e->name;
              e = nt_getgrnam_sid(name.c_str());
              out += " " + name + " " + (e ? str(&e->sid) : "null");
            }),
            user + " HOST1\\bob " + group);
  // A domain group mapped to the local group by name, and the environment's groups.
  set_dword(NTREGY_PARAM_USER_DOMAIN_MAPPING_ENABLED, 1);
  alice_token();
  set_env("QUILLON_GROUPS", "HOST1\\bob");
  set_env("QUILLON_PRIMARY_GROUP", "HOST1\\bob");
  EXPECT_EQ(run([](std::string &out) {
              nt_sid_t sid = sid_of("S-1-5-21-10-20-30-1400");
              out = str(nt_map_domain_group(&sid));
              const nt_prioritized_groups_t *p = nt_get_prioritized_groups_list();
              for (int i = 0; i < p->count; i++) out += " " + str(p->sids[i]);
              out += " " + str(nt_get_primary_group_from_env());
            }),
            group + " " + group + " " + group);
}

// The environment's groups: names, SID texts of groups, and names that resolve to nothing.
TEST_F(NtAccountTest, EnvironmentGroupsResolveNamesAndSidTexts) {
  domain();
  alice_token();
  struct Case {
    const char *groups, *expected;
  } cases[] = {
      {"devs;S-1-5-32-545;nosuchgroup", "2 S-1-5-21-10-20-30-1200 S-1-5-32-545"},
      {"", "0"},
      {";;alice;S-1-5-21-10-20-30-1104;S-1-9", "0"},  // a user, a user's SID, a bad text
      {"g1;g1", "2 S-1-5-21-10-20-30-1301 S-1-5-21-10-20-30-1301"},
  };
  for (const Case &c : cases) {
    set_env("QUILLON_GROUPS", c.groups);
    EXPECT_EQ(run([](std::string &out) {
                const nt_prioritized_groups_t *p = nt_get_prioritized_groups_list();
                out = std::to_string(p->count);
                for (int i = 0; i < p->count; i++) out += " " + str(p->sids[i]);
              }),
              c.expected)
        << c.groups;
  }
  std::string many;
  for (int i = 0; i < 40; i++) many += "devs;";
  set_env("QUILLON_GROUPS", many.c_str());
  EXPECT_EQ(run([](std::string &out) { out = std::to_string(nt_get_prioritized_groups_list()->count); }),
            "32");
  for (const char *v : {"g2", "S-1-5-32-545", "alice", ""}) {
    set_env("QUILLON_PRIMARY_GROUP", v);
    EXPECT_EQ(run([](std::string &out) { out = str(nt_get_primary_group_from_env()); }),
              std::string(v) == "g2"             ? "S-1-5-21-10-20-30-1302"
              : std::string(v) == "S-1-5-32-545" ? "S-1-5-32-545"
                                                 : "null")
        << v;
  }
}

// The ordered group list: the token's groups without its logon SID, the priority list's moved
// to the front in its order, the primary group last.
TEST_F(NtAccountTest, GroupListFollowsThePriorityListAndEndsInThePrimaryGroup) {
  domain();
  alice_token(
      "group S-1-5-21-10-20-30-1301 7\n"
      "group S-1-5-21-10-20-30-1302 7\n"
      "group S-1-5-5-0-77 0xC0000007\n"
      "group S-1-5-21-10-20-30-1303 7\n"
      "group S-1-5-21-10-20-30-1302 7\n"
      "primary S-1-5-21-10-20-30-513\n");
  struct Case {
    const char *groups, *primary, *expected;
  } cases[] = {
      {"g3;g1", nullptr, "4: 1303 1301 1302 513"},
      {nullptr, nullptr, "4: 1301 1302 1303 513"},
      {"g3;g1", "g2", "3: 1303 1301 1302"},
      {"g2", "g1", "3: 1302 1303 1301"},
      {"g3;g1", "devs", "4: 1303 1301 1302 513"},  // not a token group: the token's primary
  };
  for (const Case &c : cases) {
    set_env("QUILLON_GROUPS", c.groups);
    set_env("QUILLON_PRIMARY_GROUP", c.primary);
    std::string out = run([](std::string &out) {
      int n = nt_getgroups_sid(0, nullptr);
      out = std::to_string(n) + ":";
      std::vector<nt_sid_t *> sids(size_t(n > 0 ? n : 0));
      int got = nt_getgroups_sid(n, sids.data());
      for (int i = 0; i < got; i++)
        out += " " + std::to_string(sids[size_t(i)]->sub_authority[4]);
      nt_sid_t *two[2] = {};
      if (nt_getgroups_sid(2, two) != 2 || two[0] != sids[0]) out += " (short copy differs)";
    });
    EXPECT_EQ(out, c.expected) << (c.groups ? c.groups : "-") << " " << (c.primary ? c.primary : "-");
  }
  // The list follows the token: dropping the token caches builds it again.
  set_env("QUILLON_GROUPS", nullptr);
  set_env("QUILLON_PRIMARY_GROUP", nullptr);
  std::string root = host().path();
  EXPECT_EQ(run([&](std::string &out) {
              out = std::to_string(nt_getgroups_sid(0, nullptr));
              qltest::write_file(root + "/security/token",
                                 std::string("user ") + kAlice +
                                     "\ngroup S-1-5-21-10-20-30-1301 7\nprimary S-1-5-32-545\n");
              out += " " + std::to_string(nt_getgroups_sid(0, nullptr));
              nt_flush_token_caches();
              nt_sid_t *p = nullptr;
              out += " " + std::to_string(nt_getgroups_sid(0, nullptr));
              int got = nt_getgroup_sid(&p);
              out += " " + std::to_string(got) + " " + str(p);
            }),
            "4 4 2 1 S-1-5-32-545");
}

// A process that looked accounts up and then ends normally holds nothing the leak check at
// exit calls lost: the cached group list stays reachable while the process's destructors run.
TEST_F(NtAccountTest, CachedGroupListIsNoLeakAtExit) {
  domain();
  alice_token("group S-1-5-21-10-20-30-1301 7\ngroup S-1-5-21-10-20-30-1302 7\n"
              "primary S-1-5-21-10-20-30-513\n");
  set_env("QUILLON_GROUPS", "g2");
  qltest::ChildResult r = qltest::run_child([]() -> int {
    // Only the count comes back, so that no copy of the list's pointers stays on this stack.
    CHILD_CHECK_EQ(nt_getgroups_sid(0, nullptr), 3);
    CHILD_CHECK(nt_getlogin());
    fflush(nullptr);
    std::exit(0);  // the normal end, destructors and the sanitizer's exit check included
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
}

// The primary group set from the environment stands in the process's token for every opener,
// as long as that process lives.
TEST_F(NtAccountTest, PrimaryGroupFromTheEnvironmentIsSetInTheProcessToken) {
  domain();
  set_env("QUILLON_PRIMARY_GROUP", "S-1-5-32-545");
  auto primary_of = [](pid_t pid) {
    host_token_t token = nullptr;
    if (!host_open_process_token(pid, NT_TOKEN_QUERY, &token)) return std::string("none");
    unsigned char buf[128];
    uint32_t need = 0;
    std::string out = "none";
    if (host_get_token_information(token, NT_TOKEN_PRIMARY_GROUP_CLASS, buf, sizeof buf, &need))
      out = str(reinterpret_cast<nt_token_primary_group_t *>(buf)->primary_group);
    host_close_token(token);
    return out;
  };
  std::string out = run([&](std::string &out) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid_t other = fork();
    if (other == 0) {
      char c = 0;
      close(ready[0]);
      close(hold[1]);
      if (write(ready[1], &c, 1) != 1) _exit(1);
      if (read(hold[0], &c, 1) < 0) _exit(1);
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char c = 0;
    if (read(ready[0], &c, 1) != 1) return;
    std::string before = primary_of(other);
    out += std::to_string(nt_set_primary_group_from_env(other)) + " ";
    out += std::string(before != "S-1-5-32-545" ? "changed " : "same ") + primary_of(other);
    // Setting it again finds nothing to do.
    out += " " + std::to_string(nt_set_primary_group_from_env(other));
    // A group the token does not hold is refused; so is a process that does not exist.
    setenv("QUILLON_PRIMARY_GROUP", "devs", 1);
    out += " " + std::to_string(nt_set_primary_group_from_env(other));
    close(hold[1]);
    int status = 0;
    waitpid(other, &status, 0);
    out += " " + std::to_string(nt_set_primary_group_from_env(other));
    nt_sid_t set{};
    out += std::string(" ") + (host_process_primary_group(other, &set) ? "kept" : "gone");
  });
  EXPECT_EQ(out, "0 changed S-1-5-32-545 0 1308 87 gone");
  // Without the variable there is nothing to do.
  set_env("QUILLON_PRIMARY_GROUP", nullptr);
  EXPECT_EQ(run([](std::string &out) { out = std::to_string(nt_set_primary_group_from_env(0)); }),
            "0");
}

// Numeric ids go through the host-wide "Sid->Uid"; the report shows the four tables.
TEST_F(NtAccountTest, NumericIdsAreSharedAndTheTablesReported) {
  domain();
  alice_token();
  with_area();
  set_dword(NTREGY_PARAM_USER_DOMAIN_MAPPING_ENABLED, 1);
  set_env("QUILLON_PRIMARY_GROUP", "g1");
  std::string builders = local_sid("HOST1\\builders");
  std::string first = run([](std::string &out) {
    nt_init();
    nt_sid_t sid = sid_of(kAlice);
    nt_sid_t bad{};
    out = std::to_string(nt_sid_to_uid(&sid)) + " " + std::to_string(nt_sid_to_uid(&bad)) + " " +
          std::to_string(nt_sid_to_uid(nullptr));
    nt_sid_t devs = sid_of("S-1-5-21-10-20-30-1200");
    nt_map_domain_group(&devs);
    nt_get_primary_group_from_env();
  });
  EXPECT_EQ(first, "1049680 -1 -1");
  std::string dump = run([](std::string &out) {
    nt_init();
    std::fflush(stdout);
    nt_dump_cache();
    std::fflush(stdout);
    (void)out;
  });
  EXPECT_EQ(dump, "Account name->Sid\n"
                  "    g1 -> S-1-5-21-10-20-30-1301\n"
                  "\n"
                  "Account name->Sid\n"
                  "    Empty\n"
                  "\n"
                  "Sid->Uid\n"
                  "    S-1-5-21-10-20-30-1104 -> 1049680 (0x100450)\n"
                  "\n"
                  "Domain group SID map\n"
                  "    S-1-5-21-10-20-30-1200 -> " +
                      builders + "\n");
  // Another process finds the id in the table even when the domain no longer gives it.
  host().write_file("domain.conf", "");
  EXPECT_EQ(run([](std::string &out) {
              nt_init();
              nt_sid_t sid = sid_of(kAlice);
              out = std::to_string(nt_sid_to_uid(&sid));
            }),
            "1049680");
}

TEST_F(NtAccountTest, LoginNameAndSidTextsOfUsers) {
  domain();
  alice_token();
  EXPECT_EQ(run([](std::string &out) {
              const char *login = nt_getlogin();
              char buf[184] = "";
              out = std::string(login ? login : "null") + " ";
              out += std::to_string(nt_get_user_sid_str("alice", buf, sizeof buf)) + " " + buf;
              out += " " + std::to_string(nt_get_domain_sid_str_user("alice", buf, sizeof buf)) +
                     " " + buf;
              out += " " + std::to_string(nt_get_user_sid_str("devs", buf, sizeof buf));
            }),
            "CORP\\alice 0 S-1-5-21-10-20-30-1104 0 S-1-5-21-10-20-30 -1");
}

}  // namespace
