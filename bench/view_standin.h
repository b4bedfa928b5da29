// The view stand-in of the view benchmarks: hostA's broker and view server, started in the
// process's benchmark host root, serving one view (kBenchView at "/vws/b.vws"), and a handle
// on that view over TCP, held for the whole process.
#ifndef QL_BENCH_VIEW_STANDIN_H
#define QL_BENCH_VIEW_STANDIN_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_clnt_oc.h"

namespace qlbench {

inline constexpr tbs_uuid_t kBenchView = {0x12345678, 0x1234, 0x5678, 0x9a, 0xbc, {1, 2, 3, 4, 5, 6}};

struct ViewStandIn {
  testbed::Brokd broker;
  testbed::ViewServer view;
  view_clnt_handle_t *handle = nullptr;

  // For call n of a loop: every 1024 calls the stand-in's record of requests is emptied, so
  // that it does not grow.
  void trim(int64_t n) {
    if (n % 1024 == 0) view.server().clear_requests();
  }
};

// Started at the first call, after `seed` (if any) has filled the model of the view, on which
// the builder it is given stands; later calls return the same stand-in.  Aborts when a server
// cannot start or the handle cannot be opened.
inline ViewStandIn &view_stand_in(void (*seed)(testbed::ViewFixture &) = nullptr) {
  static ViewStandIn *const s = [seed] {
    const std::string &root = host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *p = new ViewStandIn;  // lives for the process, as the handle on it does
    if (!p->broker.start("127.0.1.1") || !testbed::publish_brokd(root, p->broker.port())) abort();
    testbed::ViewFixture f(p->view.model());
    f.view(kBenchView, "/vws/b.vws");
    if (seed != nullptr) seed(f);
    if (!p->view.start("127.0.1.1")) abort();
    p->view.register_with(p->broker, "/vws");
    if (view_get_handle_config("\\\\a\\b", "hostA", "/vws/b.vws", &kBenchView, 1, &p->handle) != 0)
      abort();
    return p;
  }();
  return *s;
}

}  // namespace qlbench

#endif
