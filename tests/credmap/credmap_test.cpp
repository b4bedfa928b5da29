// The interim credentials mapping client over the host layer's record of each host's server.
#include "credmap/credmap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

std::string sid_text(const credutl_sid_t &sid) {
  char buf[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&sid, buf);
}

credutl_sid_t sid_of(const char *text) {
  credutl_sid_t sid;
  EXPECT_EQ(credutl_str_to_sid(text, &sid), 0) << text;
  return sid;
}

class CredMap : public qltest::HostTest {
 protected:
  // The server of host "idhost": two users, three groups, and the given extra lines.
  void write_server(const std::string &extra) {
    host().write_file("credmap/idhost.conf",
                      "# the id helper's mapping server\n"
                      "user = CORP\\pat | 1000 | UNIX:UID-1000 | CORP\\staff | 100 | UNIX:GID-100 |"
                      " Pat Smith | C:\\users\\pat | CORP\\staff, CORP\\devs, CORP\\gone\n"
                      "user = CORP\\ntuser | 1001 | NT:S-1-5-21-1-2-3-1001 | CORP\\staff | 100 |"
                      " UNIX:GID-100 | | | \n"
                      "group = CORP\\staff | 100 | UNIX:GID-100\n"
                      "group = CORP\\devs | 101 | UNIX:GID-101\n"
                      "group = CORP\\ntgroup | 102 | NT:S-1-5-21-1-2-3-1102\n"
                      "this line does not read\n" +
                          extra);
  }

  credmap_handle_t *handle() {
    credmap_handle_t *h = nullptr;
    EXPECT_EQ(credmap_get_handle("IDHOST", &h), 0);
    return h;
  }
};

