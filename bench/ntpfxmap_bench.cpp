// Conversion through the drive prefix map, the call every remote path name of the file
// utilities takes: ntpfxmap_convert on a map of 1, 16 and 200 drive entries, beside the bare
// lock and unlock of the map's mutex (as a change takes it, and as a conversion, which only
// reads the map, takes it), and beside the same longest-prefix search over a
// std::vector<std::string> in the process, bare and under the conversion's lock.  The map
// lives in the global area of a host root made for the run; its entries are written as
// another process would have left them (conversion does not validate).
#include <stdint.h>
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "ks/ntpfxmap.h"
#include "nt/ntregy.h"
#include "nt/ntshmem.h"

namespace {

constexpr nt_guid_t kMapGuid = {0x8880B660, 0x0214, 0x11D2,
                                {0x95, 0x91, 0x00, 0x60, 0x08, 0x33, 0x17, 0xA6}};

std::string prefix_of(int64_t i) { return "\\\\nfssrv" + std::to_string(i) + "\\export\\home\\"; }

shmem_subarea_t *map_subarea() {
  static shmem_subarea_t *sub = [] {
    qlbench::host_root();
    uint32_t zero = 0;
    if (ntregy_set_param(NTREGY_PARAM_DISABLE_AUTOMOUNTING, &zero, nullptr) != 0) abort();
    if (ntpfxmap_init() != 0) abort();
    shmem_area_t *area = nullptr;
    shmem_subarea_t *s = nullptr;
    if (!shmem_create_area(nullptr, 1, &area) ||
        !shmem_create_subarea(area, NTPFXMAP_SIZE, &kMapGuid, &s))
      abort();
    return s;
  }();
  return sub;
}

// The map holding n entries, the path's one last.
void fill(int64_t n) {
  auto *m = static_cast<unsigned char *>(shmem_get_subarea_addr(map_subarea()));
  std::memset(m, 0, NTPFXMAP_SIZE);
  uint32_t o = 0;
  for (int64_t i = 0; i < n; ++i) {
    std::string p = prefix_of(i);
    uint32_t len = uint32_t(p.size()) + 16, count = 1;
    std::memcpy(m + o, &len, 4);
    std::memcpy(m + o + 4, &count, 4);
    m[o + 8] = 0;
    std::memcpy(m + o + 9, "Y:", 3);
    std::memcpy(m + o + 12, p.c_str(), p.size() + 1);
    o += len;
  }
}

void BM_Convert(benchmark::State &state) {
  fill(state.range(0));
  const std::string path = prefix_of(state.range(0) - 1) + "src\\lib\\file.c";
  char buf[1024];
  for (auto _ : state) {
    std::memcpy(buf, path.c_str(), path.size() + 1);
    if (ntpfxmap_convert(buf, sizeof buf) != 0 || buf[0] != 'Y') state.SkipWithError("convert");
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_Convert)->Arg(1)->Arg(16)->Arg(200);

void BM_MapLockOnly(benchmark::State &state) {
  shmem_subarea_t *s = map_subarea();
  for (auto _ : state) {
    shmem_lock_mutex(s);
    shmem_unlock_mutex(s);
  }
}
BENCHMARK(BM_MapLockOnly);

// The lock that a conversion takes: the map's mutex for a walk that only reads it.
void BM_MapReadLockOnly(benchmark::State &state) {
  shmem_subarea_t *s = map_subarea();
  for (auto _ : state) {
    shmem_lock_mutex_to_read(s);
    shmem_unlock_mutex(s);
  }
}
BENCHMARK(BM_MapReadLockOnly);

void BM_VectorLongestPrefix(benchmark::State &state) {
  std::vector<std::string> prefixes;
  for (int64_t i = 0; i < state.range(0); ++i) prefixes.push_back(prefix_of(i));
  const std::string path = prefix_of(state.range(0) - 1) + "src\\lib\\file.c";
  for (auto _ : state) {
    const std::string *best = nullptr;
    for (const std::string &p : prefixes)
      if (path.compare(0, p.size(), p) == 0 && (!best || p.size() > best->size())) best = &p;
    std::string out = "Y:" + path.substr(best->size() - 1);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_VectorLongestPrefix)->Arg(1)->Arg(16)->Arg(200);

// The same search under the lock a conversion must take (every walk over the map holds its
// mutex): the bare vector search with that one required step added.
void BM_VectorLongestPrefixLocked(benchmark::State &state) {
  shmem_subarea_t *s = map_subarea();
  std::vector<std::string> prefixes;
  for (int64_t i = 0; i < state.range(0); ++i) prefixes.push_back(prefix_of(i));
  const std::string path = prefix_of(state.range(0) - 1) + "src\\lib\\file.c";
  for (auto _ : state) {
    shmem_lock_mutex_to_read(s);
    const std::string *best = nullptr;
    for (const std::string &p : prefixes)
      if (path.compare(0, p.size(), p) == 0 && (!best || p.size() > best->size())) best = &p;
    std::string out = "Y:" + path.substr(best->size() - 1);
    shmem_unlock_mutex(s);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_VectorLongestPrefixLocked)->Arg(1)->Arg(16)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
