// The cost of the public entries' frame: vob_obj_get_name beside map_obj_get_name, answered by
// the name cache and by one RPC to the stand-in; and a scan of 1,000 objects in batches of 100
// through vob_ob_next_objs_all beside ob_next_objs, the bare cursor it frames.
#include <benchmark/benchmark.h>

#include <string>

#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vobdb_setup.h"

namespace {

constexpr vob_mtype_t kMtype = 30;
constexpr int kObjects = 1000;
constexpr int32_t kBatch = 100;

// The shared database setup with 1,000 named objects of one kind added, made once.
struct Setup {
  qlbench::VobdbSetup &base;
  tbs_dbid_t first = 0;
};

// The setup is built on the first call and kept by a pointer that is not deleted, so the objects
// and the reference to the base stay valid for every benchmark in the process.
Setup &setup() {
  static Setup *s = [] {
    auto *p = new Setup{qlbench::vobdb_setup()};
    auto g = p->base.db.lock();
    for (int i = 0; i < kObjects; ++i) {
      vobdb::Object o;
      o.mtype = kMtype;
      o.name = "object_" + std::to_string(i);
      db_dbid_t id = 0;
      p->base.vob->create(o, &id, true);
      // Only the first dbid is kept; names() reaches the others by adding an offset, so the
      // objects must receive consecutive dbids.
      if (i == 0) p->first = id;
    }
    return p;
  }();
  return *s;
}

template <class Get>
void names(benchmark::State &state, bool cached, Get get) {
  Setup &s = setup();
  // The handle is shared by all the benchmarks here, so each run sets the cache mode it needs
  // instead of relying on what the previous one left.
  if (map_all_cache_action(s.base.vobh, cached ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE, 0) != 0) {
    state.SkipWithError("cache action failed");
    return;
  }
  char buf[256];
  uint32_t i = 0;
  for (auto _ : state) {
    // The cached runs cycle through 100 names, so lookups repeat early; the others cycle through
    // all 1,000. At i = 1234 the offset is 34 when cached and 234 when not.
    const tbs_dbid_t dbid = s.first + tbs_dbid_t(cached ? i % 100 : i % kObjects);
    if (get(s.base.vobh, dbid, sizeof buf, buf) != 0) {
      state.SkipWithError("name failed");
      break;
    }
    benchmark::DoNotOptimize(buf);
    ++i;
    if (!cached && i % 4096 == 0) s.base.db.server().clear_requests();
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
      if (next(s.base.vobh, kMtype, &cursor, kBatch, out, &n) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      // A null cursor after a call ends the scan, and that call's count is not added. With batches
      // of at most 100, reaching 1,000 takes at least ten counted calls and then the one that ends
      // the scan.
      if (cursor != nullptr) total += n;
    } while (cursor != nullptr);
    // The test is for equality, so further objects of this kind in the shared database would also
    // stop the run.
    if (total != kObjects) {
      state.SkipWithError("short scan");
      return;
    }
    s.base.db.server().clear_requests();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void BM_EntryNextObjsScan(benchmark::State &state) { scan(state, vob_ob_next_objs_all); }
BENCHMARK(BM_EntryNextObjsScan)->Unit(benchmark::kMillisecond);
void BM_BareNextObjsScan(benchmark::State &state) { scan(state, ob_next_objs); }
BENCHMARK(BM_BareNextObjsScan)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
