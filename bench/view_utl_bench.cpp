// The access-information file and the statistics call: loading a ".access_info" of 64 records
// beside a plain fgets / sscanf scan of the same file into a vector; loading files of 10^3,
// 10^4 and 10^5 keys beside the same scan keeping one record per key through a
// std::unordered_map (the load's time should grow with the file, no faster); and
// view_statistics beside a bare clnt_call of procedure 122 with the same records on the same
// RPC client.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_root.h"
#include "ks/credutl.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_clnt_stg.h"
#include "view/clnt/view_utl_ai.h"
#include "view/clnt/view_xdr_ctl.h"
#include "view_clnt_oc_priv.h"
#include "view_standin.h"

namespace {

constexpr int kRecords = 64;

// A storage directory C:\vws\<name> with an access-information file of `records` records of
// distinct keys.
void write_storage(const std::string &name, int records) {
  const std::string d = qlbench::host_root() + "/drive_c/vws/" + name;
  std::filesystem::create_directories(d);
  std::ofstream f(d + "/.access_info");
  f << "-ver 2\n";
  for (int i = 0; i < records; ++i)
    f << "-ai " << i % 4 << " " << i << " 0x0 NT:S-1-5-21-1-2-3-" << 1000 + i
      << " NT:S-1-5-21-1-2-3-513 0x" << std::hex << 0x5f000000 + i << std::dec << " host" << i
      << "\n";
}

const std::string &storage() {
  static const std::string *dir = [] {
    write_storage("b", kRecords);
    return new std::string(qlbench::host_root() + "/drive_c/vws/b");
  }();
  return *dir;
}

// The storage of `keys` keys, written once per size: its name under C:\vws.
std::string keyed_storage(int keys) {
  static std::unordered_map<int, std::string> made;
  auto it = made.find(keys);
  if (it == made.end()) {
    std::string name = "k";
    name += std::to_string(keys);
    write_storage(name, keys);
    it = made.emplace(keys, name).first;
  }
  return it->second;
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

void BM_LoadAccessInfoKeys(benchmark::State &state) {
  const int keys = int(state.range(0));
  const std::string dir = "C:\\vws\\" + keyed_storage(keys);
  for (auto _ : state) {
    view_raw_access_info_vec_t vec{};
    int rewrite = 0;
    if (view_load_raw_access_info_vec(dir.c_str(), &vec, &rewrite) != 0 ||
        vec.count != uint32_t(keys)) {
      state.SkipWithError("load failed");
      break;
    }
    view_free_raw_access_info_vec(&vec);
  }
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_LoadAccessInfoKeys)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The baseline of the keyed loads: the plain scan, each record kept once per key through a
// standard map of key to record index (a later line of a key replaces the earlier record).
void BM_PlainScanKeys(benchmark::State &state) {
  const int keys = int(state.range(0));
  const std::string path =
      qlbench::host_root() + "/drive_c/vws/" + keyed_storage(keys) + "/.access_info";
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "r");
    std::vector<view_raw_access_info_t> records;
    std::vector<std::string> hosts;
    std::unordered_map<int32_t, size_t> index;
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
      const auto [at, added] = index.emplace(r.key, records.size());
      if (added) {
        hosts.emplace_back(host);
        records.push_back(r);
      } else {
        hosts[at->second] = host;
        records[at->second] = r;
      }
    }
    if (f != nullptr) std::fclose(f);
    if (records.size() != size_t(keys)) {
      state.SkipWithError("scan failed");
      break;
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_PlainScanKeys)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// --- The statistics call ---

// The view answers its statistics with 16 pairs.
qlbench::ViewStandIn &stand_in() {
  return qlbench::view_stand_in([](testbed::ViewFixture &f) {
    f.current().ctl.statistics = std::vector<uint32_t>(32, 7);
  });
}

view_clnt_handle_t *held() { return stand_in().handle; }

void BM_ViewStatistics(benchmark::State &state) {
  view_clnt_handle_t *h = held();
  int64_t n = 0;
  for (auto _ : state) {
    stand_in().trim(++n);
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
    stand_in().trim(++n);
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
