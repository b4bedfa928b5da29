// Test support of tests/cm: the stand-in driver over the host root with hostA's VOB "\a"
// mounted at M:\t\a (drive M: is <root>/mdrive), and its view model.
#ifndef QL_TESTS_CM_CM_MOUNTED_H
#define QL_TESTS_CM_CM_MOUNTED_H

#include <filesystem>
#include <string>

#include "host_fixture.h"
#include "mounted_vob_a.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"

namespace cmtest {

// Drive M: of the host root, holding the directory under the mount.
inline void make_m_drive(qltest::HostRoot &host) {
  std::filesystem::create_directories(host.path() + "/mdrive/t/a");
  host.set_setting("drive.m", host.path() + "/mdrive");
}

struct MountedA {
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  testbed::DezoVobs vobs;
  explicit MountedA(const std::string &root) : driver(root), views(driver), vobs(driver) {}
  MountedA(const MountedA &) = delete;
  MountedA &operator=(const MountedA &) = delete;
  // Starts the driver with the VOB of `s` mounted; a pathname under no VOB is no object of one.
  bool start(const vobtest::Servers &s) {
    if (!driver.start(DEZO_VIEW_ROOT_TYPE)) return false;
    vobs.with([&](testbed::DezoVobModel &m) {
      m.vobs = {vobtest::mounted_vob_a(s)};
      m.not_found = TBS_ST_NOT_OBJECT;
      return 0;
    });
    return true;
  }
};

}  // namespace cmtest

#endif
