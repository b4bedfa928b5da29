// Splitting an object selector with utl_parse_objsel beside the natural baseline, a strchr split
// of the same texts into the same buffers (kind word, name and VOB, without the keyword lookup
// and the hyperlink rule).
#include <benchmark/benchmark.h>

#include <cstring>

#include "vob/session/utl.h"

namespace {

// The mix reaches each branch of the baseline split: five texts have a kind prefix and one has
// none, one has no '@', and one has two.
const char *const kSelectors[] = {
    "lbtype:REL1@\\vobs\\src",
    "brtype:main@\\vobs\\src",
    "hlink:Merge@123@\\vobs\\src",
    "REL1@\\vobs\\src",
    "vob:\\vobs\\src",
    "attype:PromotionLevel@\\vobs\\project_model",
};
constexpr size_t kCount = sizeof kSelectors / sizeof kSelectors[0];

void BM_utl_parse_objsel(benchmark::State &state) {
  char name[256], vob[256];
  vob_objsel_kind_t kind = 0;
  size_t i = 0;
  for (auto _ : state) {
    const tbs_status_t st = utl_parse_objsel(kSelectors[i], 11, &kind, sizeof name, name,
                                             sizeof vob, vob);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(kind);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(vob);
    // Steps 0 to 5 and back to 0; the baseline loop advances the same way, so this cost falls on
    // both sides.
    i = i + 1 == kCount ? 0 : i + 1;
  }
}
BENCHMARK(BM_utl_parse_objsel);

void copy(const char *from, size_t length, size_t size, char *to) {
  // Truncates to leave room for the terminator: length 256 into 256 bytes copies 255. A size of 0
  // would wrap size - 1, so callers pass real array sizes.
  const size_t n = length < size ? length : size - 1;
  memcpy(to, from, n);
  to[n] = '\0';
}

void BM_strchr_split(benchmark::State &state) {
  char word[256], name[256], vob[256];
  size_t i = 0;
  for (auto _ : state) {
    const char *text = kSelectors[i];
    const char *part = text;
    // Without this, a text with no colon would keep the previous selector's kind word.
    word[0] = '\0';
    if (const char *colon = strchr(text, ':'); colon != nullptr) {
      copy(text, size_t(colon - text), sizeof word, word);
      part = colon + 1;
    }
    // Splits at the first '@', so the hlink text yields name "Merge" and VOB "123@\vobs\src".
    if (const char *at = strchr(part, '@'); at != nullptr) {
      copy(part, size_t(at - part), sizeof name, name);
      copy(at + 1, strlen(at + 1), sizeof vob, vob);
    } else {
      copy(part, strlen(part), sizeof name, name);
      vob[0] = '\0';
    }
    // Keeps the compiler from discarding the copies as unused.
    benchmark::DoNotOptimize(word);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(vob);
    i = i + 1 == kCount ? 0 : i + 1;
  }
}
BENCHMARK(BM_strchr_split);

}  // namespace

BENCHMARK_MAIN();
