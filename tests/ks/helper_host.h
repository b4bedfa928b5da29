// The id helper host "helper1" (127.0.1.1) that Windows 95 and 98 ask for their accounts: its
// location broker and its stand-in credentials mapping server.  Start it in the process that
// asks it, never in one that forks afterwards.
#ifndef QL_TESTS_KS_HELPER_HOST_H
#define QL_TESTS_KS_HELPER_HOST_H

#include <string>

#include "testbed/brokd/brokd_standin.h"
#include "testbed/credmap/credmap_standin.h"

namespace kstest {

constexpr char kHelperHosts[] = "127.0.1.1 helper1\n";  // the host root's "etc/hosts"

struct HelperHost {
  testbed::Brokd broker;
  testbed::Credmap server;  // give it its accounts before start; it stops first

  // Starts both and publishes the broker's port under `root`; false when either fails.
  bool start(const std::string &root) {
    if (!broker.start("127.0.1.1") || !testbed::publish_brokd(root, broker.port())) return false;
    if (!server.start("127.0.1.1")) return false;
    server.register_with(broker);
    return true;
  }
};

}  // namespace kstest

#endif
