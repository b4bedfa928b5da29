// The cost of the public entries' frame: vob_obj_get_name beside map_obj_get_name, answered by
// the name cache and by one RPC to the stand-in; and a scan of 1,000 objects in batches of 100
// through vob_ob_next_objs_all beside ob_next_objs, the bare cursor it frames.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "ks/pfm.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/vobdb/vobdb.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"

namespace {

constexpr vob_mtype_t kMtype = 30;
constexpr int kObjects = 1000;
constexpr int32_t kBatch = 100;

struct Setup {
  testbed::Brokd broker;
  testbed::Vobdb db;
  vobh_t vobh = nullptr;
  tbs_oid_t vob_oid{};
  tbs_dbid_t first = 0;
};

Setup &setup() {
  static Setup *s = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 hostA\n";
    auto *p = new Setup;
    pfm_init();
    if (!p->broker.start("127.0.1.1") || !testbed::publish_brokd(root, p->broker.port()) ||
        !p->db.start("127.0.1.1"))
      abort();
    p->db.register_with(p->broker);
    {
      auto g = p->db.lock();
      vobdb::Vob &vob = p->db.model().add_vob("/vobs/a\\db");
      p->vob_oid = vob.find(vob.vob_object())->oid;
      for (int i = 0; i < kObjects; ++i) {
        vobdb::Object o;
        o.mtype = kMtype;
        o.name = "object_" + std::to_string(i);
        db_dbid_t id = 0;
        vob.create(o, &id, true);
        if (i == 0) p->first = id;
      }
    }
    tbs_uuid_t replica{};
    replica.time_low = 0x77;
    if (map_long_register_replica(&replica, &p->vob_oid, "\\a", "\\\\hostA\\a", "hostA",
                                  "/vobs/a", 1, 1, &p->vobh) != 0)
      abort();
    map_db_enable_idle_timeout(p->vobh, 0);
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(p->vobh, 1, 1, &dbh) != 0 || map_db_end_trans(p->vobh, &dbh) != 0)
      abort();
    return p;
  }();
  return *s;
}

template <class Get>
void names(benchmark::State &state, bool cached, Get get) {
  Setup &s = setup();
  if (map_all_cache_action(s.vobh, cached ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE, 0) != 0) {
    state.SkipWithError("cache action failed");
    return;
  }
  char buf[256];
  uint32_t i = 0;
  for (auto _ : state) {
    const tbs_dbid_t dbid = s.first + tbs_dbid_t(cached ? i % 100 : i % kObjects);
    if (get(s.vobh, dbid, sizeof buf, buf) != 0) {
      state.SkipWithError("name failed");
      break;
    }
    benchmark::DoNotOptimize(buf);
    ++i;
    if (!cached && i % 4096 == 0) s.db.server().clear_requests();
  }
}

void BM_EntryNameCached(benchmark::State &state) { names(state, true, vob_obj_get_name); }
BENCHMARK(BM_EntryNameCached);
void BM_MapNameCached(benchmark::State &state) { names(state, true, map_obj_get_name); }
BENCHMARK(BM_MapNameCached);
void BM_EntryNameOneRpc(benchmark::State &state) { names(state, false, vob_obj_get_name); }
BENCHMARK(BM_EntryNameOneRpc)->Unit(benchmark::kMicrosecond);
void BM_MapNameOneRpc(benchmark::State &state) { names(state, false, map_obj_get_name); }
BENCHMARK(BM_MapNameOneRpc)->Unit(benchmark::kMicrosecond);

template <class Next>
void scan(benchmark::State &state, Next next) {
  Setup &s = setup();
  tbs_dbid_t out[kBatch];
  for (auto _ : state) {
    ob_cursor_t *cursor = nullptr;
    int64_t total = 0;
    do {
      int32_t n = 0;
      if (next(s.vobh, kMtype, &cursor, kBatch, out, &n) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      if (cursor != nullptr) total += n;
    } while (cursor != nullptr);
    if (total != kObjects) {
      state.SkipWithError("short scan");
      return;
    }
    s.db.server().clear_requests();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void BM_EntryNextObjsScan(benchmark::State &state) { scan(state, vob_ob_next_objs_all); }
BENCHMARK(BM_EntryNextObjsScan)->Unit(benchmark::kMillisecond);
void BM_BareNextObjsScan(benchmark::State &state) { scan(state, ob_next_objs); }
BENCHMARK(BM_BareNextObjsScan)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
