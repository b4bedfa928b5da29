// The access-information file and the statistics call: loading a ".access_info" of 64 records
// beside a plain fgets / sscanf scan of the same file into a vector, and view_statistics beside
// a bare clnt_call of procedure 122 with the same records on the same RPC client.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_root.h"
#include "ks/credutl.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_clnt_stg.h"
#include "view/clnt/view_utl_ai.h"
#include "view/clnt/view_xdr_ctl.h"
#include "view_clnt_oc_priv.h"

namespace {

const tbs_uuid_t kView = {0x12345678, 0x1234, 0x5678, 0x9a, 0xbc, {1, 2, 3, 4, 5, 7}};
constexpr int kRecords = 64;

// A storage directory with an access-information file of kRecords records.
const std::string &storage() {
  static const std::string *dir = [] {
    const std::string &root = qlbench::host_root();
    auto *d = new std::string(root + "/drive_c/vws/b");
    std::filesystem::create_directories(*d);
    std::ofstream f(*d + "/.access_info");
    f << "-ver 2\n";
    for (int i = 0; i < kRecords; ++i)
      f << "-ai " << i % 4 << " " << i << " 0x0 NT:S-1-5-21-1-2-3-" << 1000 + i
        << " NT:S-1-5-21-1-2-3-513 0x" << std::hex << 0x5f000000 + i << std::dec << " host"
        << i << "\n";
    return d;
  }();
  return *dir;
}

void BM_LoadAccessInfo(benchmark::State &state) {
  storage();
  for (auto _ : state) {
    view_raw_access_info_vec_t vec{};
    int rewrite = 0;
    if (view_load_raw_access_info_vec("C:\\vws\\b", &vec, &rewrite) != 0 ||
        vec.count != kRecords) {
      state.SkipWithError("load failed");
      break;
    }
    view_free_raw_access_info_vec(&vec);
  }
}
BENCHMARK(BM_LoadAccessInfo);

// The baseline: the same lines through fgets and sscanf into records, SIDs parsed as well.
void BM_PlainScan(benchmark::State &state) {
  const std::string path = storage() + "/.access_info";
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "r");
    std::vector<view_raw_access_info_t> records;
    std::vector<std::string> hosts;
    char line[1024];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      view_raw_access_info_t r{};
      char us[1024], gs[1024], host[1024];
      unsigned flags = 0;
      uint64_t time = 0;
      if (std::sscanf(line, "-ai %d %d 0x%x %1023s %1023s 0x%" SCNx64 " %1023s", &r.kind, &r.key,
                      &flags, us, gs, &time, host) != 7)
        continue;
      credutl_str_to_sid(us, &r.user);
      credutl_str_to_sid(gs, &r.group);
      r.flags = flags;
      r.time = int64_t(time);
      hosts.emplace_back(host);
      records.push_back(r);
    }
    if (f != nullptr) std::fclose(f);
    if (records.size() != kRecords) {
      state.SkipWithError("scan failed");
      break;
    }
    benchmark::DoNotOptimize(records.data());
  }
}
BENCHMARK(BM_PlainScan);

// --- The statistics call ---

struct Servers {
  testbed::Brokd broker;
  testbed::ViewServer view;
};

Servers *the_servers = nullptr;

// Every 1024 calls the stand-in's record of requests is emptied, so that it does not grow.
void trim(int64_t n) {
  if (n % 1024 == 0) the_servers->view.server().clear_requests();
}

view_clnt_handle_t *held() {
  static view_clnt_handle_t *h = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *s = new Servers;
    if (!s->broker.start("127.0.1.1") || !testbed::publish_brokd(root, s->broker.port())) abort();
    testbed::ViewFixture(s->view.model()).view(kView, "/vws/b.vws");
    s->view.model().find(kView)->ctl.statistics = std::vector<uint32_t>(32, 7);
    if (!s->view.start("127.0.1.1")) abort();
    s->view.register_with(s->broker, "/vws");
    view_clnt_handle_t *out = nullptr;
    if (view_get_handle_config("\\\\a\\b", "hostA", "/vws/b.vws", &kView, 1, &out) != 0) abort();
    the_servers = s;
    return out;
  }();
  return h;
}

void BM_ViewStatistics(benchmark::State &state) {
  view_clnt_handle_t *h = held();
  int64_t n = 0;
  for (auto _ : state) {
    trim(++n);
    uint32_t *values = nullptr;
    int pairs = 0;
    if (view_statistics(h, &values, &pairs) != 0 || pairs != 16) {
      state.SkipWithError("call failed");
      break;
    }
    view_free_statistics(h, values, pairs);
  }
}
BENCHMARK(BM_ViewStatistics);

void BM_BareStatisticsCall(benchmark::State &state) {
  view_shared_handle_t *v = held()->vsh;
  int64_t n = 0;
  for (auto _ : state) {
    trim(++n);
    view_null_req_t req{};
    req.client_id = v->client_id;
    req.xid = v->xid++;
    req.view_uuid = v->view_uuid;
    view_statistics_reply_t reply{};
    const timeval wait{305, 0};
    if (clnt_call(v->conn.client, VIEW_PROC_STATISTICS,
                  reinterpret_cast<xdrproc_t>(xdr_view_null_req_t), reinterpret_cast<caddr_t>(&req),
                  reinterpret_cast<xdrproc_t>(xdr_view_statistics_reply_t),
                  reinterpret_cast<caddr_t>(&reply), wait) != RPC_SUCCESS) {
      state.SkipWithError("call failed");
      break;
    }
    clnt_freeres(v->conn.client, reinterpret_cast<xdrproc_t>(xdr_view_statistics_reply_t),
                 reinterpret_cast<caddr_t>(&reply));
  }
}
BENCHMARK(BM_BareStatisticsCall);

}  // namespace

BENCHMARK_MAIN();
