// Test support of hostA's VOB whose storage is a share of this host (\\<this host>\vobs\a.vbs),
// which both the client and hostA's vob server stand-in reach, so that the storage's files are
// real ones: the host root's settings that make the share, the vob server acting on a storage
// directory, and the VOB's handle registered by the share's pathname.
#ifndef QL_TESTS_VOB_OBJECT_SHARE_FIXTURE_H
#define QL_TESTS_VOB_OBJECT_SHARE_FIXTURE_H

#include <memory>
#include <string>

#include "child_check.h"
#include "host_fixture.h"
#include "ks/credutl.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/map.h"
#include "vob_fixture.h"

namespace sharetest {

// C:\tmp, and the share "vobs" of this host at <root>/vobs.
inline void share_vobs(const qltest::HostRoot &host) {
  host.write_file("drive_c/tmp/.keep", "");
  host.set_setting("share.vobs", host.path() + "/vobs");
}

// The storage's global pathname on the share of this host, named `me`.
inline std::string global_stg(const std::string &me) { return "\\\\" + me + "\\vobs\\a.vbs"; }

// hostA's vob server of the VOB's replica 1 acting on `dir`, listed by `broker` under the VOB's
// local pathname; the VOB's owner is the caller as the test mappers know it (UID-5000,
// GID-6000).  nullptr when it does not start.
inline std::unique_ptr<testbed::VobServer> vob_server_on(testbed::Brokd &broker,
                                                         const std::string &dir) {
  auto v = std::make_unique<testbed::VobServer>(vobtest::uuid(1), dir);
  if (!v->start("127.0.1.1")) return nullptr;
  v->register_with(broker, vobtest::kLocalPath);
  credutl_sid_credentials_t owner{};
  credutl_str_to_sid("UNIX:UID-5000", &owner.usid);
  credutl_str_to_sid("UNIX:GID-6000", &owner.gsid);
  v->set_owner(owner);
  return v;
}

// What a case on the shared storage holds: the servers of with_vob, the vob server, hostA's
// mapper and the handle.
struct Served {
  vobtest::Servers *s = nullptr;
  std::unique_ptr<testbed::VobServer> vs;
  std::unique_ptr<testbed::Credmap> mapper;
  vobh_t v = nullptr;
  std::string root;  // the host root (Linux)
};

// In a child of with_vob, once e.mapper is made: the vob server acting on `stg` and the handle
// of the VOB registered by `global`, without the open check.  A failure ends the child with
// the check that failed.
inline void serve(Served &e, vobtest::Servers &s, testbed::Brokd &broker, const std::string &stg,
                  const std::string &global) {
  e.s = &s;
  CHILD_CHECK(e.mapper != nullptr);
  e.vs = vob_server_on(broker, stg);
  CHILD_CHECK(e.vs != nullptr);
  const tbs_uuid_t r = vobtest::uuid(1);
  CHILD_CHECK_EQ(map_long_register_replica(&r, &s.vob_oid, nullptr, global.c_str(), "hostA",
                                           vobtest::kLocalPath, 1, 1, &e.v),
                 0);
  CHILD_CHECK(e.v != nullptr);
}

}  // namespace sharetest

#endif
