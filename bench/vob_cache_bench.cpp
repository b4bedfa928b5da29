// The per-VOB caches on their hot paths beside their natural baselines: a meta-type answered
// by the cache beside std::unordered_map<uint32_t, uint32_t>::find, and a name answered by the
// cache (the caller's identity compared with the cache's included) beside a map lookup and a
// copy of the name; each also beside the same lookup behind a call, the floor of an operation
// that lives in another library.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "ks/pfm.h"
#include "vob/session/map.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"

namespace {

constexpr uint32_t kObjects = 200;  // within the meta-type cache's bound

vobh_t handle() {
  static vobh_t h = [] {
    pfm_init();
    tbs_oid_t vob{};
    vob.time_low = 0x55;
    tbs_uuid_t replica{};
    replica.time_low = 0x77;
    vobh_t v = nullptr;
    if (map_long_register_replica(&replica, &vob, "\\a", "\\\\hostA\\a", "hostA", "/vobs/a", 1,
                                  1, &v) != 0 ||
        map_all_cache_action(v, VOB_CACHE_ENABLE, 0) != 0)
      abort();
    for (uint32_t d = 1; d <= kObjects; ++d) {
      map_mtype_cache_save(v, d, 13);
      map_name_cache_save(v, d, 13, ("branch_type_" + std::to_string(d)).c_str());
    }
    return v;
  }();
  return h;
}

void BM_MtypeFromCache(benchmark::State &state) {
  vobh_t h = handle();
  uint32_t d = 0;
  for (auto _ : state) {
    int32_t mtype = 0;
    if (map_obj_get_mtype(h, d % kObjects + 1, &mtype) != 0) {
      state.SkipWithError("not cached");
      break;
    }
    benchmark::DoNotOptimize(mtype);
    ++d;
  }
}
BENCHMARK(BM_MtypeFromCache);

void BM_MtypeUnorderedMapFind(benchmark::State &state) {
  std::unordered_map<uint32_t, uint32_t> map;
  for (uint32_t d = 1; d <= kObjects; ++d) map[d] = 13;
  uint32_t d = 0;
  for (auto _ : state) {
    auto it = map.find(d % kObjects + 1);
    benchmark::DoNotOptimize(it->second);
    ++d;
  }
}
BENCHMARK(BM_MtypeUnorderedMapFind);

// The floor an operation's own form sets: an exported function of another library, called
// through its linkage entry, that counts its probe and hit.  The same map lookup behind a call
// the compiler cannot see through, with the two counts.
struct Counts {
  uint32_t probes = 0, hits = 0;
};

[[gnu::noinline]] int find_mtype(const std::unordered_map<uint32_t, uint32_t> *map, Counts *c,
                                 uint32_t dbid, int32_t *mtype) {
  ++c->probes;
  auto it = map->find(dbid);
  if (it == map->end()) return 1;
  ++c->hits;
  *mtype = int32_t(it->second);
  return 0;
}

void BM_MtypeMapFindBehindCall(benchmark::State &state) {
  std::unordered_map<uint32_t, uint32_t> map;
  for (uint32_t d = 1; d <= kObjects; ++d) map[d] = 13;
  auto *volatile call = &find_mtype;
  Counts counts;
  uint32_t d = 0;
  for (auto _ : state) {
    int32_t mtype = 0;
    benchmark::DoNotOptimize(call(&map, &counts, d % kObjects + 1, &mtype));
    benchmark::DoNotOptimize(mtype);
    ++d;
  }
}
BENCHMARK(BM_MtypeMapFindBehindCall);

void BM_NameFromCache(benchmark::State &state) {
  vobh_t h = handle();
  char buf[256];
  uint32_t d = 0;
  for (auto _ : state) {
    if (map_obj_get_name(h, d % kObjects + 1, sizeof buf, buf) != 0) {
      state.SkipWithError("not cached");
      break;
    }
    benchmark::DoNotOptimize(buf);
    ++d;
  }
}
BENCHMARK(BM_NameFromCache);

void BM_NameMapLookupAndCopy(benchmark::State &state) {
  std::unordered_map<uint32_t, std::string> map;
  for (uint32_t d = 1; d <= kObjects; ++d) map[d] = "branch_type_" + std::to_string(d);
  char buf[256];
  uint32_t d = 0;
  for (auto _ : state) {
    auto it = map.find(d % kObjects + 1);
    memcpy(buf, it->second.c_str(), it->second.size() + 1);
    benchmark::DoNotOptimize(buf);
    ++d;
  }
}
BENCHMARK(BM_NameMapLookupAndCopy);

[[gnu::noinline]] int find_name(const std::unordered_map<uint32_t, std::string> *map, Counts *c,
                                uint32_t dbid, size_t size, char *buf) {
  ++c->probes;
  auto it = map->find(dbid);
  if (it == map->end()) return 1;
  ++c->hits;
  if (it->second.size() + 1 > size) return 2;
  memcpy(buf, it->second.c_str(), it->second.size() + 1);
  return 0;
}

void BM_NameMapLookupAndCopyBehindCall(benchmark::State &state) {
  std::unordered_map<uint32_t, std::string> map;
  for (uint32_t d = 1; d <= kObjects; ++d) map[d] = "branch_type_" + std::to_string(d);
  auto *volatile call = &find_name;
  Counts counts;
  char buf[256];
  uint32_t d = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(&map, &counts, d % kObjects + 1, sizeof buf, buf));
    benchmark::DoNotOptimize(buf);
    ++d;
  }
}
BENCHMARK(BM_NameMapLookupAndCopyBehindCall);

}  // namespace

BENCHMARK_MAIN();
