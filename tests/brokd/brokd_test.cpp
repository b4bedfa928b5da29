// The interim location broker client over the host layer's record of each host's broker.
// Host names resolve through the host root's etc/hosts only; the host-data directory exists,
// because telling another host from this one may read alternate_hostnames.
#include "brokd/brokd.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"

namespace {

class Brokd : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().write_file("etc/hosts", std::string("127.0.0.1 ") + sysutl_myhostname() +
                                       "\n127.0.77.4 far\n127.0.77.5 old\n127.0.77.6 slow\n"
                                       "127.0.77.7 down\n127.0.77.8 none\n127.0.77.9 norecord\n");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qldata", nullptr), 0);
    host().write_file("drive_c/qldata/var/config/.keep", "");
    host().write_file("brokd/far.conf",
                      "# a broker of this version\n"
                      "hostinfo = far | | NT | 6.1\n"
                      "path = \\\\far\\pub\\ | /export/pub\n"
                      "path = \\\\far\\home | /home\n"
                      "this line does not read\n");
    host().write_file("brokd/old.conf", "hostinfo = old\nmissing = get_local_path\n");
    host().write_file("brokd/slow.conf", "fail = hostinfo\nfail = get_local_path\n");
    host().write_file("brokd/down.conf", "reachable = no\nhostinfo = down\n");
    host().write_file("brokd/none.conf", "missing = hostinfo\n");
  }
};

TEST_F(Brokd, HostInformation) {
  brokd_hostinfo_t info;
  ASSERT_EQ(brokd_hostinfo("FAR", &info), 0);
  EXPECT_STREQ(info.text[0], "far");
  EXPECT_EQ(info.text[1], nullptr);
  EXPECT_STREQ(info.text[2], "NT");
  EXPECT_STREQ(info.text[3], "6.1");
  for (int i = 4; i < BROKD_HOSTINFO_TEXTS; ++i) EXPECT_EQ(info.text[i], nullptr);
  brokd_hostinfo_free(&info);
  for (char *t : info.text) EXPECT_EQ(t, nullptr);

  struct Case {
    const char *host;
    int status;
  } cases[] = {
      {"slow", BROKD_STATUS_CALL_FAILED},
      {"none", BROKD_STATUS_NO_PROCEDURE},
      {"down", BROKD_STATUS_NO_SERVER},
      {"norecord", BROKD_STATUS_NO_SERVER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(brokd_hostinfo(c.host, &info), c.status);
    for (char *t : info.text) EXPECT_EQ(t, nullptr);
  }

  // This host answers without a record.
  for (const char *self : {static_cast<const char *>(nullptr), "", sysutl_myhostname()}) {
    ASSERT_EQ(brokd_hostinfo(self, &info), 0);
    EXPECT_STREQ(info.text[0], sysutl_myhostname());
    brokd_hostinfo_free(&info);
  }
}

TEST_F(Brokd, ExistCheckKeepsTheLastAnswer) {
  const std::string record = host().path() + "/brokd/far.conf";
  const auto r = qltest::run_child([&] {
    if (brokd_exist_check("far") != 0) return 1;
    if (brokd_exist_check("slow") != BROKD_STATUS_NO_SERVER) return 2;
    if (brokd_exist_check("far") != 0) return 3;
    // Asked again for the same host, the kept answer stands even though the broker is gone.
    std::remove(record.c_str());
    if (brokd_exist_check("far") != 0) return 4;
    if (brokd_exist_check("down") != BROKD_STATUS_NO_SERVER) return 5;
    if (brokd_exist_check("far") != BROKD_STATUS_NO_SERVER) return 6;
    return 0;
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(Brokd, GetLocalPath) {
  struct Case {
    const char *host, *global;
    int status;
    const char *local;
  } cases[] = {
      {"far", "\\\\far\\pub\\x\\y", 0, "/export/pub\\x\\y"},
      {"far", "//FAR/PUB", 0, "/export/pub"},
      {nullptr, "\\\\far\\home\\me", 0, "/home\\me"},  // the path's own host
      {"", "\\\\far\\home\\me", 0, "/home\\me"},
      {"far", "\\\\far\\pubs\\x", BROKD_STATUS_NOT_FOUND, nullptr},
      {"down", "\\\\down\\s\\x", BROKD_STATUS_NO_SERVER, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.global);
    char local[64] = "untouched";
    EXPECT_EQ(brokd_get_local_path(c.host, c.global, sizeof local, local), c.status);
    EXPECT_STREQ(local, c.local ? c.local : "untouched");
  }
  char small[8] = "";
  EXPECT_EQ(brokd_get_local_path("far", "\\\\far\\pub\\x", sizeof small, small),
            BROKD_STATUS_NAME_TOO_LONG);
}

TEST_F(Brokd, FailedCallsAreReported) {
  struct Case {
    const char *host;
    int status;
    const char *error;
  } cases[] = {
      {"old", BROKD_STATUS_NO_PROCEDURE, "Procedure unavailable"},
      {"slow", BROKD_STATUS_CALL_FAILED, "Timed out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    const auto r = qltest::run_child([&] {
      char local[64];
      return brokd_get_local_path(c.host, "\\\\x\\s\\p", sizeof local, local) == c.status ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string("brokd_get_local_path call failed: RPC: ") + c.error + "\n");
  }
}

}  // namespace
