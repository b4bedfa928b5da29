// Mapping credentials to and from hostA (a host that is not Windows, with the stand-in mapping
// server), and the authentication made for calls to it.  The tables live in the host root's
// private area, which every child of a case shares.
#include "credmap/credmap_map.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credmap/credmap_auth.h"
#include "host/host_sec.h"
#include "credmap_fixture.h"
#include "ks/credutl.h"
#include "ks/ntcreds.h"
#include "ks/stg.h"
#include "nt/ntphash.h"
#include "nt/ntsec.h"

namespace {

using credmaptest::sid_of;
using credmaptest::sid_text;
using ::testing::HasSubstr;

class CredMapMap : public credmaptest::HostA {};

// The caller's own names on hostA: user 5000, primary group 6000, further groups 6001...
void add_own(testbed::Credmap &s, const credutl_sid_credentials_t &own) {
  credutl_string_credentials_t names{};
  ASSERT_EQ(credutl_sid_credentials_to_string_credentials(&own, &names), 0);
  testbed::Credmap::User u;
  u.name = names.user;
  u.uid = 5000;
  u.sid = sid_of("UNIX:UID-5000");
  u.group = names.group;
  u.gid = 6000;
  u.gsid = sid_of("UNIX:GID-6000");
  s.add_user(u);
  s.add_group({names.group, 6000, sid_of("UNIX:GID-6000")});
  for (int i = 0; i < names.ngroups; ++i) {
    std::string id = std::to_string(6001 + i);
    if (std::string(names.groups[i]) != names.group)
      s.add_group({names.groups[i], 6001 + i, sid_of(("UNIX:GID-" + id).c_str())});
  }
  credutl_free_string_credentials(&names);
}

std::string dump() {
  std::fflush(stdout);
  char path[] = "/tmp/credmap_dump.XXXXXX";
  int fd = mkstemp(path);
  int saved = dup(1);
  dup2(fd, 1);
  credmap_dump_cache();
  dup2(saved, 1);
  close(saved);
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fd);
  unlink(path);
  return text;
}

