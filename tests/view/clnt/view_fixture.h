// Test support of the view client: simulated hosts (brokdtest::BrokdHosts) where hostA runs a
// view server and a credentials mapping server that knows the caller, hostB a second view
// server, and this host a third; hostC holds the registry.  Each case runs in a child that
// starts every server itself, so no serving thread exists when the test process forks.
#ifndef QL_TESTS_VIEW_CLNT_VIEW_FIXTURE_H
#define QL_TESTS_VIEW_CLNT_VIEW_FIXTURE_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "../../brokd/brokd_hosts.h"
#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "ks/credutl_client.h"
#include "testbed/brokd/rgy_standin.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_clnt_oc.h"
#include "view_clnt_oc_priv.h"

namespace viewtest {

inline tbs_uuid_t view_uuid(int n) {
  tbs_uuid_t u{};
  u.time_low = 0x1000u + uint32_t(n);
  u.time_mid = 0x2222;
  u.time_hi_and_version = 0x3333;
  u.node[5] = uint8_t(n);
  return u;
}

inline std::string uuid_text(const tbs_uuid_t &u) {
  char buf[64];
  return tbs_uuid_to_str(&u, buf);
}

inline std::string host_path(int n) { return "/vws/v" + std::to_string(n) + ".vws"; }

// The servers of one child.
struct Servers {
  testbed::Brokd *brokd_a = nullptr;
  testbed::ViewServer a, b, local;
  testbed::Credmap mapper;
  std::unique_ptr<testbed::Registry> registry;
};

class ViewTest : public brokdtest::BrokdHosts {
 protected:
  // Runs `body` in a child with the servers started; views 1 to 6 are seeded on hostA's view
  // server and `script` adjusts the servers before the body runs.
  qltest::ChildResult with_views(const std::function<void(Servers &)> &script,
                                 const std::function<int(Servers &)> &body) {
    install_broker();  // this host serves views too
    // A contact answered late on a loaded machine must not count as silence.
    host().set_setting("view.contact_timeout", "60");
    return child([&]() -> int {
      if (ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "hostC", nullptr) != 0) return 80;
      if (ntregy_set_param(NTREGY_PARAM_REGION, "site", nullptr) != 0) return 81;
      Servers s;
      s.brokd_a = &broker(0);
      credutl_sid_credentials_t own{};
      if (credutl_get_sid_credentials(&own) != 0) return 82;
      credutl_string_credentials_t names{};
      if (credutl_sid_credentials_to_string_credentials(&own, &names) != 0) return 83;
      credutl_sid_t uid{}, gid{};
      credutl_str_to_sid("UNIX:UID-5000", &uid);
      credutl_str_to_sid("UNIX:GID-6000", &gid);
      // The server host knows the caller's accounts by their bare names.
      auto bare = [](const char *name) {
        const std::string n = name != nullptr ? name : "";
        return n.substr(n.find_first_of("/\\") + 1);
      };
      s.mapper.add_user({bare(names.user), 5000, uid, bare(names.group), 6000, gid, "", "", {}});
      s.mapper.add_group({bare(names.group), 6000, gid});
      credutl_free_string_credentials(&names);
      if (!s.mapper.start("127.0.1.1")) return 84;
      s.mapper.register_with(broker(0));
      testbed::ViewFixture fa(s.a.model());
      for (int n = 1; n <= 6; ++n) fa.view(view_uuid(n), host_path(n));
      if (!s.a.start("127.0.1.1") || !s.b.start("127.0.1.2") || !s.local.start("127.0.0.1"))
        return 85;
      s.a.register_with(broker(0), "/vws");
      s.b.register_with(broker(1), "/vws");
      s.local.register_with(local(), "/vws");
      s.registry = std::make_unique<testbed::Registry>(broker(2));
      if (script) script(s);
      return body(s);
    });
  }

  // Finds of the view server's program that `b` answered.
  static int view_finds(testbed::Brokd &b) {
    int n = 0;
    for (const auto &r : b.requests_of(71)) {
      if (r.args.size() >= 12 && (uint32_t(r.args[8]) << 24 | uint32_t(r.args[9]) << 16 |
                                  uint32_t(r.args[10]) << 8 | r.args[11]) == VIEW_PROGRAM)
        ++n;
    }
    return n;
  }
};

}  // namespace viewtest

#endif
