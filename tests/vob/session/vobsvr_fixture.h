// Test support of the vob server client: hostA (127.0.1.1) runs the vob server stand-in of the
// replica kReplica stored at kStgPath (a directory of the host root) and a credentials mapper
// that knows the test's user as UNIX:UID-5000 / UNIX:GID-6000.  Each case runs in a child that
// starts the servers itself.
#ifndef QL_TESTS_VOB_SESSION_VOBSVR_FIXTURE_H
#define QL_TESTS_VOB_SESSION_VOBSVR_FIXTURE_H

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "brokd_hosts.h"
#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "ks/pfm.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/session/vobsvr.h"

namespace vobsvrtest {

inline constexpr char kStgPath[] = "/vobs/a.vbs";

inline tbs_uuid_t replica(int n = 1) {
  tbs_uuid_t u{};
  u.time_low = 0x5100u + uint32_t(n);
  u.time_mid = 0x3333;
  u.node[5] = uint8_t(n);
  return u;
}

inline credutl_sid_t sid_of(const char *text) {
  credutl_sid_t s{};
  credutl_str_to_sid(text, &s);
  return s;
}

struct Servers {
  std::unique_ptr<testbed::VobServer> vob;
  testbed::Credmap mapper;
  credutl_sid_credentials_t me{};      // the caller, local form
  credutl_sid_credentials_t remote{};  // the caller as hostA knows it
};

class VobsvrTest : public brokdtest::BrokdHosts {
 protected:
  // The storage directory as the stand-in sees it.
  std::string stg_dir() { return host().path() + "/vobstg"; }

  // Runs body(s) in a child with the servers started; `level` is the server's.
  qltest::ChildResult with_server(const std::function<int(Servers &)> &body) {
    std::filesystem::create_directories(stg_dir());
    return child([&]() -> int {
      pfm_init();
      Servers s;
      s.vob = std::make_unique<testbed::VobServer>(replica(), stg_dir());
      CHILD_CHECK(s.vob->start("127.0.1.1"));
      s.vob->register_with(broker(0), kStgPath);
      CHILD_CHECK_EQ(credutl_get_sid_credentials(&s.me), 0);
      credutl_string_credentials_t names{};
      CHILD_CHECK_EQ(credutl_sid_credentials_to_string_credentials(&s.me, &names), 0);
      const credutl_sid_t uid = sid_of("UNIX:UID-5000"), gid = sid_of("UNIX:GID-6000");
      s.mapper.add_user({names.user, 5000, uid, names.group, 6000, gid, "", "", {}});
      s.mapper.add_group({names.group, 6000, gid});
      credutl_free_string_credentials(&names);
      CHILD_CHECK(s.mapper.start("127.0.1.1"));
      s.mapper.register_with(broker(0));
      s.remote.usid = uid;
      s.remote.gsid = gid;
      s.vob->set_owner(s.remote);
      return body(s);
    });
  }

  // What the internal errors of the case logged.
  std::string event_log() {
    std::string all;
    const std::string dir = host().path() + "/eventlog";
    if (!std::filesystem::exists(dir)) return all;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      all += qltest::read_file(entry.path().string());
    return all;
  }

  static vobsvr_handle_t *open_a(bool tcp = true, tbs_status_t *status = nullptr) {
    vobsvr_handle_t *h = nullptr;
    const tbs_uuid_t r = replica();
    const tbs_status_t st = vobsvr_get_handle("hostA", kStgPath, &r, tcp ? 1 : 0, &h);
    if (status != nullptr) *status = st;
    return h;
  }
};

}  // namespace vobsvrtest

#endif
