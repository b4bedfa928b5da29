// The buffer compressor, both ways, on 1 MiB inputs, against zlib at level 1 (its fastest
// setting) when zlib was found (QL_BENCH_HAVE_ZLIB).  The inputs:
// - text: real English, the licence texts of /usr/share/common-licenses read at start-up
//   (regular files in name order, repeated to 1 MiB; a repeat lies about 250 KiB back, out of
//   reach of both coders' windows);
// - random: incompressible bytes;
// - records: lines of the kind configuration records hold (words, path names and numbers).
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#if QL_BENCH_HAVE_ZLIB
#include <zlib.h>
#endif

#include "ks/compress.h"
#include "ks/stg.h"
#include "bench_text.h"

namespace {

constexpr size_t kInputBytes = 1 << 20;
constexpr const char *kTextDir = "/usr/share/common-licenses";

// Empty when the directory holds no text.
const std::string &english() {
  static const std::string t = [] {
    std::vector<std::string> names;
    if (DIR *d = opendir(kTextDir)) {
      while (const dirent *e = readdir(d)) {
        const std::string path = qlbench::join({kTextDir, "/", e->d_name});
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &n : names) {
      std::ifstream f(n, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::string s;
    if (all.empty()) return s;
    while (s.size() < kInputBytes) s += all;
    s.resize(kInputBytes);
    return s;
  }();
  return t;
}

const std::string &random_bytes() {
  static const std::string t = [] {
    std::mt19937 rng(5);
    std::string s(kInputBytes, '\0');
    for (char &c : s) c = static_cast<char>(rng() >> 24);
    return s;
  }();
  return t;
}

const std::string &records() {
  static const std::string t = [] {
    static const char *const words[] = {
        "element", "version", "branch", "label", "checkout", "reserved", "derived", "object",
        "config",  "record",  "target", "build", "depends", "on",       "the",     "file"};
    std::mt19937 rng(3);
    std::string s;
    char num[16];
    while (s.size() < kInputBytes) {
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
    s.resize(kInputBytes);
    return s;
  }();
  return t;
}

// The input of a benchmark's first argument: 0 text, 1 random, 2 records.
const std::string &input(const benchmark::State &state) {
  switch (state.range(0)) {
    case 0:
      return english();
    case 1:
      return random_bytes();
    default:
      return records();
  }
}

void name_inputs(benchmark::internal::Benchmark *b) {
  b->ArgName("input")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}

bool usable(benchmark::State &state, const std::string &t) {
  if (!t.empty()) return true;
  state.SkipWithError("no English text under /usr/share/common-licenses");
  return false;
}

void BM_Compress(benchmark::State &state) {
  const std::string &t = input(state);
  if (!usable(state, t)) return;
  uint32_t n = 0;
  for (auto _ : state) {
    void *out = compress_compress(static_cast<uint32_t>(t.size()), t.data(), &n);
    benchmark::DoNotOptimize(out);
    stg_free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(t.size());
}
BENCHMARK(BM_Compress)->Apply(name_inputs);

void BM_Uncompress(benchmark::State &state) {
  const std::string &t = input(state);
  if (!usable(state, t)) return;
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
BENCHMARK(BM_Uncompress)->Apply(name_inputs);

// The floor the format sets under random bytes: every byte is a literal of 8 or 9 bits whose
// length is its first bit, so each literal is found only once the one before it is.  The
// stream here holds the random bytes as literals alone (the coder finds a few short matches in
// them too); it is read with the bit window topped up once per five or six literals, into a
// block made once, and the bytes are checked at the end.
std::string literal_stream(const std::string &t) {
  std::string s(1 + 4 + t.size() * 9 / 8 + 8, '\0');
  uint64_t bit = 8 * 5;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, ++bit)
      if (v >> i & 1) s[bit >> 3] = static_cast<char>(s[bit >> 3] | (0x80 >> (bit & 7)));
  };
  for (char ch : t) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) put(b, 8); else put(0x100u | b, 9);
  }
  s.resize((bit + 7) / 8);
  return s;
}

void BM_LiteralChainFloor(benchmark::State &state) {
  const std::string &t = random_bytes();
  const std::string c = literal_stream(t);
  std::string out(t.size(), '\0');
  for (auto _ : state) {
    const auto *p = reinterpret_cast<const unsigned char *>(c.data()) + 5;
    const auto *end = reinterpret_cast<const unsigned char *>(c.data()) + c.size();
    uint64_t acc = 0;
    int held = 0;
    for (size_t done = 0; done < out.size();) {
      if (end - p >= 8) {
        uint64_t w;
        memcpy(&w, p, sizeof w);
        acc |= __builtin_bswap64(w) >> held;
        p += (63 - held) >> 3;
        held |= 56;
      } else {
        for (; held <= 56 && p != end; held += 8) acc |= uint64_t(*p++) << (56 - held);
      }
      const size_t before = done;
      for (; held >= 9 && done < out.size(); ++done) {
        const int high = static_cast<int>(acc >> 63);
        out[done] = static_cast<char>((acc << high) >> 56);
        acc <<= 8 + high;
        held -= 8 + high;
      }
      if (done == before && p == end) {
        // The last literal, of 8 bits, with fewer than 9 held.
        out[done++] = static_cast<char>(acc >> 56);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != t) state.SkipWithError("literals read wrongly");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_LiteralChainFloor)->Unit(benchmark::kMillisecond);

#if QL_BENCH_HAVE_ZLIB
// zlib's one-shot calls at level 1; the output buffers are made once, outside the timing.
void BM_Zlib1Compress(benchmark::State &state) {
  const std::string &t = input(state);
  if (!usable(state, t)) return;
  std::vector<Bytef> out(compressBound(static_cast<uLong>(t.size())));
  uLongf n = 0;
  for (auto _ : state) {
    n = static_cast<uLongf>(out.size());
    const int rc = compress2(out.data(), &n, reinterpret_cast<const Bytef *>(t.data()),
                             static_cast<uLong>(t.size()), 1);
    if (rc != Z_OK) state.SkipWithError("compress2 failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
  state.counters["ratio"] = static_cast<double>(n) / static_cast<double>(t.size());
}
BENCHMARK(BM_Zlib1Compress)->Apply(name_inputs);

void BM_Zlib1Uncompress(benchmark::State &state) {
  const std::string &t = input(state);
  if (!usable(state, t)) return;
  std::vector<Bytef> c(compressBound(static_cast<uLong>(t.size())));
  uLongf clen = static_cast<uLongf>(c.size());
  compress2(c.data(), &clen, reinterpret_cast<const Bytef *>(t.data()),
            static_cast<uLong>(t.size()), 1);
  std::vector<Bytef> out(t.size());
  for (auto _ : state) {
    uLongf n = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &n, c.data(), clen) != Z_OK) {
      state.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Zlib1Uncompress)->Apply(name_inputs);
#endif

}  // namespace

BENCHMARK_MAIN();
