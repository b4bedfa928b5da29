// Message printing to a standard error that goes nowhere: imsg_print of a message from the
// message layer's own table and of the same text given as a format, beside fprintf and fflush
// of the whole line the print writes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "ks/imsg.h"

namespace {

constexpr int kOpenFile = 3;  // "Unable to open file \"%s\":  %s\n"
constexpr const char *kFormat = "Unable to open file \"%s\":  %s\n";

// Standard error to /dev/null for the run.
void quiet_stderr() {
  static const bool done = [] {
    qlbench::host_root();
    const int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) abort();
    close(fd);
    return true;
  }();
  (void)done;
}

void BM_ImsgPrintFromTable(benchmark::State &state) {
  quiet_stderr();
  const imsg_msg_table_t *table = _imsg_ks_msg_table_adr();
  for (auto _ : state)
    benchmark::DoNotOptimize(imsg_print(IMSG_KIND_ERROR, table, kOpenFile, "/a/file", "denied"));
}
BENCHMARK(BM_ImsgPrintFromTable);

void BM_ImsgPrintFromFormat(benchmark::State &state) {
  quiet_stderr();
  for (auto _ : state)
    benchmark::DoNotOptimize(imsg_print(IMSG_KIND_ERROR, kFormat, -1, "/a/file", "denied"));
}
BENCHMARK(BM_ImsgPrintFromFormat);

void BM_FprintfFflush(benchmark::State &state) {
  quiet_stderr();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::fprintf(stderr, "imsg_bench: Error: Unable to open file \"%s\":  %s\n", "/a/file",
                     "denied"));
    std::fflush(stderr);
  }
}
BENCHMARK(BM_FprintfFflush);

}  // namespace

BENCHMARK_MAIN();
