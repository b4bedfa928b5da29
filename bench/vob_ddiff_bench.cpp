// The directory comparison file: writing and reading 10,000 entries through the writer and the
// reader beside a hand-written fprintf / fscanf loop of the same format, on C: of a host root
// made for the run; both go through the host layer's streams.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "ks/stg.h"
#include "nt/unixemu.h"
#include "utl_ddiff_file.h"

namespace {

constexpr int kEntries = 10000;
constexpr char kOid[] = "11111111.22222222.3333.44:44:44:44:44:44";

struct Names {
  std::vector<std::string> names;
  Names() {
    for (int i = 0; i < kEntries; ++i) names.push_back("entry_" + std::to_string(i) + ".c");
  }
};

const Names &names() {
  static const Names n;
  return n;
}

void write_ddiff(const char *path) {
  vob::viewutl::DdiffFile *f = nullptr;
  if (vob::viewutl::ddiff_open_write(STG_AREA_HEAP, path, "C:\\vob\\dir", &f) != 0) return;
  for (const std::string &n : names().names) {
    const vob::viewutl::DdiffRecord rec{n.c_str(), kOid, 0, "", 1700000000, "anne"};
    (void)vob::viewutl::ddiff_put_record(f, rec);
  }
  (void)vob::viewutl::ddiff_close(f);
  stg_free(f);
}

// The same format by hand: "%lu:%s " six times and the line end.
void write_plain(const char *path) {
  FILE *f = unix_nt_fopen(path, "w");
  if (f == nullptr) return;
  std::fprintf(f, "%s %d\n%lu:%s \n", "DDIFF_Format:", 1, 10UL, "C:\\vob\\dir");
  for (const std::string &n : names().names) {
    // The numbers are formatted first: their lengths lead them.
    char kind[16], time[32];
    const int kl = std::snprintf(kind, sizeof kind, "%d", 0);
    const int tl = std::snprintf(time, sizeof time, "%lld", 1700000000LL);
    std::fprintf(f, "%lu:%s %lu:%s %d:%s %lu:%s %d:%s %lu:%s \n", n.size(), n.c_str(),
                 std::strlen(kOid), kOid, kl, kind, 0UL, "", tl, time, 4UL, "anne");
  }
  unix_nt_fclose(f);
}

void BM_DdiffWrite(benchmark::State &state) {
  (void)qlbench::host_root();
  for (auto _ : state) write_ddiff("C:\\bench_ddiff_w");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_DdiffWrite)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State &state) {
  (void)qlbench::host_root();
  for (auto _ : state) write_plain("C:\\bench_plain_w");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

void BM_DdiffRead(benchmark::State &state) {
  (void)qlbench::host_root();
  write_ddiff("C:\\bench_ddiff_r");
  int64_t got = 0;
  for (auto _ : state) {
    stg_area_t area = stg_create_area(64 * 1024);
    vob::viewutl::DdiffFile *f = nullptr;
    if (vob::viewutl::ddiff_open_read(area, "C:\\bench_ddiff_r", 0, nullptr, &f) == 0) {
      vob::viewutl::DdiffRecord rec{};
      while (vob::viewutl::ddiff_get_record(f, area, &rec) == 0) ++got;
      (void)vob::viewutl::ddiff_close(f);
    }
    stg_delete_area(&area);
  }
  if (got != int64_t(state.iterations()) * kEntries) state.SkipWithError("records lost");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_DdiffRead)->Unit(benchmark::kMillisecond);

// One coded string by hand: the length with "%d:", then that many characters.
bool read_plain_string(FILE *f, char *buf) {
  int len = 0;
  if (std::fscanf(f, "%d:", &len) != 1 || len < 0 || len > 1023) return false;
  if (len > 0 && std::fread(buf, 1, size_t(len), f) != size_t(len)) return false;
  buf[len] = '\0';
  (void)std::fgetc(f);
  return true;
}

void BM_PlainRead(benchmark::State &state) {
  (void)qlbench::host_root();
  write_plain("C:\\bench_plain_r");
  int64_t got = 0;
  for (auto _ : state) {
    stg_area_t area = stg_create_area(64 * 1024);
    FILE *f = unix_nt_fopen("C:\\bench_plain_r", "r");
    char line[256], text[6][1024];
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr &&
        read_plain_string(f, text[0])) {
      for (;;) {
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) ok = read_plain_string(f, text[i]);
        if (!ok) break;
        for (int i : {0, 1, 3, 5}) benchmark::DoNotOptimize(stg_area_strdup(area, text[i]));
        ++got;
      }
    }
    if (f != nullptr) unix_nt_fclose(f);
    stg_delete_area(&area);
  }
  if (got != int64_t(state.iterations()) * kEntries) state.SkipWithError("records lost");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
