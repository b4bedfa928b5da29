// The workspace root search and checksum: a hit of the root cache within its lifetime beside one
// unix_nt_access of view.dat, a hit after the lifetime (which confirms the root with one status
// of view.dat) beside that status call, and a full search of a ten-deep pathname beside its ten
// probes for view.dat, and the workspace checksum of a 1 MB file beside fileutl_crc of it.  The
// workspace lives in the host root of the run.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "host/host.h"
#include "ks/date.h"
#include "nt/unixemu.h"
#include "ks/fileutl_tmp.h"
#include "view/ws/ws.h"
#include "view/ws/ws_wso.h"

namespace {

const char kRoot[] = "C:\\ws";
int g_offset = 0;

// The workspace C:\ws with the directories d1 to d9 and e1 to e9 nested below it.
void make_ws() {
  static const bool made = [] {
    qlbench::host_root();
    setenv("QUILLON_WS_ROOT_CACHE_LIFETIME", "1", 1);
    unix_nt_mkdir(kRoot);
    for (const char c : {'d', 'e'}) {
      std::string dir = kRoot;
      for (int i = 1; i <= 9; ++i) {
        dir += std::string("\\") + c + std::to_string(i);
        unix_nt_mkdir(dir.c_str());
      }
    }
    FILE *f = unix_nt_fopen("C:\\ws\\view.dat", "w");
    if (f == nullptr) abort();
    std::fputs("ws_oid:0123456789abcdef0123456789abcdef view_uuid:fedcba9876543210fedcba9876543210",
               f);
    unix_nt_fclose(f);
    return true;
  }();
  (void)made;
}

// A pathname ten levels below the root's drive: C:\ws\<c>1\...\<c>9\f.
std::string deep(char c) {
  std::string p = kRoot;
  for (int i = 1; i <= 9; ++i) p += std::string("\\") + c + std::to_string(i);
  return p + "\\f";
}

void BM_AccessViewDat(benchmark::State &state) {
  make_ws();
  for (auto _ : state) benchmark::DoNotOptimize(unix_nt_access("C:\\ws\\view.dat", 0));
}
BENCHMARK(BM_AccessViewDat);

void BM_RootCacheHit(benchmark::State &state) {
  make_ws();
  const std::string p = deep('d');
  char root[1024];
  int from_cache = 0;
  if (!ws_find_ws_root(p.c_str(), root, sizeof root, &from_cache)) abort();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ws_find_ws_root(p.c_str(), root, sizeof root, &from_cache));
    if (!from_cache) state.SkipWithError("missed the cache");
  }
}
BENCHMARK(BM_RootCacheHit);

void BM_StatViewDat(benchmark::State &state) {
  make_ws();
  struct stat st{};
  for (auto _ : state) benchmark::DoNotOptimize(unix_nt_stati64("C:\\ws\\view.dat", &st));
}
BENCHMARK(BM_StatViewDat);

// The clock moved on two seconds outside the timing; the host layer's first calls after it
// look at its settings again, as they do after any second has passed.
void move_clock(benchmark::State &state) {
  const std::string conf = qlbench::host_root() + "/host.conf";
  state.PauseTiming();
  g_offset += 2;
  FILE *f = std::fopen(conf.c_str(), "w");  // one line: the file stays as short
  std::fprintf(f, "clock.offset = %d\n", g_offset);
  std::fclose(f);
  host_reload_settings();
  struct stat other{};
  (void)unix_nt_stati64("C:\\ws\\d1", &other);
  date_timeval_t now{};
  date_get_timeval(&now);
  state.ResumeTiming();
}

// The status call after the clock moved: the baseline of a hit after the lifetime.
void BM_StatViewDatAfterClockMove(benchmark::State &state) {
  make_ws();
  struct stat st{};
  for (auto _ : state) {
    move_clock(state);
    benchmark::DoNotOptimize(unix_nt_stati64("C:\\ws\\view.dat", &st));
  }
}
BENCHMARK(BM_StatViewDatAfterClockMove)->Iterations(3000);

// Each hit comes after the lifetime, so it confirms the root.
void BM_RootCacheHitAfterLifetime(benchmark::State &state) {
  make_ws();
  const std::string p = deep('d');
  char root[1024];
  int from_cache = 0;
  if (!ws_find_ws_root(p.c_str(), root, sizeof root, &from_cache)) abort();
  for (auto _ : state) {
    move_clock(state);
    benchmark::DoNotOptimize(ws_find_ws_root(p.c_str(), root, sizeof root, &from_cache));
    if (!from_cache) state.SkipWithError("missed the cache");
  }
}
BENCHMARK(BM_RootCacheHitAfterLifetime)->Iterations(3000);

// The ten probes of a full search from a ten-deep pathname.
void BM_TenProbes(benchmark::State &state) {
  make_ws();
  std::vector<std::string> probes;
  std::string dir = deep('d');
  dir.resize(dir.size() - 2);
  for (;;) {
    probes.push_back(dir + "\\view.dat");
    if (dir == kRoot) break;
    dir.resize(dir.rfind('\\'));
  }
  if (probes.size() != 10) abort();
  for (auto _ : state)
    for (const std::string &p : probes) benchmark::DoNotOptimize(unix_nt_access(p.c_str(), 0));
}
BENCHMARK(BM_TenProbes);

// Two pathnames in turn, neither in the other's directory: every search is a full one.
void BM_FullSearchTenDeep(benchmark::State &state) {
  make_ws();
  const std::string a = deep('d'), b = deep('e');
  char root[1024];
  int from_cache = 0;
  bool which = false;
  if (!ws_find_ws_root(b.c_str(), root, sizeof root, &from_cache)) abort();
  for (auto _ : state) {
    which = !which;
    benchmark::DoNotOptimize(
        ws_find_ws_root((which ? a : b).c_str(), root, sizeof root, &from_cache));
    if (from_cache) state.SkipWithError("hit the cache");
  }
}
BENCHMARK(BM_FullSearchTenDeep);

// A file of 1 MB: the workspace checksum beside the product's file checksum it rests on.
const char *one_mb() {
  static const bool made = [] {
    make_ws();
    FILE *f = unix_nt_fopen("C:\\ws\\big", "w");
    if (f == nullptr) abort();
    std::string chunk(4096, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
    for (int i = 0; i < 256; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    unix_nt_fclose(f);
    return true;
  }();
  (void)made;
  return "C:\\ws\\big";
}

void BM_FileutlCrc1MB(benchmark::State &state) {
  const char *p = one_mb();
  uint32_t crc = 0;
  int error = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fileutl_crc(p, &crc, &error));
}
BENCHMARK(BM_FileutlCrc1MB);

void BM_WsoChecksum1MB(benchmark::State &state) {
  const char *p = one_mb();
  uint32_t sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ws_compute_abs_wso_cksum(p, &sum));
}
BENCHMARK(BM_WsoChecksum1MB);

}  // namespace

BENCHMARK_MAIN();
