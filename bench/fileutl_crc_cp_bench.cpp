// The table checksum in MB/s beside zlib's crc32 and a one-lane slicing-by-8 CRC-32 over the
// same 1 MiB, and a recursive copy of a 64 MiB file through fileutl_cp beside
// std::filesystem::copy_file of the same file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "ks/fileutl_tmp.h"
#include "ks/fileutl_walk.h"

#if QL_BENCH_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

std::vector<uint8_t> sample(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto &b : v) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  return v;
}

void BM_TableChecksum(benchmark::State &state) {
  auto data = sample(1 << 20);
  for (auto _ : state) {
    uint32_t crc;
    fileutl_crc_buffer(data.data(), data.size(), &crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_TableChecksum);

// The floor under the table checksum: its every step takes its index from the state the step
// before left (an index of 0 takes a running counter's entry instead, which is not linear), so
// its bytes cannot be split into independent lanes as zlib's crc32 splits them.  What one lane
// costs at best is a plain slicing-by-8 CRC-32: eight independent lookups per eight bytes.
struct Slicing8 {
  uint32_t t[8][256];
  Slicing8() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (int s = 1; s < 8; ++s) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
  }
  uint32_t operator()(const uint8_t *p, size_t n) const {
    uint32_t c = 0xFFFFFFFFu;
    for (; n >= 8; p += 8, n -= 8) {
      uint32_t lo, hi;
      memcpy(&lo, p, 4);
      memcpy(&hi, p + 4, 4);
      lo ^= c;
      c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    while (n--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return ~c;
  }
};

void BM_OneLaneSlicing8(benchmark::State &state) {
  auto data = sample(1 << 20);
  static const Slicing8 crc;
  for (auto _ : state) benchmark::DoNotOptimize(crc(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_OneLaneSlicing8);

#if QL_BENCH_HAVE_ZLIB
void BM_ZlibCrc32(benchmark::State &state) {
  auto data = sample(1 << 20);
  for (auto _ : state) {
    uLong crc = crc32(0L, data.data(), uInt(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_ZlibCrc32);
#endif

// The 64 MiB source on drive C: of the benchmark's host root.
const std::string &source_file() {
  static const std::string path = [] {
    std::string linux_path = qlbench::host_root() + "/drive_c/big.bin";
    std::filesystem::create_directories(qlbench::host_root() + "/drive_c");
    std::ofstream out(linux_path, std::ios::binary);
    auto block = sample(1 << 20);
    for (int i = 0; i < 64; ++i) out.write(reinterpret_cast<char *>(block.data()), 1 << 20);
    return linux_path;
  }();
  return path;
}

void BM_FileutlCp64MiB(benchmark::State &state) {
  source_file();
  for (auto _ : state) {
    if (fileutl_cp("C:\\big.bin", "C:\\copy.bin", FILEUTL_WALK_QUIET | FILEUTL_CP_NO_FLUSH) != 0)
      state.SkipWithError("copy failed");
    state.PauseTiming();
    std::filesystem::remove(qlbench::host_root() + "/drive_c/copy.bin");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_FileutlCp64MiB)->Unit(benchmark::kMillisecond);

void BM_FilesystemCopy64MiB(benchmark::State &state) {
  const std::string &from = source_file();
  const std::string to = qlbench::host_root() + "/drive_c/copy2.bin";
  for (auto _ : state) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    state.PauseTiming();
    std::filesystem::remove(to);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (64 << 20));
}
BENCHMARK(BM_FilesystemCopy64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
