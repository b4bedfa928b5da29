// Container transfer against the file copy stand-in of a remote VOB on hostA: the retry limit
// from parameter 33 and the pauses between busy answers (recorded through the host layer's
// sleep log, never waited for), the nowait schedule, temporary files of receives, the handle
// holder, failure messages, and the status of a remote file.
#include "vob/session/vob_xfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brokd_hosts.h"
#include "child_check.h"
#include "nt/ntregy.h"
#include "qlfs/qlfs.h"
#include "testbed/qlfs/qlfs_standin.h"
#include "vob/session/map.h"
#include "vob/session/map_modes.h"

namespace {
namespace vob_xfer_test {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kStg[] = "/vobs/q.vbs";
constexpr unsigned kSeed = 4711;

class VobXfer : public brokdtest::BrokdHosts {
 protected:
  void SetUp() override {
    BrokdHosts::SetUp();
    host().write_file("qlfsroot/s/sdft/.keep", "");
    host().write_file("drive_c/tmp/.keep", "");
    host().write_file("drive_c/data/small.txt", "container data\n");
    host().set_setting("clock.sleep_log", "pauses");
  }

  // Runs body with a VOB of hostA whose data travel through the file copy stand-in (its
  // script `script`); parameter 33 holds `limit` unless it is negative.
  qltest::ChildResult with_xfer(testbed::QlfsServer::Script script, int64_t limit,
                                const std::function<int(vobh_t)> &body) {
    testbed::QlfsServer server;
    script.root = host().path() + "/qlfsroot";
    script.calls_file = host().path() + "/calls";
    if (!server.start("127.0.1.1", QLFS_PROGRAM_SHARED, script)) {
      ADD_FAILURE() << "the file copy server did not start";
      return {};
    }
    return child([&]() -> int {
      setenv("QUILLON_QLFS_SERVER_TYPE", "-1", 1);
      setenv("TMP", "C:\\tmp", 1);
      srand(kSeed);
      if (limit >= 0) {
        const uint32_t value = uint32_t(limit);
        CHILD_CHECK_EQ(
            ntregy_set_param(NTREGY_PARAM_QLFS_CLIENT_MAX_DATA_RETRANSMISSIONS, &value, nullptr),
            0);
      }
      server.register_with(broker(0));
      tbs_uuid_t replica{};
      replica.time_low = 0x7100;
      replica.node[5] = 1;
      tbs_oid_t oid{};
      oid.time_low = 0x7200;
      vobh_t v = nullptr;
      CHILD_CHECK_EQ(map_long_register_replica(&replica, &oid, nullptr, "\\\\hostA\\vobs\\q.vbs",
                                               "hostA", kStg, 1, 1, &v),
                     0);
      return body(v);
    });
  }

