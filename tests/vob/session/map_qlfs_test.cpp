// The file copy service as a VOB handle sees it: a remote VOB on hostA, whose file copy server
// is the stand-in, remembers for 55 seconds both that the service answers (or does not) and the
// server's address, so that repeated uses within that time ask the broker nothing.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "brokd_hosts.h"
#include "child_check.h"
#include "qlfs/qlfs.h"
#include "testbed/qlfs/qlfs_standin.h"
#include "vob/session/map.h"
#include "vob/session/map_modes.h"

namespace {
namespace map_qlfs_test {

constexpr char kStg[] = "/vobs/q.vbs";

// The program of a find request: after the request header (8 bytes) the trait begins with it.
uint32_t program_of(const testbed::Request &r) {
  if (r.args.size() < 12) return 0;
  return uint32_t(r.args[8]) << 24 | uint32_t(r.args[9]) << 16 | uint32_t(r.args[10]) << 8 |
         r.args[11];
}

size_t qlfs_finds(const testbed::Brokd &broker) {
  size_t n = 0;
  for (const testbed::Request &f : broker.requests_of(71))
    n += program_of(f) == QLFS_PROGRAM_SHARED ? 1 : 0;
  return n;
}

class MapQlfs : public brokdtest::BrokdHosts {
 protected:
  void SetUp() override {
    BrokdHosts::SetUp();
    host().write_file("qlfsroot/.keep", "");
  }

  // Runs body with a VOB of hostA registered; hostA's broker answers finds of the file copy
  // service with the stand-in's port when `serve`, else with a port nobody listens on.  The
  // server process is forked here, before any serving thread exists.
  qltest::ChildResult with_vob(bool serve, const std::function<int(vobh_t)> &body) {
    testbed::QlfsServer server;
    testbed::QlfsServer::Script script;
    script.root = host().path() + "/qlfsroot";
    if (serve && !server.start("127.0.1.1", QLFS_PROGRAM_SHARED, script)) {
      ADD_FAILURE() << "the file copy server did not start";
      return {};
    }
    return child([&]() -> int {
      setenv("QUILLON_QLFS_SERVER_TYPE", "-1", 1);
      if (serve) {
        server.register_with(broker(0));
      } else {
        testbed::Brokd::FindAnswer dead;
        dead.ports = {{1, 1}};
        broker(0).set_find(QLFS_PROGRAM_SHARED, dead);
      }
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
};

TEST_F(MapQlfs, AnAnsweringServiceAndItsAddressAreRememberedFor55Seconds) {
  const auto r = with_vob(true, [&](vobh_t v) {
    int use = -1;
    CHILD_CHECK_EQ(map_use_qlfs(v, &use), 0);
    CHILD_CHECK_EQ(use, 1);
    const size_t first = qlfs_finds(broker(0));
    CHILD_CHECK(first > 0);
    // Within the time both the answer and the address serve: a handle is opened at the
    // address, without a find (50 of the 55 seconds: the real ones a loaded machine spends
    // between the calls count too).
    clock_offset(50);
    CHILD_CHECK_EQ(map_use_qlfs(v, &use), 0);
    CHILD_CHECK_EQ(use, 1);
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(map_get_qlfsh(v, 0, &h), 0);
    CHILD_CHECK(h != nullptr);
    qlfs_free_handle(h);
    CHILD_CHECK_EQ(qlfs_finds(broker(0)), first);
    // Opening at the address renewed the time (50), which the reachability answer shares.
    clock_offset(56);
    CHILD_CHECK_EQ(map_use_qlfs(v, &use), 0);
    CHILD_CHECK_EQ(qlfs_finds(broker(0)), first);
    // Past both times the service is found again by its host.
    clock_offset(120);
    CHILD_CHECK_EQ(map_get_qlfsh(v, 0, &h), 0);
    qlfs_free_handle(h);
    CHILD_CHECK(qlfs_finds(broker(0)) > first);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MapQlfs, ASilentServiceIsNotAskedAgainFor55Seconds) {
  const auto r = with_vob(false, [&](vobh_t v) {
    qlfs_handle_t *h = nullptr;
    CHILD_CHECK_EQ(map_get_qlfsh(v, 0, &h), TBS_ST_NOT_FOUND);
    CHILD_CHECK(h == nullptr);
    const size_t first = qlfs_finds(broker(0));
    CHILD_CHECK(first > 0);
    clock_offset(50);
    CHILD_CHECK_EQ(map_get_qlfsh(v, 0, &h), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(qlfs_finds(broker(0)), first);
    // A clock set back counts as fresh too.
    clock_offset(-30);
    CHILD_CHECK_EQ(map_get_qlfsh(v, 0, &h), TBS_ST_NOT_FOUND);
    CHILD_CHECK_EQ(qlfs_finds(broker(0)), first);
    clock_offset(56);
    CHILD_CHECK_EQ(map_get_qlfsh(v, 0, &h), TBS_ST_NOT_FOUND);
    CHILD_CHECK(qlfs_finds(broker(0)) > first);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace map_qlfs_test
}  // namespace
