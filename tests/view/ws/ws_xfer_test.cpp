// Workspace file transfer against the file copy stand-in of VOBs on hostA: the scope's cache
// keeps one connection for the files of one VOB and closes it for another VOB's, and a failed
// transfer names both files and empties the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_check.h"
#include "qlfs/qlfs.h"
#include "testbed/qlfs/qlfs_standin.h"
#include "view/ws/ws_xfer.h"
#include "vob/session/map.h"
#include "vob_fixture.h"

namespace {

using ::testing::HasSubstr;

class WsXfer : public vobtest::VobTest {
 protected:
  void SetUp() override {
    VobTest::SetUp();
    host().write_file("qlfsroot/s/sdft/c1", "one\n");
    host().write_file("qlfsroot/s/sdft/c2", "two\n");
    host().write_file("drive_c/tmp/.keep", "");
  }
  size_t calls_of(uint32_t proc) {
    size_t n = 0;
    std::ifstream in(host().path() + "/calls");
    std::string line;
    while (std::getline(in, line)) n += std::stoul(line) == proc ? 1 : 0;
    return n;
  }
};

TEST_F(WsXfer, OneConnectionPerVobAndScope) {
  testbed::QlfsServer server;
  testbed::QlfsServer::Script script;
  script.root = host().path() + "/qlfsroot";
  script.calls_file = host().path() + "/calls";
  ASSERT_TRUE(server.start("127.0.1.1", QLFS_PROGRAM_SHARED, script));
  const auto r = with_vob([&](vobtest::Servers &s) -> int {
    setenv("QUILLON_QLFS_SERVER_TYPE", "-1", 1);
    setenv("TMP", "C:\\tmp", 1);
    server.register_with(broker(0));
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    // hostA's VOB (replica 1) and a second VOB of hostA (replica 2), both served by the file
    // copy service.
    const tbs_uuid_t a = vobtest::uuid(1), b = vobtest::uuid(2);
    put_in_registry(s, a);
    CHILD_CHECK(register_a(s, 1) != nullptr);
    tbs_oid_t b_oid{};
    {
      auto g = s.db.lock();
      vobdb::Vob &second = s.db.model().add_vob("/vobs/b.vbs\\db");
      b_oid = second.find(second.vob_object())->oid;
    }
    vobh_t vb = nullptr;
    CHILD_CHECK_EQ(map_long_register_replica(&b, &b_oid, nullptr, "\\\\hostA\\vobs\\b.vbs",
                                             "hostA", "/vobs/b.vbs", 1, 1, &vb),
                   0);
    // Each transfer first asks whether the service reaches the VOB (a contact of its own);
    // the second file of a VOB then goes over the cached connection, without a contact for
    // it, and another VOB's file needs a connection again.
    ws_xfer_cache_t *cache = nullptr;
    const size_t before = calls_of(QLFS_CONTACT);
    CHILD_CHECK_EQ(ws_xfer_recvfile(1, &a, "\\s\\sdft\\c1", "C:\\tmp\\c1", &cache), 0);
    CHILD_CHECK(cache != nullptr);
    const size_t first = calls_of(QLFS_CONTACT) - before;
    CHILD_CHECK_EQ(ws_xfer_recvfile(1, &a, "\\s\\sdft\\c2", "C:\\tmp\\c2", &cache), 0);
    const size_t second = calls_of(QLFS_CONTACT) - before - first;
    CHILD_CHECK_EQ(second + 1, first);
    CHILD_CHECK_EQ(ws_xfer_recvfile(1, &b, "\\s\\sdft\\c1", "C:\\tmp\\b1", &cache), 0);
    CHILD_CHECK_EQ(calls_of(QLFS_CONTACT) - before - first - second, first);
    // A failure names both files and empties the cache.
    CHILD_CHECK(ws_xfer_recvfile(1, &b, "\\s\\sdft\\none", "C:\\tmp\\none", &cache) != 0);
    CHILD_CHECK(cache == nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(qltest::read_file(host().path() + "/drive_c/tmp/c1"), "one\n");
  EXPECT_EQ(qltest::read_file(host().path() + "/drive_c/tmp/c2"), "two\n");
  EXPECT_THAT(r.err, HasSubstr("Unable to copy \"\\s\\sdft\\none\" to \"C:\\tmp\\none\": "));
}

// A VOB whose host's broker knows no file copy server is not served by it: the transfer is 1002
// without a message and leaves the cache empty, so that the caller goes to the VOB's storage.
TEST_F(WsXfer, AVobTheServiceDoesNotReachIsNotFoundQuietly) {
  const auto r = with_vob([&](vobtest::Servers &s) -> int {
    setenv("TMP", "C:\\tmp", 1);
    for (uint32_t program : {QLFS_PROGRAM_SHARED, QLFS_PROGRAM_UNSHARED})
      broker(0).set_find(program, testbed::Brokd::FindAnswer{TBS_ST_NOT_FOUND, {}, 0});
    auto mapper = mapper_on_a();
    CHILD_CHECK(mapper != nullptr);
    const tbs_uuid_t a = vobtest::uuid(1);
    put_in_registry(s, a);
    CHILD_CHECK(register_a(s, 1) != nullptr);
    ws_xfer_cache_t *cache = nullptr;
    CHILD_CHECK_EQ(ws_xfer_recvfile(1, &a, "\\s\\sdft\\c1", "C:\\tmp\\c1", &cache),
                   TBS_ST_NOT_FOUND);
    CHILD_CHECK(cache == nullptr);
    CHILD_CHECK_EQ(ws_xfer_sendfile(1, &a, "C:\\tmp\\.keep", "\\s\\sdft\\k", nullptr),
                   TBS_ST_NOT_FOUND);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error")));
  EXPECT_FALSE(std::filesystem::exists(host().path() + "/drive_c/tmp/c1"));
}

}  // namespace