  std::vector<uint32_t> pauses() {
    std::vector<uint32_t> out;
    std::ifstream in(host().path() + "/pauses");
    for (uint32_t ms; in >> ms;) out.push_back(ms);
    return out;
  }
  size_t calls_of(uint32_t proc) {
    size_t n = 0;
    std::ifstream in(host().path() + "/calls");
    std::string line;
    while (std::getline(in, line)) n += std::stoul(line) == proc ? 1 : 0;
    return n;
  }
  void reset_records() {
    std::filesystem::remove(host().path() + "/pauses");
    std::filesystem::remove(host().path() + "/calls");
  }
};

// The pauses of `count` retries as the schedule makes them from the seed.
std::vector<uint32_t> schedule(size_t count) {
  static const uint32_t table[] = {250, 500, 500, 1000, 1000, 1000, 1000, 2000, 2000, 2000};
  srand(kSeed);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < count; ++i)
    out.push_back(i < 10 ? table[i] - 240 + uint32_t(rand() % 500)
                         : 3510 + uint32_t(rand() % 1000));
  return out;
}

TEST_F(VobXfer, BusyAnswersAreRetriedByTheLimit) {
  struct Case {
    const char *what;
    int64_t limit;  // parameter 33, -1 absent
    int busy;
    bool nowait;
    tbs_status_t status;
    size_t stores;
    std::vector<uint32_t> pauses;
  } cases[] = {
      // The parameter lives in the host root's registry: the cases without it come first.
      {"absent: 22 retries", -1, 1000, false, TBS_ST_TIMED_OUT, 23, schedule(22)},
      {"busy three times", -1, 3, false, 0, 4, schedule(3)},
      {"zero: no retry", 0, 1000, false, TBS_ST_TIMED_OUT, 1, {}},
      {"limit 12", 12, 1000, false, TBS_ST_TIMED_OUT, 13, schedule(12)},
      {"nowait", 5, 1000, true, TBS_ST_TIMED_OUT, 61, std::vector<uint32_t>(60, 500)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset_records();
    testbed::QlfsServer::Script script;
    script.busy_stores = c.busy;
    const auto r = with_xfer(script, c.limit, [&](vobh_t v) {
      qlfs_handle_t *holder = nullptr;
      const tbs_status_t st =
          c.nowait ? vob_xfer_sendfile_nowait(v, "C:\\data\\small.txt", "\\s\\sdft\\c1", nullptr,
                                              &holder)
                   : vob_xfer_sendfile(v, "C:\\data\\small.txt", "\\s\\sdft\\c1", &holder);
      CHILD_CHECK_EQ(st, c.status);
      CHILD_CHECK_EQ(holder != nullptr, st == 0);
      qlfs_free_handle(holder);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(calls_of(QLFS_STORE), c.stores);
    EXPECT_EQ(pauses(), c.pauses);
    if (c.status == 0) {
      EXPECT_EQ(qltest::read_file(host().path() + "/qlfsroot/s/sdft/c1"), "container data\n");
      EXPECT_THAT(r.err, Not(HasSubstr("Unable to transfer")));
    } else {
      EXPECT_THAT(r.err, HasSubstr("Unable to transfer a file: "));
    }
  }
}

TEST_F(VobXfer, ReceivesTemporaryFilesHoldersAndFailures) {
  host().write_file("qlfsroot/s/sdft/c2", "remote data\n");
  testbed::QlfsServer::Script script;
  script.busy_retrieves = 1;
  const auto r = with_xfer(script, -1, [&](vobh_t v) {
    // Into a new temporary file, after one busy answer; the handle stays in the holder.
    char local[1024] = "";
    qlfs_handle_t *holder = nullptr;
    CHILD_CHECK_EQ(vob_xfer_recvfile(v, "\\s\\sdft\\c2", sizeof local, local, &holder), 0);
    CHILD_CHECK(std::string(local).find("vobxfer") != std::string::npos);
    CHILD_CHECK(holder != nullptr);
    qlfs_handle_t *kept = holder;
    // A live handle is used again.
    char named[1024] = "C:\\tmp\\named";
    CHILD_CHECK_EQ(vob_xfer_recvfile(v, "\\s\\sdft\\c2", sizeof named, named, &holder), 0);
    CHILD_CHECK(holder == kept);
    // A missing remote file: 1002 without a message; the temporary file goes, the name too.
    char failed[1024] = "";
    CHILD_CHECK_EQ(vob_xfer_recvfile(v, "\\s\\sdft\\none", sizeof failed, failed, &holder),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(std::string(failed), "");
    CHILD_CHECK(holder == nullptr);
    // Missing arguments.
    CHILD_CHECK_EQ(vob_xfer_recvfile(v, nullptr, sizeof failed, failed, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(vob_xfer_sendfile(v, "C:\\data\\small.txt", nullptr, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(vob_xfer_sendfile(nullptr, "C:\\data\\small.txt", "x", nullptr),
                   TBS_ST_EINVAL);
    // A local file that cannot be read.
    CHILD_CHECK_EQ(vob_xfer_sendfile(v, "C:\\data\\absent", "\\s\\sdft\\c3", nullptr),
                   TBS_ST_ENOENT);
    // Without a holder the handle is released; the remote status through the service.
    CHILD_CHECK_EQ(vob_xfer_sendfile_unshared(v, "C:\\data\\small.txt", "\\s\\sdft\\c3", nullptr),
                   0);
    tbs_fstat_db_t st{};
    CHILD_CHECK_EQ(vob_xfer_get_fstat(v, "\\s\\sdft\\c3", 0, &st), 0);
    CHILD_CHECK_EQ(st.size, int64_t(15));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(qltest::read_file(host().path() + "/drive_c/tmp/named"), "remote data\n");
  size_t tmp_files = 0;
  for (const auto &e : std::filesystem::directory_iterator(host().path() + "/drive_c/tmp"))
    tmp_files += e.path().filename().string().rfind("vobxfer", 0) == 0 ? 1 : 0;
  EXPECT_EQ(tmp_files, size_t(1));  // the successful receive's only
  EXPECT_THAT(r.err, HasSubstr("Unable to access \"C:\\data\\absent\": "));
  EXPECT_THAT(r.err, Not(HasSubstr("Unable to transfer")));
  EXPECT_EQ(pauses().size(), size_t(1));
}

TEST_F(VobXfer, DeadHoldersAreReplacedAndFailuresReported) {
  testbed::QlfsServer other;
  testbed::QlfsServer::Script gone;
  gone.root = host().path() + "/qlfsroot";
  ASSERT_TRUE(other.start("127.0.1.2", QLFS_PROGRAM_SHARED, gone));
  const uint16_t other_port = other.port();
  testbed::QlfsServer::Script script;
  script.store_status = TBS_ST_EPERM;
  const auto r = with_xfer(script, -1, [&](vobh_t v) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(other_port);
    a.sin_addr.s_addr = htonl(0x7f000102);
    qlfs_handle_t *holder = nullptr;
    tbs_uuid_t other_replica{};
    other_replica.time_low = 0x7500;
    CHILD_CHECK_EQ(qlfs_get_handle_addr(reinterpret_cast<sockaddr *>(&a), "hostB", &other_replica,
                                        1, &holder),
                   0);
    other.stop();
    char local[1024] = "C:\\tmp\\got";
    host().write_file("qlfsroot/s/sdft/c4", "four\n");
    CHILD_CHECK_EQ(vob_xfer_recvfile(v, "\\s\\sdft\\c4", sizeof local, local, &holder), 0);
    CHILD_CHECK(holder != nullptr);
    qlfs_free_handle(holder);
    holder = nullptr;
    // Another failure of the service: its text, the holder cleared.
    CHILD_CHECK_EQ(vob_xfer_sendfile(v, "C:\\data\\small.txt", "\\s\\sdft\\c5", &holder),
                   TBS_ST_EPERM);
    CHILD_CHECK(holder == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(qltest::read_file(host().path() + "/drive_c/tmp/got"), "four\n");
  EXPECT_THAT(r.err, HasSubstr("Unable to transfer a file: "));
}

TEST_F(VobXfer, LocalVobsDoNotUseTheService) {
  const auto r = child([&]() -> int {
    tbs_uuid_t replica{};
    replica.time_low = 0x7300;
    tbs_oid_t oid{};
    oid.time_low = 0x7400;
    vobh_t v = nullptr;
    CHILD_CHECK_EQ(map_long_register_replica(&replica, &oid, nullptr, "\\\\me\\vobs\\l.vbs",
                                             me_.c_str(), "/vobs/l.vbs", 1, 1, &v),
                   0);
    tbs_fstat_db_t st{};
    CHILD_CHECK_EQ(vob_xfer_get_fstat(v, "\\s\\x", 0, &st), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(vob_xfer_get_fstat(v, nullptr, 0, &st), TBS_ST_EINVAL);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace vob_xfer_test
}  // namespace