TEST_F(CredMapMap, EmptyTablesDump) {
  auto r = plain_child([] {
    credmap_dump_cache();
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n----------------------- Credmap Table Dump ------------------------------------\n"
            "Same domain\n    Empty\n\nCredmap SID loc->rmt\n    Empty\n\n"
            "Credmap SID rmt->loc\n    Empty\n\nCredmap l SID->Posix\n    Empty\n\n"
            "Credmap r Posix->SID\n    Empty\n\nCredmap SID rmt->name\n    Empty\n\n"
            "Credmap name->SID\n    Empty\n\n");
}

TEST_F(CredMapMap, OwnHostIsTheSameDomain) {
  auto r = plain_child([] {
    credutl_sid_credentials_t own{}, out{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    CHILD_CHECK_EQ(credmap_local_to_remote_sid(&own, host, &out), 0);
    CHILD_CHECK_EQ(std::memcmp(&own, &out, sizeof own), 0);
    std::string text = dump();
    std::fputs(text.c_str(), stdout);
    CHILD_CHECK_NE(text.find(" is NT and is in my domain (0x"), std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(CredMapMap, MappedOnceThenFromTheTables) {
  auto r = child(nullptr, [](testbed::Credmap &s) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    add_own(s, own);
    credutl_sid_credentials_t out{};
    EXPECT_EQ(credmap_local_to_remote_sid(&own, "hostA", &out), 0);
    EXPECT_EQ(sid_text(out.usid), "UNIX:UID-5000");
    EXPECT_EQ(sid_text(out.gsid), "UNIX:GID-6000");
    const size_t calls = s.requests_of(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID).size();
    EXPECT_GE(calls, 1u);
    // Again, and a set whose user is don't-care: every pair comes from the table.
    credutl_sid_credentials_t again{}, dontcare = own, dc_out{};
    dontcare.usid = CREDUTL_SID_DONTCARE;
    EXPECT_EQ(credmap_local_to_remote_sid(&own, "hostA", &again), 0);
    EXPECT_EQ(credmap_local_to_remote_sid(&dontcare, "hostA", &dc_out), 0);
    EXPECT_EQ(std::memcmp(&again, &out, sizeof out), 0);
    EXPECT_EQ(dc_out.usid.type, CREDUTL_SID_TYPE_DONTCARE);
    EXPECT_EQ(sid_text(dc_out.gsid), "UNIX:GID-6000");
    EXPECT_EQ(s.requests_of(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID).size(), calls);
    return ::testing::Test::HasFailure() ? 2 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Another process of the user finds the entries without any server.
  auto again = plain_child([] {
    credutl_sid_credentials_t own{}, out{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    CHILD_CHECK_EQ(credmap_local_to_remote_sid(&own, "hostA", &out), 0);
    CHILD_CHECK_EQ(sid_text(out.usid), "UNIX:UID-5000");
    return 0;
  });
  EXPECT_EQ(again.status, 0) << again.err;
}

// The caller's own credentials are warmed into the table before a mapping; a thread that
// warmed them does not look at every group again, yet warms them once more when the tables
// were emptied (by any process) or its credentials changed (here the group limit).  Warmed,
// its own credentials then map without the server.
TEST_F(CredMapMap, OwnCredentialsWarmedAgainAfterEmptiedTablesOrOtherGroups) {
  auto r = child(nullptr, [](testbed::Credmap &s) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    CHILD_CHECK(own.ngroups > 0);
    add_own(s, own);
    credutl_sid_credentials_t foreign{}, out{};
    foreign.usid = sid_of("NT:S-1-5-21-7-7-7-1000");
    foreign.gsid = CREDUTL_SID_DONTCARE;
    auto asked = [&s] { return s.requests_of(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID).size(); };
    // What mapping the caller's own credentials asks of the server now.
    auto own_asks = [&] {
      const size_t before = asked();
      credutl_sid_credentials_t mapped{};
      if (credmap_local_to_remote_sid(&own, "hostA", &mapped) != 0) return size_t(99);
      return asked() - before;
    };
    struct Step {
      const char *what;
      const char *group_limit;  // NULL: none
      bool flush;
    };
    const Step steps[] = {
        {"first mapping", nullptr, false},
        {"emptying of the tables", nullptr, true},
        {"group limit of 0", "0", true},
        {"lifting of the group limit", nullptr, false},
    };
    for (const Step &step : steps) {
      if (step.group_limit) setenv("QUILLON_GRP_LIMIT", step.group_limit, 1);
      else unsetenv("QUILLON_GRP_LIMIT");
      if (step.flush) CHILD_CHECK(phash_flush_private_tables() != 0);
      CHILD_CHECK_EQ(credmap_local_to_remote_sid(&foreign, "hostA", &out), 0);
      if (!step.group_limit && own_asks() != 0) {
        std::fprintf(stderr, "own credentials not warmed after the %s\n", step.what);
        return 2;
      }
      // Warm: nothing is asked again.
      const size_t before = asked();
      CHILD_CHECK_EQ(credmap_local_to_remote_sid(&foreign, "hostA", &out), 0);
      if (asked() != before) {
        std::fprintf(stderr, "asked again after the %s\n", step.what);
        return 3;
      }
    }
    unsetenv("QUILLON_GRP_LIMIT");
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Another process of the same user with another group set empties the tables and refills them
// with its own credentials: the user's own mapping is back, one of this process's groups is
// not.  This process's remembered warming must not stand for a table that changed under it.
TEST_F(CredMapMap, OwnCredentialsWarmedAgainAfterAnotherGroupSetRefilledTheTables) {
  const std::string token = host().path() + "/security/token";
  auto r = child(nullptr, [this, &token](testbed::Credmap &s) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    add_own(s, own);
    credutl_sid_credentials_t foreign{}, out{};
    foreign.usid = sid_of("NT:S-1-5-21-7-7-7-1000");
    foreign.gsid = CREDUTL_SID_DONTCARE;
    CHILD_CHECK_EQ(credmap_local_to_remote_sid(&foreign, "hostA", &out), 0);
    CHILD_CHECK_EQ(credmap_local_to_remote_sid(&foreign, "hostA", &out), 0);
    // The other process: the same user with one group fewer, from a token record of its own
    // (this process has none, and keeps the token it read).
    auto nt = [](const credutl_sid_t &sid) { return sid_text(sid).substr(3); };  // no "NT:"
    std::string record = "user " + nt(own.usid) + "\nprimary " + nt(own.gsid) + "\n";
    for (int i = 0; i + 1 < own.ngroups; ++i) record += "group " + nt(own.groups[i]) + " 7\n";
    CHILD_CHECK(access(token.c_str(), F_OK) != 0);
    const pid_t other = fork();
    if (other == 0) {
      mkdir((host().path() + "/security").c_str(), 0755);
      std::ofstream(token) << record;
      nt_flush_token_caches();
      credutl_sid_credentials_t theirs{}, o{};
      const int rc = credutl_get_sid_credentials(&theirs) != 0 ? 10
                     : theirs.ngroups != own.ngroups - 1      ? 11
                     : phash_flush_private_tables() == 0       ? 12
                     : credmap_local_to_remote_sid(&foreign, "hostA", &o) != 0 ? 13
                                                                               : 0;
      unlink(token.c_str());
      _exit(rc);
    }
    int status = -1;
    CHILD_CHECK(other > 0 && waitpid(other, &status, 0) == other);
    CHILD_CHECK(WIFEXITED(status));
    CHILD_CHECK_EQ(WEXITSTATUS(status), 0);
    CHILD_CHECK_EQ(credmap_local_to_remote_sid(&foreign, "hostA", &out), 0);
    // The own credentials are all in the tables again: mapping them asks nothing.
    const size_t before = s.requests_of(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID).size();
    credutl_sid_credentials_t mapped{};
    CHILD_CHECK_EQ(credmap_local_to_remote_sid(&own, "hostA", &mapped), 0);
    const size_t asked = s.requests_of(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID).size() - before;
    if (asked != 0) {
      std::fprintf(stderr, "own credentials asked %zu times after the refill\n", asked);
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A mapping remembered by the thread stands only while the shared tables are as they were: once
// another process has emptied them, the next mapping of the same credentials asks the host
// again, in either direction, and gives the same answer.
TEST_F(CredMapMap, RememberedMappingIsAskedAgainOnceAnotherProcessEmptiedTheTables) {
  struct Case {
    const char *name;
    bool to_remote;
    uint32_t proc;  // the request the mapping makes
  };
  const Case cases[] = {
      {"to the host", true, CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID},
      {"from the host", false, CREDMAP_PROC_LOOKUP_SID_CREDENTIALS},
  };
  for (const Case &c : cases) {
    auto r = child(nullptr, [&c](testbed::Credmap &s) {
      credutl_sid_credentials_t own{};
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
      add_own(s, own);
      credutl_sid_credentials_t in{};
      if (c.to_remote) {
        in = own;
      } else {
        in.usid = sid_of("UNIX:UID-5000");
        in.gsid = sid_of("UNIX:GID-6000");
      }
      auto map = [&](credutl_sid_credentials_t *out) {
        return c.to_remote ? credmap_local_to_remote_sid(&in, "hostA", out)
                           : credmap_remote_to_local_sid(&in, "hostA", out);
      };
      credutl_sid_credentials_t first{}, again{};
      CHILD_CHECK_EQ(map(&first), 0);
      CHILD_CHECK_EQ(map(&again), 0);
      const size_t before = s.requests_of(c.proc).size();
      CHILD_CHECK_EQ(map(&again), 0);
      CHILD_CHECK_EQ(s.requests_of(c.proc).size(), before);
      const pid_t other = fork();
      if (other == 0) _exit(phash_flush_private_tables() != 0 ? 0 : 1);
      int status = -1;
      CHILD_CHECK(other > 0 && waitpid(other, &status, 0) == other);
      CHILD_CHECK(WIFEXITED(status));
      CHILD_CHECK_EQ(WEXITSTATUS(status), 0);
      CHILD_CHECK_EQ(map(&again), 0);
      const size_t asked = s.requests_of(c.proc).size() - before;
      if (asked == 0) {
        std::fprintf(stderr, "%s: not asked after the tables were emptied\n", c.name);
        return 2;
      }
      CHILD_CHECK(credutl_sid_eq(&again.usid, &first.usid));
      CHILD_CHECK(credutl_sid_eq(&again.gsid, &first.gsid));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
  }
}

// The host's groups cross by their names, and a Linux group often shares its name with a user
// (a user's private group): the group of that name is taken, not the user.  "ops" is both a
// user and a group here and on the host, "loners" only a group.
TEST_F(CredMapMap, RemoteGroupsTakeTheLocalGroupOfTheirName) {
  host().write_file("etc/passwd", "ops:x:71003:72002::/:/bin/sh\n");
  host().write_file("etc/group", "ops:x:72002:\nloners:x:72003:\n");
  nt_sid_t user{}, group{}, loners{};
  ASSERT_TRUE(host_uid_sid(71003, &user));
  ASSERT_TRUE(host_gid_sid(72002, &group));
  ASSERT_TRUE(host_gid_sid(72003, &loners));
  credutl_sid_t want_user{}, want_group{}, want_loners{};
  credutl_nt_sid_to_sid(&user, &want_user);
  credutl_nt_sid_to_sid(&group, &want_group);
  credutl_nt_sid_to_sid(&loners, &want_loners);
  auto r = child(
      [](testbed::Credmap &s) {
        s.add_group({"ops", 300, sid_of("UNIX:GID-300")});
        s.add_group({"loners", 301, sid_of("UNIX:GID-301")});
        s.add_user({"ops", 300, sid_of("UNIX:UID-300"), "ops", 300, sid_of("UNIX:GID-300"), "",
                    "", {"loners"}});
      },
      [&](testbed::Credmap &) {
        credutl_sid_credentials_t rmt{}, loc{};
        rmt.usid = sid_of("UNIX:UID-300");
        rmt.gsid = sid_of("UNIX:GID-300");
        rmt.ngroups = 2;
        rmt.groups[0] = sid_of("UNIX:GID-300");
        rmt.groups[1] = sid_of("UNIX:GID-301");
        CHILD_CHECK_EQ(credmap_remote_to_local_sid(&rmt, "hostA", &loc), 0);
        CHILD_CHECK_EQ(sid_text(loc.usid), sid_text(want_user));
        CHILD_CHECK_EQ(sid_text(loc.gsid), sid_text(want_group));
        CHILD_CHECK_EQ(loc.ngroups, 2);
        CHILD_CHECK_EQ(sid_text(loc.groups[0]), sid_text(want_group));
        CHILD_CHECK_EQ(sid_text(loc.groups[1]), sid_text(want_loners));
        return 0;
      });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// The private area's section and backing file under the host root.
std::vector<std::string> area_files(const std::string &root) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("QLshmemV3.", 0) == 0 || name.rfind("QLshmemV3_area.S-", 0) == 0)
      out.push_back(e.path());
  }
  return out;
}

TEST_F(CredMapMap, DamagedEntryIsAskedAgainAndReplaced) {
  auto map_own = [](testbed::Credmap &s) {
    credutl_sid_credentials_t own{}, out{};
    if (credutl_get_sid_credentials(&own) != 0) return 1;
    add_own(s, own);
    if (credmap_local_to_remote_sid(&own, "hostA", &out) != 0) return 2;
    std::printf("%zu", s.requests_of(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID).size());
    return sid_text(out.usid) == "UNIX:UID-5000" ? 0 : 3;
  };
  auto first = child(nullptr, map_own);
  ASSERT_EQ(first.status, 0) << first.err;
  // The remote user SID as the table keeps it: length 7, type UNIX, id 5000, kind; its
  // length byte is made one that no SID has.
  const std::string sid("\x07\x02\x00\x00\x13\x88", 6);
  int damaged = 0;
  for (const std::string &file : area_files(host().path())) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t at = bytes.find(sid); at != std::string::npos; at = bytes.find(sid, at + 1)) {
      f.seekp(std::streamoff(at));
      f.put(char(40));
      ++damaged;
    }
  }
  ASSERT_GT(damaged, 0);
  auto second = child(nullptr, map_own);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out, "0");  // asked the server again
  // The fresh answer replaced the damaged entry: no server is needed now.
  auto third = plain_child([] {
    credutl_sid_credentials_t own{}, out{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    CHILD_CHECK_EQ(credmap_local_to_remote_sid(&own, "hostA", &out), 0);
    CHILD_CHECK_EQ(sid_text(out.usid), "UNIX:UID-5000");
    return 0;
  });
  EXPECT_EQ(third.status, 0) << third.err;
}

TEST_F(CredMapMap, NumericIdsSortedWithoutNobodyAndDontCare) {
  auto r = child(nullptr, [](testbed::Credmap &s) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    add_own(s, own);
    credutl_sid_credentials_t in = own;
    // Groups: an unknown one (-2 on the host), don't-care, and the primary group.
    credutl_sid_t unknown = sid_of("NT:S-1-5-21-9-9-9-4242");
    in.ngroups = 3;
    in.groups[0] = unknown;
    in.groups[1] = CREDUTL_SID_DONTCARE;
    in.groups[2] = own.gsid;
    credutl_credentials_t ids{};
    EXPECT_EQ(credmap_local_sid_to_remote_posix(&in, "hostA", &ids), 0);
    EXPECT_EQ(ids.uid, 5000);
    EXPECT_EQ(ids.gid, 6000);
    EXPECT_EQ(ids.ngroups, 1);
    EXPECT_EQ(ids.groups[0], 6000);
    return ::testing::Test::HasFailure() ? 2 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(CredMapMap, LongHostNameIsNeitherKeptNorKnown) {
  auto r = plain_child([] {
    credutl_sid_credentials_t own{}, out{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    const std::string host(66, 'h');
    int status = credmap_local_to_remote_sid(&own, host.c_str(), &out);
    CHILD_CHECK_NE(status, 0);
    CHILD_CHECK_EQ(out.usid.type, CREDUTL_SID_TYPE_NOBODY);
    std::string text = dump();
    CHILD_CHECK_EQ(text.find(host), std::string::npos);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CredMapMap, CheckedFormRefusesAnUnknownUser) {
  auto r = child(nullptr, [](testbed::Credmap &) {
    credutl_sid_credentials_t own{}, out{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    CHILD_CHECK_EQ(credmap_local_to_remote_with_check(&own, "hostA", &out),
                   CREDMAP_STATUS_NO_SERVER);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("The given credentials are not recognized by the remote host.\n"));
  EXPECT_THAT(r.err, HasSubstr("More information might be available in brokd or credmap logs on "
                               "host: \"hostA\".\n"));
}

// The AUTH_UNIX body: uid, gid and groups.
bool unix_ids(const AUTH *auth, int32_t *uid, int32_t *gid, std::vector<int32_t> *groups) {
  if (!auth || auth->ah_cred.oa_flavor != AUTH_UNIX) return false;
  const auto *p = reinterpret_cast<const uint8_t *>(auth->ah_cred.oa_base);
  auto word = [p](size_t at) {
    uint32_t w;
    std::memcpy(&w, p + at, 4);
    return int32_t(ntohl(w));
  };
  size_t at = 8 + ((uint32_t(word(4)) + 3) & ~3u);
  *uid = word(at);
  *gid = word(at + 4);
  int32_t n = word(at + 8);
  for (int32_t i = 0; i < n; ++i) groups->push_back(word(at + 12 + 4 * size_t(i)));
  return true;
}

TEST_F(CredMapMap, AuthUnixCarriesAtMost16GroupsAndNeverNobody) {
  auto r = child(nullptr, [](testbed::Credmap &s) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    add_own(s, own);
    // 32 groups of the host, the first of them unknown there.
    credutl_sid_credentials_t in = own;
    in.ngroups = 32;
    for (int i = 0; i < 32; ++i) {
      std::string sid = "NT:S-1-5-21-7-7-7-" + std::to_string(3000 + i);
      in.groups[i] = sid_of(sid.c_str());
      if (i > 0)
        s.add_group({"G" + std::to_string(i), 7000 + i,
                     sid_of(("UNIX:GID-" + std::to_string(7000 + i)).c_str())});
    }
    AUTH *auth = credmap_authunix_create("hostA", &in);
    int32_t uid = 0, gid = 0;
    std::vector<int32_t> groups;
    CHILD_CHECK(unix_ids(auth, &uid, &gid, &groups));
    auth_destroy(auth);
    CHILD_CHECK_EQ(uid, 5000);
    CHILD_CHECK_EQ(gid, 6000);
    CHILD_CHECK(groups.size() <= CREDMAP_AUTHUNIX_GROUPS_MAX);
    for (int32_t g : groups)
      if (g == -2) return 5;
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(CredMapMap, DeniedCallerGetsNoAuthentication) {
  auto r = child(nullptr, [](testbed::Credmap &s) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    add_own(s, own);
    credutl_string_credentials_t names{};
    credutl_sid_credentials_to_string_credentials(&own, &names);
    s.set_user_status(names.user, CREDMAP_STATUS_DENIED);
    credutl_free_string_credentials(&names);
    CHILD_CHECK_EQ(credmap_auth_create_default("hostA"), nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("Credentials DENIED on host hostA\n"));
}

TEST_F(CredMapMap, WindowsHostGetsTheNtFlavourWithEveryGroup) {
  auto r = child(
      nullptr,
      [](testbed::Credmap &s) {
        credutl_sid_credentials_t own{};
        CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
        AUTH *auth = credmap_auth_create_default("hostA");
        CHILD_CHECK(auth);
        const int flavor = auth->ah_cred.oa_flavor;
        auth_destroy(auth);
        CHILD_CHECK_EQ(flavor, 127);
        // No mapping server was asked.
        CHILD_CHECK_EQ(s.request_count(), 0);
        return 0;
      },
      "Windows NT");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

namespace {

// The host names the remote user after an account of the preferred credentials, without domain:
// the hint gives that account's SID, whatever the local account lookup would say.
TEST_F(CredMapMap, PreferredCredentialsResolveRemoteNames) {
  auto r = child(nullptr, [](testbed::Credmap &s) {
    credutl_sid_credentials_t own{};
    CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
    credutl_passwd_sid_t *pw = credutl_getpwsid(&own.usid);
    CHILD_CHECK(pw);
    CHILD_CHECK(pw->user.name);
    std::string bare = pw->user.name;
    bare = bare.substr(bare.find_first_of("/\\") + 1);
    s.add_user({bare, 5000, sid_of("UNIX:UID-5000"), "staff", 100, sid_of("UNIX:GID-100"), "",
                "", {}});
    credutl_sid_credentials_t rmt{}, loc{};
    rmt.usid = sid_of("UNIX:UID-5000");
    rmt.gsid = CREDUTL_SID_DONTCARE;
    CHILD_CHECK_EQ(credmap_remote_to_local_sid_pref(&rmt, "hostA", &own, &loc), 0);
    CHILD_CHECK(credutl_sid_eq(&loc.usid, &own.usid));
    CHILD_CHECK_EQ(loc.gsid.type, CREDUTL_SID_TYPE_DONTCARE);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

namespace {

// A "[-]" name never takes the identity of an account of this host of the same bare name.
TEST_F(CredMapMap, DashNameNeverTakesALocalAccount) {
  auto r = child([](testbed::Credmap &s) { s.set_dash_naming(true); },
                 [](testbed::Credmap &s) {
                   credutl_sid_credentials_t own{};
                   CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
                   credutl_passwd_sid_t *pw = credutl_getpwsid(&own.usid);
                   CHILD_CHECK(pw);
                   CHILD_CHECK(pw->user.name);
                   std::string bare = pw->user.name;
                   bare = bare.substr(bare.find_first_of("/\\") + 1);
                   s.add_user({bare, 5000, sid_of("UNIX:UID-5000"), "staff", 100,
                               sid_of("UNIX:GID-100"), "", "", {}});
                   credutl_sid_credentials_t rmt{}, loc{};
                   rmt.usid = sid_of("UNIX:UID-5000");
                   rmt.gsid = CREDUTL_SID_DONTCARE;
                   CHILD_CHECK_EQ(credmap_remote_to_local_sid(&rmt, "hostA", &loc), 0);
                   CHILD_CHECK_EQ(loc.usid.type, CREDUTL_SID_TYPE_NOBODY);
                   // Not a domain user: no domain account is looked for, none is kept.
                   CHILD_CHECK_NE(dump().find("Credmap name->SID\n    Empty\n"), std::string::npos);
                   return 0;
                 });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

namespace {

// For a "[-]" host the caller stands for itself with its whole credentials less this host's own
// groups (every group of a host without a domain); otherwise with its SID credentials.  Each
// case needs tables of its own, so each is a test of its own.
class CredMapOwn : public credmaptest::HostA {
 protected:
  void expect_own_groups_sent(bool dash) {
    auto r = child(
        [&](testbed::Credmap &s) {
          // The host's user id 0 is what tells "[-]" naming.
          s.add_user({"root", 0, sid_of("UNIX:UID-0"), "staff", 100, sid_of("UNIX:GID-100"), "",
                      "", {}});
          s.set_dash_naming(dash);
        },
        [](testbed::Credmap &s) {
                     credutl_sid_credentials_t own{}, in{}, out{};
                     CHILD_CHECK_EQ(credutl_get_sid_credentials(&own), 0);
                     in.usid = sid_of("NT:S-1-5-21-7-7-7-1000");
                     in.gsid = CREDUTL_SID_DONTCARE;
                     credmap_local_to_remote_sid(&in, "hostA", &out);
                     auto reqs = s.requests_of(CREDMAP_PROC_LOOKUP_STRING_CREDENTIALS_SID);
                     CHILD_CHECK(!reqs.empty());
                     credmap_lookup_string_credentials_sid_req_t req{};
                     const xdrproc_t proc = reinterpret_cast<xdrproc_t>(
                         xdr_credmap_lookup_string_credentials_sid_req_t);
                     if (!reqs[0].decode_args(proc, &req)) return 3;
                     std::printf("%d %d", req.strings.ngroups, own.ngroups);
                     xdr_free(proc, reinterpret_cast<char *>(&req));
                     return 0;
                   });
    ASSERT_EQ(r.status, 0) << r.err;
    int sent = -1, groups = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &sent, &groups), 2) << r.out;
    ASSERT_GT(groups, 0);
    EXPECT_EQ(sent, dash ? 0 : groups) << r.err;
  }
};

TEST_F(CredMapOwn, PlainHostGetsTheSidCredentials) { expect_own_groups_sent(false); }
TEST_F(CredMapOwn, DashHostGetsTheWholeCredentialsLessThisHostsGroups) {
  expect_own_groups_sent(true);
}

}  // namespace
