// Test support of the object layer: hostA's VOB "\a" mounted at M:\t\a through the stand-in
// driver, over the directory mdrive/t/a of the host root, with the objects its view shows.
#ifndef QL_TESTS_VOB_OBJECT_MOUNTED_VOB_H
#define QL_TESTS_VOB_OBJECT_MOUNTED_VOB_H

#include <filesystem>
#include <string>

#include "host_fixture.h"
#include "mounted_vob_a.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"

namespace objtest {

using vobtest::kMountRoot;

// Drive M: of the host root, holding the directory under the mount.
inline void make_m_drive(qltest::HostRoot &host) {
  const std::string m = host.path() + "/mdrive";
  std::filesystem::create_directories(m + "/t/a");
  host.set_setting("drive.m", m);
}

struct MountedVob {
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  testbed::DezoVobs vobs;
  explicit MountedVob(const std::string &root) : driver(root), views(driver), vobs(driver) {}
  ~MountedVob() { driver.stop(); }
  MountedVob(const MountedVob &) = delete;
  MountedVob &operator=(const MountedVob &) = delete;

  // Mounts the VOB of `s`; a pathname under no VOB is then not an object of one.
  bool start(const vobtest::Servers &s) {
    if (!driver.start(DEZO_VIEW_ROOT_TYPE)) return false;
    vobs.with([&](testbed::DezoVobModel &m) {
      m.vobs = {vobtest::mounted_vob_a(s)};
      m.not_found = TBS_ST_NOT_OBJECT;
      return 0;
    });
    return true;
  }
  // The view shows `oid` at `pname`; a version names its element too.
  void show(const std::string &pname, const tbs_oid_t &oid, const tbs_oid_t *elem = nullptr) {
    views.with([&](testbed::DezoModel &m) {
      testbed::DezoObject o;
      o.oid = oid;
      o.vstat.obj_oid = oid;
      if (elem != nullptr) o.vstat.elem_oid = *elem;
      m.objects[pname] = o;
      return 0;
    });
  }
};

}  // namespace objtest

#endif
