// What the benchmarks of a road through dynamic view "vw" share: file handles of the stand-in
// view's objects, the benchmarks' VOB mounted by the stand-in driver at a root of the view,
// the view entered in the registry with its client handle opened, and a server's recorded
// requests sent again as their bytes.
#ifndef QL_BENCH_VIEW_ROAD_H
#define QL_BENCH_VIEW_ROAD_H

#include <arpa/inet.h>
#include <rpc/rpc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "db_replay.h"
#include "testbed/dezo_vobs.h"
#include "testbed/standin.h"
#include "view/clnt/view_clnt_oc.h"
#include "vobdb_setup.h"

namespace qlbench {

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
