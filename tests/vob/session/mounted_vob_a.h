// Test support of the session core: the stand-in driver's record of the servers' VOB "\a"
// (replica 1 on hostA) mounted at M:\t\a.
#ifndef QL_TESTS_VOB_SESSION_MOUNTED_VOB_A_H
#define QL_TESTS_VOB_SESSION_MOUNTED_VOB_A_H

#include "testbed/dezo_vobs.h"
#include "vob_fixture.h"

namespace vobtest {

inline constexpr char kMountRoot[] = "M:\\t\\a";

inline testbed::DezoVob mounted_vob_a(const Servers &s) {
  testbed::DezoVob a;
  a.tag = "\\a";
  a.root = kMountRoot;
  a.stg_path = kGlobalPath;
  a.host = "hostA";
  a.host_path = kLocalPath;
  a.vob_oid = s.vob_oid;
  a.replica_uuid = uuid(1);
  return a;
}

}  // namespace vobtest

#endif
