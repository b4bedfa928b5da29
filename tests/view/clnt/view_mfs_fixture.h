// Test support of the driver interface: the driver's presence and the view root are kept per
// process, so every case runs in a child that starts the stand-in driver itself (or none) with
// its view model: drive M: is mapped, the view root is "M:", view "t" (uuid 1, host "hostA")
// holds the object "M:\t\vob\x".
#ifndef QL_TESTS_VIEW_CLNT_VIEW_MFS_FIXTURE_H
#define QL_TESTS_VIEW_CLNT_VIEW_MFS_FIXTURE_H

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child_check.h"
#include "dezo/dezo_ioctl.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"

namespace mfstest {

inline tbs_uuid_t uuid(int n) {
  tbs_uuid_t u{};
  u.time_low = 0xa000u + uint32_t(n);
  u.node[5] = uint8_t(n);
  return u;
}

inline tbs_oid_t oid(int n) {
  tbs_oid_t o{};
  o.time_low = 0xb000u + uint32_t(n);
  o.node[5] = uint8_t(n);
  return o;
}

inline bool same(const tbs_uuid_t &a, const tbs_uuid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }
inline bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return memcmp(&a, &b, sizeof a) == 0; }

constexpr char kObject[] = "M:\\t\\vob\\x";

struct Driver {
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  explicit Driver(const std::string &root) : driver(root), views(driver) {}
};

class MfsTest : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    const std::string m = host().path() + "/mdrive";
    mkdir(m.c_str(), 0755);
    host().set_setting("drive.m", m);
    // The product at C:\P, so that internal errors can be logged.
    for (const char *d : {"/drive_c", "/drive_c/P", "/drive_c/P/var", "/drive_c/P/var/cache"})
      mkdir((host().path() + d).c_str(), 0755);
  }

  // Runs `body` in a child; with `driver` the stand-in listens on device type 0 with the seeded
  // model.  Returns the child's result (its output and error text) after checking it ended 0.
  qltest::ChildResult in_child(bool driver, const std::function<void(Driver *)> &body) {
    const std::string root = host().path();
    qltest::ChildResult r = qltest::run_child([&]() -> int {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      if (!driver) {
        body(nullptr);
        return 0;
      }
      Driver d(root);
      CHILD_CHECK(d.driver.start(DEZO_VIEW_ROOT_TYPE));
      seed(d.views);
      body(&d);
      d.driver.stop();
      return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }

  static void seed(testbed::DezoViews &v) {
    v.with([](testbed::DezoModel &m) {
      m.views["t"] = {"t", uuid(1), "\\\\hostA\\vws\\t.vws", "hostA", "/vws/t.vws"};
      m.views["u"] = {"u", uuid(2), "\\\\hostB\\vws\\u.vws", "hostB", "/vws/u.vws"};
      testbed::DezoObject o;
      o.vstat.mtype = 5;
      o.vstat.fstat.size = 42;
      o.vstat.obj_oid = oid(7);
      o.vstat.elem_oid = oid(8);
      o.oid = oid(7);
      o.view_uuid = uuid(1);
      o.value = 77;
      o.uuid2 = uuid(9);
      o.fh.oid = uuid(7);
      o.fh.words[0] = 11;
      o.fh.words[1] = 12;
      o.tag = "t";
      m.objects[kObject] = o;
      return 0;
    });
  }
};

}  // namespace mfstest

#endif
