// The cost of the path layers of the file utilities: fileutl_stat beside stat(2), and
// fileutl_load beside open(2), read(2) and close(2) of the same file into a buffer, for a small
// and a large file on C: of a host root made for the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "ks/fileutl.h"
#include "ks/stg.h"

namespace {

// C:\bench_<size> of the run's host root, and its Linux path.
struct BenchFile {
  std::string path;
  std::string host_path;
};

BenchFile bench_file(size_t size) {
  const std::string &root = qlbench::host_root();
  const std::string name = "bench_" + std::to_string(size);
  BenchFile f{"C:\\" + name, root + "/drive_c/" + name};
  struct stat st;
  if (stat(f.host_path.c_str(), &st) != 0) {
    std::ofstream out(f.host_path, std::ios::binary);
    out << std::string(size, 'b');
  }
  return f;
}

void BM_FileutlStat(benchmark::State &state) {
  const BenchFile f = bench_file(4096);
  struct stat st;
  for (auto _ : state) {
    if (fileutl_stat(f.path.c_str(), 0, &st) != 0) abort();
    benchmark::DoNotOptimize(st.st_size);
  }
}
BENCHMARK(BM_FileutlStat);

void BM_Stat(benchmark::State &state) {
  const BenchFile f = bench_file(4096);
  struct stat st;
  for (auto _ : state) {
    if (stat(f.host_path.c_str(), &st) != 0) abort();
    benchmark::DoNotOptimize(st.st_size);
  }
}
BENCHMARK(BM_Stat);

void BM_FileutlLoad(benchmark::State &state) {
  const BenchFile f = bench_file(size_t(state.range(0)));
  for (auto _ : state) {
    void *buffer = nullptr;
    uint64_t size = 0;
    int error = 0;
    if (fileutl_load(f.path.c_str(), STG_AREA_HEAP, &buffer, &size, &error) != 0) abort();
    benchmark::DoNotOptimize(buffer);
    stg_free(buffer);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FileutlLoad)->Arg(4096)->Arg(1 << 20);

void BM_Read(benchmark::State &state) {
  const BenchFile f = bench_file(size_t(state.range(0)));
  for (auto _ : state) {
    struct stat st;
    const int fd = open(f.host_path.c_str(), O_RDONLY);
    if (fd < 0 || fstat(fd, &st) != 0) abort();
    char *buffer = static_cast<char *>(malloc(size_t(st.st_size)));
    if (read(fd, buffer, size_t(st.st_size)) != st.st_size) abort();
    close(fd);
    benchmark::DoNotOptimize(buffer);
    free(buffer);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Read)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
