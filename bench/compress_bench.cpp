// The buffer compressor, both ways, on 1 MiB of text.
#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "ks/compress.h"
#include "ks/stg.h"

namespace {

constexpr size_t kTextBytes = 1 << 20;

// Lines of the kind configuration records hold: words, path names and numbers.
const std::string &text() {
  static const std::string t = [] {
    static const char *const words[] = {
        "element", "version", "branch", "label", "checkout", "reserved", "derived", "object",
        "config",  "record",  "target", "build", "depends", "on",       "the",     "file"};
    std::mt19937 rng(3);
    std::string s;
    char num[16];
    while (s.size() < kTextBytes) {
      s += "\\vobs\\src\\";
      s += words[rng() % 16];
      s += '\\';
      s += words[rng() % 16];
      snprintf(num, sizeof num, "@@\\main\\%u ", static_cast<unsigned>(rng() % 100));
      s += num;
      for (int i = 0; i < 6; ++i) {
        s += words[rng() % 16];
        s += ' ';
      }
      s += '\n';
    }
    s.resize(kTextBytes);
    return s;
  }();
  return t;
}

void BM_Compress(benchmark::State &state) {
  const std::string &t = text();
  uint32_t n = 0;
  for (auto _ : state) {
    void *out = compress_compress(static_cast<uint32_t>(t.size()), t.data(), &n);
    benchmark::DoNotOptimize(out);
    stg_free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(t.size());
}
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);

void BM_Uncompress(benchmark::State &state) {
  const std::string &t = text();
  uint32_t clen = 0;
  void *c = compress_compress(static_cast<uint32_t>(t.size()), t.data(), &clen);
  for (auto _ : state) {
    uint32_t n = 0;
    void *out = compress_uncompress(clen, c, &n);
    benchmark::DoNotOptimize(out);
    stg_free(out);
  }
  // Throughput counted in uncompressed bytes, as for compression.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  stg_free(c);
}
BENCHMARK(BM_Uncompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
