// The calls the path names make of a host's broker: its host information, the probe and the
// translation of global path names, against stand-in brokers.
#include "brokd/brokd.h"

#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brokd/brokd_hostinfo.h"
#include "brokd_hosts.h"

namespace {

using ::testing::HasSubstr;

class Brokd : public brokdtest::BrokdHosts {};

// The fields are positional. The last two are absent texts, which the client must turn into null
// pointers.
const testbed::Brokd::Texts kFar = {"hostA",      "Quillon", "8.0", "Windows NT",
                                    "6.1 (build 7601) Service Pack 1", "x86", "rgyhost",
                                    "site",       std::nullopt,  std::nullopt};

TEST_F(Brokd, HostInformationIsAskedOncePerConnection) {
  const auto r = child([&] {
    broker(0).set_hostinfo(kFar);
    for (int round = 0; round < 2; ++round) {
      clnt_hostinfo_t info;
      // The fill makes a field the call forgets to set a non-null pointer, so the null checks
      // below prove that it was written.
      std::memset(&info, 0x5A, sizeof info);
      CHILD_CHECK_EQ(brokd_hostinfo("HostA", &info), 0);
      const bool same = info.host_name && std::string(info.host_name) == "hostA" &&
                        info.os_name && std::string(info.os_name) == "Windows NT" &&
                        info.default_region && std::string(info.default_region) == "site" &&
                        info.unused == nullptr && info.options == nullptr;
      // The comparison is kept in a flag because the free releases the texts, and it also sets the
      // pointers to null.
      brokd_hostinfo_free(&info);
      CHILD_CHECK(same);
      CHILD_CHECK_EQ(info.host_name, nullptr);
    }
    CHILD_CHECK_EQ(broker(0).requests_of(BROKD_PROC_HOSTINFO).size(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Brokd, HostInformationFailuresPrintNothing) {
  // reply_status is what the broker is told to answer, unavailable makes it lack the procedure,
  // and status is what the caller must get.
  struct Case {
    const char *name;
    const char *host;
    int32_t reply_status;
    bool unavailable;
    int status;
  } cases[] = {
      {"broker's status", "hostA", 1020, false, 1020},
      {"older broker", "hostA", 0, true, BROKD_STATUS_NO_PROCEDURE},
      {"no broker", "hostDown", 0, false, BROKD_STATUS_CALL_FAILED},
      {"unknown host", "nohost.invalid", 0, false, BROKD_STATUS_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = child([&] {
      broker(0).set_hostinfo(kFar);
      broker(0).set_status(BROKD_PROC_HOSTINFO, c.reply_status);
      if (c.unavailable)
        broker(0).server().fault(BROKD_PROC_HOSTINFO, testbed::Fault::proc_unavailable);
      clnt_hostinfo_t info;
      std::memset(&info, 0x5A, sizeof info);
      CHILD_CHECK_EQ(brokd_hostinfo_timeout(c.host, 1, &info), c.status);
      // The texts are walked as one array, which needs host_name to come first and the
      // BROKD_HOSTINFO_TEXTS pointers to be adjacent. After a failure each must be null.
      const char *const *t = &info.host_name;
      for (int i = 0; i < BROKD_HOSTINFO_TEXTS; ++i)
        if (t[i] != nullptr) return 2;
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Brokd, LocalHostAnswersWithoutTraffic) {
  // The order matters: nothing in the loop takes the installation back, so the client-only round
  // has to come first.
  for (bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "with a broker" : "client only");
    if (installed) install_broker();
    const auto r = child([&] {
      // The cast gives the list one element type; a bare nullptr beside the strings would not
      // compile.
      for (const char *self : {static_cast<const char *>(nullptr), "", me_.c_str()}) {
        clnt_hostinfo_t info;
        CHILD_CHECK_EQ(brokd_hostinfo(self, &info), 0);
        const bool ok = info.host_name && me_ == info.host_name && info.os_name &&
                        info.product_name && info.unused == nullptr &&
                        (installed ? info.options == nullptr
                                   : info.options && std::string(info.options) == "-no_servers");
        brokd_hostinfo_free(&info);
        CHILD_CHECK(ok);
      }
      CHILD_CHECK_EQ(local().server().request_count(), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(Brokd, ExistCheckAsksOncePerHost) {
  const auto r = child([&] {
    CHILD_CHECK_EQ(brokd_exist_check("hostA"), 0);
    CHILD_CHECK_EQ(brokd_exist_check("hostA"), 0);
    CHILD_CHECK_EQ(broker(0).requests_of(BROKD_PROC_HOSTINFO).size(), 1);
    CHILD_CHECK_EQ(brokd_exist_check("hostDown"), BROKD_STATUS_NO_SERVER);
    CHILD_CHECK_EQ(brokd_exist_check("hostDown"), BROKD_STATUS_NO_SERVER);
    // Another host in between: hostA is asked again (its connection's record answers).
    broker(0).set_status(BROKD_PROC_HOSTINFO, 1020);
    CHILD_CHECK_EQ(brokd_exist_check("hostB"), 0);
    CHILD_CHECK_EQ(brokd_exist_check("hostA"), 0);
    CHILD_CHECK_EQ(broker(1).requests_of(BROKD_PROC_HOSTINFO).size(), 1);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Brokd, GetLocalPath) {
  // Matching ignores case, the kind of slash and a trailing separator, so //HOSTA/PUB finds
  // \\hostA\pub\. It goes by whole components, so pubs is not pub. The long name needs 58
  // characters and a terminator, more than the buffer's 48 bytes. A null local means the buffer
  // must stay as it was.
  struct Case {
    const char *host, *global;
    int status;
    const char *local;
  } cases[] = {
      {"hostA", "\\\\hostA\\pub\\x\\y", 0, "\\export\\pub\\x\\y"},
      {"hostA", "//HOSTA/PUB", 0, "\\export\\pub"},
      {nullptr, "\\\\hostA\\home\\me", 0, "\\home\\me"},  // the path's own host
      {"", "\\\\hostA\\home\\me", 0, "\\home\\me"},
      {"hostA", "\\\\hostA\\pubs\\x", BROKD_STATUS_NOT_FOUND, nullptr},
      {"hostA", "\\\\hostA\\pub\\a_name_longer_than_the_buffer_of_the_caller_is",
       BROKD_STATUS_NAME_TOO_LONG, nullptr},
  };
  const auto r = child([&] {
    broker(0).add_path("\\\\hostA\\pub\\", "/export/pub");
    broker(0).add_path("\\\\hostA\\home", "/home");
    int failed = 0;
    for (const Case &c : cases) {
      // The number of the case becomes the exit status: a wrong status in the third case returns
      // 3, a wrong text 103.
      ++failed;
      char local[48] = "untouched";
      if (brokd_get_local_path(c.host, c.global, sizeof local, local) != c.status) return failed;
      if (std::string(local) != (c.local ? c.local : "untouched")) return 100 + failed;
    }
    // The caller's buffer size goes with the request.
    const auto reqs = broker(0).requests_of(BROKD_PROC_GET_LOCAL_PATH);
    CHILD_CHECK(!reqs.empty());
    const auto &a = reqs.back().args;
    // The size is the last argument, a big-endian word, so its final byte alone holds 48.
    CHILD_CHECK(a.size() >= 4 && a[a.size() - 1] == 48);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Brokd, GetLocalPathCallFailures) {
  struct Case {
    const char *name;
    testbed::Fault fault;
    int status;
    const char *error;
  } cases[] = {
      {"older broker", testbed::Fault::proc_unavailable, BROKD_STATUS_NO_PROCEDURE,
       "brokd_get_local_path call failed: RPC: Procedure unavailable"},
      {"truncated reply", testbed::Fault::truncated_record, BROKD_STATUS_CALL_FAILED,
       "brokd_get_local_path call failed: RPC: Can't decode result"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = child([&] {
      // The path is registered, so the failure can only come from the fault and not from an
      // unknown path.
      broker(0).add_path("\\\\hostA\\pub", "/export/pub");
      broker(0).server().fault(BROKD_PROC_GET_LOCAL_PATH, c.fault);
      char local[64];
      CHILD_CHECK_EQ(brokd_get_local_path("hostA", "\\\\hostA\\pub\\p", sizeof local, local),
                     c.status);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Unlike the host information call, this one reports its failure on the error output.
    EXPECT_THAT(r.err, HasSubstr(c.error));
  }
}

}  // namespace
