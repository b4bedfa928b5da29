// A simulated host "hostA" (127.0.1.1) with a location broker and a credentials mapping
// server, started inside a child process that holds the client's per-process state.
#ifndef QL_TESTS_CREDMAP_CREDMAP_FIXTURE_H
#define QL_TESTS_CREDMAP_CREDMAP_FIXTURE_H

#include <functional>
#include <memory>
#include <string>

#include "credmap/credmap.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/credmap/credmap_standin.h"

namespace credmaptest {

inline credutl_sid_t sid_of(const char *text) {
  credutl_sid_t sid{};
  credutl_str_to_sid(text, &sid);
  return sid;
}

inline std::string sid_text(const credutl_sid_t &sid) {
  char buf[CREDUTL_SID_STR_SIZE];
  return credutl_sid_to_str(&sid, buf);
}

// Two users, three groups: pat (UNIX ids) in staff and devs, ntuser with an NT SID.
inline void add_accounts(testbed::Credmap &s) {
  s.add_group({"staff", 100, sid_of("UNIX:GID-100")});
  s.add_group({"devs", 101, sid_of("UNIX:GID-101")});
  s.add_group({"ntgroup", 102, sid_of("NT:S-1-5-21-1-2-3-1102")});
  s.add_user({"pat", 1000, sid_of("UNIX:UID-1000"), "staff", 100, sid_of("UNIX:GID-100"),
              "Pat Smith", "C:\\users\\pat", {"staff", "devs", "gone"}});
  s.add_user({"ntuser", 1001, sid_of("NT:S-1-5-21-1-2-3-1001"), "staff", 100,
              sid_of("UNIX:GID-100"), "", "", {}});
}

class HostA : public qltest::HostTest {
 protected:
  void SetUp() override {
    qltest::HostTest::SetUp();
    host().write_file("etc/hosts", "127.0.1.1 hostA\n127.0.1.2 hostB\n");
    host().write_file("drive_c/P/var/config/.keep", "");
    host().write_file("drive_c/P/var/cache/.keep", "");  // the private area's file
  }
  // Runs `body` in a child of the installed product, without servers.
  qltest::ChildResult plain_child(const std::function<int()> &body) {
    return qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      return body();
    });
  }
  // Runs `body` in a child with the broker and the mapping server of hostA; `script` sets the
  // server up before it is registered.
  qltest::ChildResult child(const std::function<void(testbed::Credmap &)> &script,
                            const std::function<int(testbed::Credmap &)> &body,
                            const std::string &os_name = "Linux") {
    return qltest::run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      auto broker = std::make_unique<testbed::Brokd>();
      CHILD_CHECK(broker->start("127.0.1.1"));
      CHILD_CHECK(testbed::publish_brokd(host().path(), broker->port()));
      auto server = std::make_unique<testbed::Credmap>();
      add_accounts(*server);
      if (script) script(*server);
      CHILD_CHECK(server->start("127.0.1.1"));
      server->register_with(*broker, os_name);
      int rc = body(*server);
      server->stop();
      return rc;
    });
  }
};

}  // namespace credmaptest

#endif
