// A fully cached mapping of the caller's SID credentials to a host that is not Windows (every
// pair in the private area's tables: no call leaves the process), beside one bare null call on
// a UDP client of the stand-in mapping server of that host.  The cached mapping should cost a
// small fraction of the round trip.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench_root.h"
#include "credmap/credmap.h"
#include "credmap/credmap_map.h"
#include "ks/credutl.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/credmap/credmap_standin.h"

namespace {

// Filter for both directions of the null call: nothing is encoded or decoded, and TRUE lets the
// call go on. The variadic form lets it be passed as an xdrproc_t without a cast.
bool_t no_data(XDR *, ...) { return TRUE; }

credutl_sid_t sid_of(const char *text) {
  credutl_sid_t sid{};
  credutl_str_to_sid(text, &sid);
  return sid;
}

struct Servers {
  testbed::Brokd broker;
  testbed::Credmap credmap;
};

// Built on the first call and kept until the process ends, since the object is allocated with new
// and not deleted. The broker runs before the mapping server registers with it; a failed start
// aborts.
Servers &servers() {
  static Servers *s = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *v = new Servers;
    if (!v->broker.start("127.0.1.1") || !testbed::publish_brokd(root, v->broker.port())) abort();
    credutl_sid_credentials_t own{};
    credutl_string_credentials_t names{};
    if (credutl_get_sid_credentials(&own) != 0 ||
        credutl_sid_credentials_to_string_credentials(&own, &names) != 0)
      abort();
    v->credmap.add_user({names.user, 5000, sid_of("UNIX:UID-5000"), names.group, 6000,
                         sid_of("UNIX:GID-6000"), "", "", {}});
    v->credmap.add_group({names.group, 6000, sid_of("UNIX:GID-6000")});
    for (int i = 0; i < names.ngroups; ++i)
      v->credmap.add_group({names.groups[i], 6001 + i, sid_of("UNIX:GID-6001")});
    // Freed only here because the loop above still reads the group names.
    credutl_free_string_credentials(&names);
    if (!v->credmap.start("127.0.1.1")) abort();
    v->credmap.register_with(v->broker, "Linux");
    return v;
  }();
  return *s;
}

void BM_CachedLocalToRemote(benchmark::State &state) {
  servers();
  credutl_sid_credentials_t own{}, out{};
  // This first mapping is made outside the timed loop, so that the pairs are in the tables before
  // timing starts.
  if (credutl_get_sid_credentials(&own) != 0 ||
      credmap_local_to_remote_sid(&own, "hostA", &out) != 0) {
    state.SkipWithError("no mapping");
    return;
  }
  const size_t before = servers().credmap.request_count();
  for (auto _ : state) {
    credmap_local_to_remote_sid(&own, "hostA", &out);
    benchmark::DoNotOptimize(out);
  }
  // An unchanged count shows that the loop sent no request to the mapping server; otherwise the
  // timings would include round trips, and the run is marked as an error.
  if (servers().credmap.request_count() != before) state.SkipWithError("not all cached");
}
BENCHMARK(BM_CachedLocalToRemote);

void BM_BareNullCall(benchmark::State &state) {
  servers();
  sockaddr_in addr = servers().credmap.server().udp_address();
  // With RPC_ANYSOCK the library opens a socket of its own, which clnt_destroy closes.
  int sock = RPC_ANYSOCK;
  // The interval after which an unanswered datagram is sent again; the timeout of 5 seconds below
  // bounds the whole call.
  timeval wait{1, 0};
  CLIENT *c = clntudp_create(&addr, testbed::Credmap::kProg, testbed::Credmap::kVers, wait, &sock);
  if (!c) {
    state.SkipWithError("no client");
    return;
  }
  timeval timeout{5, 0};
  int64_t n = 0;
  for (auto _ : state) {
    if (clnt_call(c, NULLPROC, no_data, nullptr, no_data, nullptr, timeout) != RPC_SUCCESS) {
      state.SkipWithError("call failed");
      break;
    }
    // Keeps the server's record of requests from growing with the number of iterations.
    if (++n % 1024 == 0) servers().credmap.server().clear_requests();
  }
  clnt_destroy(c);
}
BENCHMARK(BM_BareNullCall);

}  // namespace

BENCHMARK_MAIN();
