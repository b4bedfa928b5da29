// The text-mode conversions of a 16 MB text: ver_format_cltxt and ver_unformat_cltxt in each
// mode beside a hand-written loop doing the same conversion with read(2) and write(2) through
// 64 KB buffers, on C: of a host root made for the run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "nt/unixemu.h"
#include "vob/version/ver_n.h"

namespace {

constexpr size_t kTextSize = size_t(16) << 20;

// C:\text (lines of 40 to 80 bytes, one in eight ending in CR LF, a lone CR now and then), made
// once; its Linux path.
const std::string &text_file() {
  static const std::string path = [] {
    const std::string p = qlbench::host_root() + "/drive_c/text";
    std::string s;
    s.reserve(kTextSize + 100);
    for (size_t i = 0; s.size() < kTextSize; ++i) {
      s.append(40 + i * 37 % 41, char('a' + i % 26));
      if (i % 13 == 0) s += '\r';
      s += i % 8 == 0 ? "x\r\n" : "x\n";
    }
    std::ofstream out(p, std::ios::binary);
    out << s;
    return p;
  }();
  return path;
}

// The plain loop: one byte at a time through 64 KB buffers.
void hand_loop(const std::string &from, const std::string &to, int mode, bool back) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) abort();
  std::vector<char> buf(65536), obuf(2 * 65536 + 1);
  bool pending = false;
  uint64_t count = 0;
  ssize_t n;
  while ((n = read(in, buf.data(), buf.size())) > 0) {
    size_t o = 0;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[size_t(i)];
      if (!back) {
        if (mode == 3) {
          if (pending && c != '\n') obuf[o++] = '\r';
          pending = c == '\r';
          if (!pending) obuf[o++] = c;
        } else if (c == '\n' && mode == 1) {
          obuf[o++] = '\r';
          obuf[o++] = '\n';
        } else {
          obuf[o++] = c == '\n' && mode == 2 ? '\r' : c;
        }
      } else {
        count += c == (mode == 2 ? '\r' : '\n') ? 1 : 0;
        if (mode == 1 && c == '\r') continue;
        if (mode == 3 && c == '\n') obuf[o++] = '\r';
        obuf[o++] = mode == 2 && c == '\r' ? '\n' : c;
      }
    }
    if (!(back && mode == 0) && write(out, obuf.data(), o) != ssize_t(o)) abort();
  }
  if (pending && write(out, "\r", 1) != 1) abort();
  benchmark::DoNotOptimize(count);
  close(in);
  close(out);
}

void BM_FormatCltxt(benchmark::State &state) {
  text_file();
  const int mode = int(state.range(0));
  for (auto _ : state)
    if (ver_format_cltxt("C:\\", "C:\\text", "C:\\out", mode, nullptr) != 0) abort();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_FormatCltxt)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_FormatHandLoop(benchmark::State &state) {
  const std::string &from = text_file();
  const std::string to = qlbench::host_root() + "/drive_c/out";
  for (auto _ : state) hand_loop(from, to, int(state.range(0)), false);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_FormatHandLoop)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_UnformatCltxt(benchmark::State &state) {
  text_file();
  const int mode = int(state.range(0));
  for (auto _ : state) {
    uint64_t count = 0;
    char *tmp = nullptr;
    if (ver_unformat_cltxt("C:\\text", mode, &count, &tmp) != 0) abort();
    benchmark::DoNotOptimize(count);
    if (tmp != nullptr) {
      (void)unix_nt_unlink(tmp);
      free(tmp);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_UnformatCltxt)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_UnformatHandLoop(benchmark::State &state) {
  const std::string &from = text_file();
  const std::string to = qlbench::host_root() + "/drive_c/back";
  for (auto _ : state) hand_loop(from, to, int(state.range(0)), true);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_UnformatHandLoop)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