TEST_F(CredMap, HandleOfAHostWithoutAServerFails) {
  qltest::ChildResult r = qltest::run_child([] {
    credmap_handle_t *h = reinterpret_cast<credmap_handle_t *>(1);
    int status = credmap_get_handle("nohost", &h);
    return status == CREDMAP_STATUS_NO_SERVER && h == nullptr ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("nohost: RPC: "), std::string::npos) << r.err;
}

TEST_F(CredMap, AttributeBitsOfTheContactCall) {
  write_server("attributes = 3\n");
  credmap_handle_t *h = handle();
  ASSERT_NE(h, nullptr);
  uint32_t bits = 0;
  EXPECT_EQ(credmap_get_attribute(h, &bits), 0);
  EXPECT_EQ(bits, uint32_t(CREDMAP_ATTR_SID_TYPE_UNIX | CREDMAP_ATTR_SID_TYPE_NT));
  EXPECT_EQ(credmap_get_attribute(nullptr, &bits), CREDMAP_STATUS_INVALID_ARG);
  credmap_free_handle(h);
}

// In a child: reading an NT text asks the platform, which a process keeps for its life.
TEST_F(CredMap, EntriesByIdNameAndSid) {
  write_server("attributes = 3\n");
  qltest::ChildResult r = qltest::run_child([this] {
  credmap_handle_t *h = handle();
  if (!h) return 2;
  credutl_passwd_sid_t pw{};
  EXPECT_EQ(credmap_svr_getpwuid(h, 1000, &pw), 0);
  EXPECT_STREQ(pw.user.name, "CORP\\pat");
  EXPECT_EQ(pw.user.uid, 1000);
  EXPECT_EQ(sid_text(pw.user.sid), "UNIX:UID-1000");
  EXPECT_STREQ(pw.group.name, "CORP\\staff");
  EXPECT_EQ(pw.group.gid, 100);
  EXPECT_EQ(sid_text(pw.group.sid), "UNIX:GID-100");
  EXPECT_STREQ(pw.gecos, "Pat Smith");
  EXPECT_STREQ(pw.home, "C:\\users\\pat");
  EXPECT_EQ(credmap_svr_getpwnam(h, "corp\\NTUSER", &pw), 0);
  EXPECT_EQ(pw.user.uid, 1001);
  credutl_sid_t nt = sid_of("NT:S-1-5-21-1-2-3-1001");
  EXPECT_EQ(credmap_svr_getpwsid(h, &nt, &pw), 0);
  EXPECT_STREQ(pw.user.name, "CORP\\ntuser");
  EXPECT_STREQ(pw.gecos, "");

  credutl_group_sid_t gr{};
  EXPECT_EQ(credmap_svr_getgrgid(h, 101, &gr), 0);
  EXPECT_STREQ(gr.name, "CORP\\devs");
  EXPECT_EQ(credmap_svr_getgrnam(h, "CORP\\staff", &gr), 0);
  EXPECT_EQ(gr.gid, 100);
  credutl_sid_t ntg = sid_of("NT:S-1-5-21-1-2-3-1102");
  EXPECT_EQ(credmap_svr_getgrsid(h, &ntg, &gr), 0);
  EXPECT_EQ(gr.gid, 102);

  EXPECT_EQ(credmap_svr_getpwuid(h, 4242, &pw), CREDMAP_STATUS_NOT_FOUND);
  EXPECT_EQ(credmap_svr_getgrnam(h, "CORP\\nobody-here", &gr), CREDMAP_STATUS_NOT_FOUND);
  credmap_free_handle(h);
  return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(CredMap, ServerWithoutNtSidsRefusesThemBySid) {
  write_server("attributes = 1\n");
  qltest::ChildResult r = qltest::run_child([this] {
    credmap_handle_t *h = handle();
    if (!h) return 2;
    credutl_passwd_sid_t pw{};
    credutl_group_sid_t gr{};
    credutl_sid_t nt = sid_of("NT:S-1-5-21-1-2-3-1001");
    credutl_sid_t unix_gid = sid_of("UNIX:GID-101");
    int rc = 0;
    if (credmap_svr_getpwsid(h, &nt, &pw) != CREDMAP_STATUS_NOT_FOUND) rc = 3;
    if (credmap_svr_getgrsid(h, &nt, &gr) != CREDMAP_STATUS_NOT_FOUND) rc = 4;
    if (credmap_svr_getgrsid(h, &unix_gid, &gr) != 0) rc = 5;
    credmap_free_handle(h);
    return rc;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("credmap_svr_getpwsid: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("credmap_svr_getgrsid: "), std::string::npos) << r.err;
}

// A procedure the server lacks is 1007 without a message; a call that fails on the way is 1004
// after "<call> call failed" with the RPC error.
TEST_F(CredMap, MissingAndFailingProcedures) {
  struct Case {
    const char *name;
    int proc;
    const char *line;
    int status;
  };
  static const Case kCases[] = {
      {"credmap_lookup_user_sid_credentials", 12, "missing", CREDMAP_STATUS_NO_PROCEDURE},
      {"credmap_lookup_user_sid_credentials", 12, "fail", CREDMAP_STATUS_CALL_FAILED},
      {"credmap_svr_getpwnam", 13, "fail", CREDMAP_STATUS_CALL_FAILED},
      {"credmap_svr_getpwuid", 14, "missing", CREDMAP_STATUS_NO_PROCEDURE},
      {"credmap_svr_getpwuid", 14, "fail", CREDMAP_STATUS_CALL_FAILED},
      {"credmap_svr_getpwsid", 15, "fail", CREDMAP_STATUS_CALL_FAILED},
      {"credmap_svr_getgrnam", 16, "missing", CREDMAP_STATUS_NO_PROCEDURE},
      {"credmap_svr_getgrgid", 17, "fail", CREDMAP_STATUS_CALL_FAILED},
      {"credmap_svr_getgrsid", 18, "fail", CREDMAP_STATUS_CALL_FAILED},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.line);
    write_server(std::string("attributes = 3\n") + c.line + " = " + std::to_string(c.proc) + "\n");
    qltest::ChildResult r = qltest::run_child([this, &c] {
      credmap_handle_t *h = handle();
      if (!h) return 200;
      credutl_passwd_sid_t pw{};
      credutl_group_sid_t gr{};
      credmap_user_sid_credentials_t answer;
      std::memset(&answer, 0xA5, sizeof answer);
      credutl_sid_t usid = sid_of("UNIX:UID-1000"), gsid = sid_of("UNIX:GID-100");
      int status = -1;
      switch (c.proc) {
        case 12: status = credmap_lookup_user_sid_credentials(h, "CORP\\pat", &answer); break;
        case 13: status = credmap_svr_getpwnam(h, "CORP\\pat", &pw); break;
        case 14: status = credmap_svr_getpwuid(h, 1000, &pw); break;
        case 15: status = credmap_svr_getpwsid(h, &usid, &pw); break;
        case 16: status = credmap_svr_getgrnam(h, "CORP\\staff", &gr); break;
        case 17: status = credmap_svr_getgrgid(h, 100, &gr); break;
        case 18: status = credmap_svr_getgrsid(h, &gsid, &gr); break;
      }
      if (c.proc == 12 && (answer.user_name || answer.groups || answer.ngroups)) return 201;
      credmap_free_handle(h);
      std::printf("%d", status);
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(c.status)) << r.err;
    bool printed = r.err.find(std::string(c.name) + " call failed: RPC: ") != std::string::npos;
    EXPECT_EQ(printed, c.status == CREDMAP_STATUS_CALL_FAILED) << r.err;
  }
}

TEST_F(CredMap, UserSidCredentialsHoldTheGroupsTheServerKnows) {
  write_server("attributes = 1\n");
  credmap_handle_t *h = handle();
  ASSERT_NE(h, nullptr);
  credmap_user_sid_credentials_t answer{};
  ASSERT_EQ(credmap_lookup_user_sid_credentials(h, "CORP\\pat", &answer), 0);
  EXPECT_STREQ(answer.user_name, "CORP\\pat");
  EXPECT_EQ(answer.uid, 1000);
  EXPECT_EQ(sid_text(answer.usid), "UNIX:UID-1000");
  EXPECT_STREQ(answer.group_name, "CORP\\staff");
  EXPECT_EQ(answer.gid, 100);
  EXPECT_EQ(sid_text(answer.gsid), "UNIX:GID-100");
  // CORP\gone has no group record: the server leaves it out.
  ASSERT_EQ(answer.ngroups, 2);
  EXPECT_STREQ(answer.groups[0].name, "CORP\\staff");
  EXPECT_STREQ(answer.groups[1].name, "CORP\\devs");
  EXPECT_EQ(answer.groups[1].gid, 101);
  EXPECT_EQ(sid_text(answer.groups[1].sid), "UNIX:GID-101");
  credmap_lookup_user_sid_credentials_free(h, &answer);
  EXPECT_EQ(answer.user_name, nullptr);
  EXPECT_EQ(answer.groups, nullptr);
  EXPECT_EQ(answer.ngroups, 0);

  std::memset(&answer, 0xA5, sizeof answer);
  EXPECT_EQ(credmap_lookup_user_sid_credentials(h, "CORP\\stranger", &answer),
            CREDMAP_STATUS_NOT_FOUND);
  EXPECT_EQ(answer.user_name, nullptr);
  EXPECT_EQ(answer.ngroups, 0);
  credmap_free_handle(h);
}

}  // namespace
