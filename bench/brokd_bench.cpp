// Getting and giving back a cached broker handle, finding a server, a remote host's information
// (kept on its connection) and a listing, beside a bare null call on a UDP client of the same
// stand-in broker: the cached get costs at most one contact every 5 seconds and the host
// information none after the first, so both should stay well below a round trip.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench_root.h"
#include "brokd/brokd_find.h"
#include "brokd/brokd_handle.h"
#include "brokd/brokd_hostinfo.h"
#include "brokd/brokd_list.h"
#include "testbed/brokd/brokd_standin.h"

namespace {

bool_t no_data(XDR *, ...) { return TRUE; }

testbed::Brokd &broker() {
  static testbed::Brokd *b = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *s = new testbed::Brokd;
    if (!s->start("127.0.1.1") || !testbed::publish_brokd(root, s->port())) abort();
    return s;
  }();
  return *b;
}

// The first get, outside the loop, makes the contact and proves the broker answers; giving the
// handle back leaves it for the loop's gets to find.
void BM_GetFreeCachedHandle(benchmark::State &state) {
  broker();
  brokd_handle_t *h = nullptr;
  if (brokd_get_handle("hostA", &h) != 0) {
    state.SkipWithError("no broker");
    return;
  }
  brokd_free_handle(h);
  int64_t n = 0;
  for (auto _ : state) {
    if (brokd_get_handle("hostA", &h) != 0) {
      state.SkipWithError("get failed");
      break;
    }
    brokd_free_handle(h);
    if (++n % 1024 == 0) broker().server().clear_requests();
  }
}
BENCHMARK(BM_GetFreeCachedHandle);

void BM_FindServer(benchmark::State &state) {
  broker().set_find({0, {{1, 1234}}, 0});
  brokd_handle_t *h = nullptr;
  if (brokd_get_handle("hostA", &h) != 0) {
    state.SkipWithError("no broker");
    return;
  }
  const tbs_uuid_t uuid = {1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11}};
  const brokd_rpc_trait_t trait = {390521, 1, 1};
  int64_t n = 0;
  for (auto _ : state) {
    brokd_server_addr_t addr;
    if (brokd_find_server(h, &trait, &uuid, "/vobs/x", &addr) != 0) {
      state.SkipWithError("find failed");
      break;
    }
    if (++n % 1024 == 0) broker().server().clear_requests();
  }
  brokd_free_handle(h);
}
BENCHMARK(BM_FindServer);

void BM_HostinfoKeptOnConnection(benchmark::State &state) {
  broker().set_hostinfo({"hostA", "Quillon", "8.0", "Windows NT"});
  int64_t n = 0;
  for (auto _ : state) {
    clnt_hostinfo_t info;
    if (brokd_hostinfo("hostA", &info) != 0) {
      state.SkipWithError("hostinfo failed");
      break;
    }
    brokd_hostinfo_free(&info);
    if (++n % 1024 == 0) broker().server().clear_requests();
  }
}
BENCHMARK(BM_HostinfoKeptOnConnection);

void BM_ListTenServers(benchmark::State &state) {
  // The library may call this function several times while it settles the iteration count. The
  // flag keeps the ten servers from being added again, which would lengthen the listing.
  static bool added = false;
  if (!added) {
    for (uint32_t i = 1; i <= 10; ++i) {
      testbed::Brokd::Server s;
      s.position = i;
      s.program = 390521;
      s.ports = {{AF_INET, 2000 + i}};
      s.path = "/vobs/server" + std::to_string(i);
      broker().add_server(s);
    }
    added = true;
  }
  brokd_handle_t *h = nullptr;
  if (brokd_get_handle("hostA", &h) != 0) {
    state.SkipWithError("no broker");
    return;
  }
  alignas(8) unsigned char buffer[BROKD_LIST_REPLY_MAX];
  int64_t n = 0;
  for (auto _ : state) {
    // Reset in every iteration so that each call asks for the listing from its start, not from
    // where the last one ended.
    uint32_t next = 0;
    size_t used = 0;
    int complete = 0;
    if (brokd_list_servers(h, 0, sizeof buffer, buffer, &next, &used, &complete) != 0) {
      state.SkipWithError("listing failed");
      break;
    }
    if (++n % 1024 == 0) broker().server().clear_requests();
  }
  brokd_free_handle(h);
}
BENCHMARK(BM_ListTenServers);

void BM_BareUdpNullCall(benchmark::State &state) {
  sockaddr_in address = broker().server().udp_address();
  // With RPC_ANYSOCK the client opens a socket of its own, and clnt_destroy closes it again.
  int sock = RPC_ANYSOCK;
  timeval wait = {3, 0};
  CLIENT *client = clntudp_create(&address, testbed::Brokd::kProg, testbed::Brokd::kVers, wait,
                                  &sock);
  if (client == nullptr) {
    state.SkipWithError("no client");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    // The total wait for one call. The 3 seconds given at creation are the resend interval, so a
    // lost datagram is sent again once before the call gives up at 5.
    timeval timeout = {5, 0};
    if (clnt_call(client, NULLPROC, no_data, nullptr, no_data, nullptr, timeout) != RPC_SUCCESS) {
      state.SkipWithError("null call failed");
      break;
    }
    if (++n % 1024 == 0) broker().server().clear_requests();
  }
  clnt_destroy(client);
}
BENCHMARK(BM_BareUdpNullCall);

}  // namespace
BENCHMARK_MAIN();
