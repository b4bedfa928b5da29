// What the benchmarks of a road through dynamic view "vw" share: the view side and its start,
// file handles of the stand-in view's objects, the benchmarks' VOB mounted by the stand-in driver at a root of the view,
// the view entered in the registry with its client handle opened, and a server's recorded
// requests sent again as their bytes.
#ifndef QL_BENCH_VIEW_ROAD_H
#define QL_BENCH_VIEW_ROAD_H

#include <arpa/inet.h>
#include <rpc/rpc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "db_replay.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "testbed/standin.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_clnt_oc.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace qlbench {

// The view side of a road through view "vw" and the benchmarks' VOB: the stand-in driver with
// its views and VOBs, the view server, the view's client handle, the vob server and the
// caller's event record.
struct ViewSide {
  VobsvrSetup server;
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  testbed::DezoVobs vobs;
  testbed::ViewServer view;
  view_clnt_handle_t *handle = nullptr;
  vob_event_info_t event{};
  explicit ViewSide(const std::string &root) : driver(root), views(driver), vobs(driver) {}
};

// The host root with drive M: mapped to its "mdrive" holding `dirs` (below M:), no snapshot
// workspace, and the stand-in driver of `side` serving; then the database and vob servers
// of the benchmarks' VOB.  The drive map is read when the host layer starts, and whether a
// driver serves is settled once per process: both go first.  Aborts when a server does not
// start.
inline VobdbSetup &start_view_side(ViewSide &side, const std::string &dirs) {
  setenv("ORVEX_NO_WS", "TRUE", 1);
  const std::string &root = host_root();
  std::filesystem::create_directories(root + "/mdrive/" + dirs);
  std::ofstream(root + "/host.conf", std::ios::app) << "drive.m = " << root << "/mdrive\n";
  if (!side.driver.start(DEZO_VIEW_ROOT_TYPE)) abort();
  VobdbSetup &s = vobdb_setup();
  start_vobsvr(s, &side.server);
  return s;
}

// The handle of the stand-in view's object `n`.
inline view_fhandle_t view_fh(uint32_t n) {
  view_fhandle_t f{};
  f.words[0] = n;
  return f;
}

// The benchmarks' VOB (tag \a, replica 0x77) mounted at `root`, its storage pathname `stg`.
inline void mount_vob_a(testbed::DezoVobs &vobs, const VobdbSetup &s, const char *root,
                        const std::string &stg) {
  vobs.with([&](testbed::DezoVobModel &m) {
    testbed::DezoVob a;
    a.tag = "\\a";
    a.root = root;
    a.stg_path = stg;
    a.host = "hostA";
    a.host_path = "/vobs/a";
    a.vob_oid = s.vob_oid;
    a.replica_uuid.time_low = 0x77;
    m.vobs = {a};
    m.not_found = TBS_ST_NOT_OBJECT;
    return 0;
  });
}

// View `tag` of hostA stored at `stg` in the registry (its object and its tag in "site"), and
// the client's handle of it; aborts when the handle cannot be had.
inline view_clnt_handle_t *enter_view(VobdbSetup &s, const char *tag, const char *stg,
                                      const tbs_uuid_t &uuid) {
  char text[64];
  tbs_uuid_to_str(&uuid, text);
  const std::string global = std::string("\\\\hostA\\vws\\") + tag + ".vws";
  s.registry->put(RGY_DB_VIEW_OBJECT, std::string("-hostname=hostA;-local_path=") + stg +
                                          ";-view_uuid=" + text + ";");
  s.registry->put(RGY_DB_VIEW_TAG,
                  std::string("-tag=") + tag + ";-hostname=hostA;-global_path=" + global +
                      ";-view_uuid=" + text + ";",
                  "site");
  view_clnt_handle_t *h = nullptr;
  if (view_get_handle_config("", "hostA", stg, &uuid, 0, &h) != 0) abort();
  return h;
}

// An answer read and dropped.
inline bool_t dropped_answer(XDR *, void *) { return TRUE; }

// A server's requests of one round, sent as their bytes over TCP on a connection of their own
// to hostA's `port`; each answer is read and dropped.
struct RequestReplay {
  CLIENT *client = nullptr;
  std::vector<testbed::Request> calls;
  RequestReplay() = default;
  RequestReplay(const RequestReplay &) = delete;
  RequestReplay &operator=(const RequestReplay &) = delete;
  ~RequestReplay() {
    if (client != nullptr) clnt_destroy(client);
  }
  bool open(uint16_t port) {
    if (calls.empty()) return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.1.1", &at.sin_addr);
    int sock = RPC_ANYSOCK;
    client = clnttcp_create(&at, calls.front().prog, calls.front().vers, &sock, 0, 0);
    return client != nullptr;
  }
  bool send() {
    const timeval tv = {60, 0};
    for (testbed::Request &r : calls)
      if (clnt_call(client, r.proc, reinterpret_cast<xdrproc_t>(&put_raw),
                    reinterpret_cast<caddr_t>(&r.args),
                    reinterpret_cast<xdrproc_t>(&dropped_answer), nullptr, tv) != RPC_SUCCESS)
        return false;
    return true;
  }
};

}  // namespace qlbench

#endif
