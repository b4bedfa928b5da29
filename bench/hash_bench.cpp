// Hash tables against std::unordered_map, and against absl::flat_hash_map when Abseil was found
// (QL_BENCH_HAVE_ABSL), on the same 10^6 integer and string keys: entering every key, looking
// every key up in a shuffled order, and scanning every cell (the tables in insertion order, the
// maps in their own order); and a table of 10^4 integer keys built and deleted over and over.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#if QL_BENCH_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

#include "ks/hash.h"

namespace {

// Times the two hash tables and the standard (and, when present, Abseil) maps on one shared set of
// keys. The key vectors and the probe order are function-local statics, made on first use and then
// only read. Every container stores a key's position as its value, so any full lookup or scan must
// sum to 0 + 1 + ... + 999999 = 499999500000. The insert cases build and destroy a container in
// each timed pass. The lookup and scan cases build one before the loop and time only the reads.
constexpr uint32_t kKeys = 1000000;

// Distinct keys: multiplying by an odd constant is a bijection of 32-bit words.
const std::vector<int32_t> &int_keys() {
  // The lambda runs once, on the first call. Callers make that call before their timed loop, or
  // the first pass would include the generation.
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> k(kKeys);
    // The product wraps modulo 2^32 in unsigned arithmetic and is then taken as signed: i = 0
    // gives 0, i = 1 gives -1640531535, i = 2 gives 1013904226. Neighbouring positions thus get
    // keys far apart.
    for (uint32_t i = 0; i < kKeys; ++i) k[i] = static_cast<int32_t>(i * 2654435761u);
    return k;
  }();
  return keys;
}

const std::vector<std::string> &str_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    k.reserve(kKeys);
    char buf[32];
    for (int32_t v : int_keys()) {
      // The cast gives %x the unsigned value it expects. Key -1640531535 becomes "obj.9e3779b1":
      // twelve characters and a NUL, well inside buf. The eight fixed digits keep distinct
      // integers distinct as text.
      snprintf(buf, sizeof buf, "obj.%08x", static_cast<uint32_t>(v));
      k.emplace_back(buf);
    }
    return k;
  }();
  return keys;
}

// The lookup order: every key once, shuffled.
const std::vector<uint32_t> &probe_order() {
  static const std::vector<uint32_t> order = [] {
    std::vector<uint32_t> o(kKeys);
    for (uint32_t i = 0; i < kKeys; ++i) o[i] = i;
    // The fixed seed gives every container the same probe order, and repeats it from run to run
    // with the same standard library.
    std::shuffle(o.begin(), o.end(), std::mt19937(42));
    return o;
  }();
  return order;
}

// The caller owns the returned table and gives it back with hash_delete_ht. Order is switched on
// before the first key goes in, and only the in-order scans ask for it, so insert and lookup time
// a table without it.
hash_ht_t build_int(bool ordered) {
  hash_ht_t ht = hash_int_create(kKeys, sizeof(uint64_t));
  if (ordered) hash_set_order(ht);
  int32_t *k = nullptr;
  void *d = nullptr;
  uint64_t n = 0;
  for (int32_t key : int_keys()) {
    // The call hands back through d the address of the key's data cell. The next line writes eight
    // bytes there, which is why the table is created with sizeof(uint64_t).
    hash_int_enter(ht, key, &k, &d);
    *static_cast<uint64_t *>(d) = n++;
  }
  return ht;
}

// Works as build_int does. The key pointers come from the static vector, so they stay valid for
// the table's whole life.
hash_ht_t build_str(bool ordered) {
  hash_ht_t ht = hash_str_create(kKeys, sizeof(uint64_t), 1);
  if (ordered) hash_set_order(ht);
  const char *k = nullptr;
  void *d = nullptr;
  uint64_t n = 0;
  for (const std::string &key : str_keys()) {
    hash_str_enter(ht, key.c_str(), &k, &d);
    *static_cast<uint64_t *>(d) = n++;
  }
  return ht;
}

// --- The maps the tables are paired with: insert, lookup and scan on the same keys ---

template <class Key>
const std::vector<Key> &keys_of();
// These specialisations let the map templates find their keys from Map::key_type. The primary
// template has no body, so a map with another key type would fail to link.
template <>
const std::vector<int32_t> &keys_of<int32_t>() { return int_keys(); }
template <>
const std::vector<std::string> &keys_of<std::string>() { return str_keys(); }

using StdInt = std::unordered_map<int32_t, uint64_t>;
using StdStr = std::unordered_map<std::string, uint64_t>;
#if QL_BENCH_HAVE_ABSL
using AbslInt = absl::flat_hash_map<int32_t, uint64_t>;
using AbslStr = absl::flat_hash_map<std::string, uint64_t>;
#endif

template <class Map>
Map build_map() {
  Map m;
  // Room for all the keys is made at once, as the tables get kKeys at creation, so no rehash falls
  // into the timing.
  m.reserve(kKeys);
  uint64_t n = 0;
  for (const auto &key : keys_of<typename Map::key_type>()) m.emplace(key, n++);
  return m;
}

template <class Map>
void BM_MapInsert(benchmark::State &state) {
  // Called only for its effect: the keys exist before timing starts.
  keys_of<typename Map::key_type>();
  for (auto _ : state) {
    // The map is destroyed at the end of each pass, inside the timing, to match hash_delete_ht in
    // the table cases.
    auto m = build_map<Map>();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Map>
void BM_MapLookup(benchmark::State &state) {
  const auto m = build_map<Map>();
  const auto &keys = keys_of<typename Map::key_type>();
  const auto &order = probe_order();
  for (auto _ : state) {
    uint64_t sum = 0;
    // The iterator needs no check against end(), because every index in the order names a key that
    // build_map inserted.
    for (uint32_t i : order) sum += m.find(keys[i])->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Map>
void BM_MapScan(benchmark::State &state) {
  const auto m = build_map<Map>();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto &kv : m) sum += kv.second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Map must be a single name: the comma in a written-out map type would split the macro's argument,
// hence the aliases above. The last semicolon is left to the use.
#define MAP_BENCHMARKS(Map)                                                   \
  BENCHMARK_TEMPLATE(BM_MapInsert, Map)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_TEMPLATE(BM_MapLookup, Map)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_TEMPLATE(BM_MapScan, Map)->Unit(benchmark::kMillisecond)

MAP_BENCHMARKS(StdInt);
MAP_BENCHMARKS(StdStr);
#if QL_BENCH_HAVE_ABSL
MAP_BENCHMARKS(AbslInt);
MAP_BENCHMARKS(AbslStr);
#endif

// --- Small tables built and given back again and again: 10^4 integer keys ---

constexpr uint32_t kSmallKeys = 10000;

void BM_HashIntBuildDelete10k(benchmark::State &state) {
  const std::vector<int32_t> &keys = int_keys();
  for (auto _ : state) {
    // Creation, filling and deletion are all timed here, using the first 10^4 of the shared keys.
    hash_ht_t ht = hash_int_create(kSmallKeys, sizeof(uint64_t));
    int32_t *k = nullptr;
    void *d = nullptr;
    for (uint32_t i = 0; i < kSmallKeys; ++i) {
      hash_int_enter(ht, keys[i], &k, &d);
      *static_cast<uint64_t *>(d) = i;
    }
    benchmark::DoNotOptimize(ht);
    hash_delete_ht(&ht);
  }
  state.SetItemsProcessed(state.iterations() * kSmallKeys);
}
BENCHMARK(BM_HashIntBuildDelete10k);

void BM_StdIntBuildDelete10k(benchmark::State &state) {
  const std::vector<int32_t> &keys = int_keys();
  for (auto _ : state) {
    // The map's destructor, at the end of the pass, is the counterpart of hash_delete_ht.
    StdInt m;
    m.reserve(kSmallKeys);
    for (uint32_t i = 0; i < kSmallKeys; ++i) m.emplace(keys[i], uint64_t(i));
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * kSmallKeys);
}
BENCHMARK(BM_StdIntBuildDelete10k);

// --- Tables: insert ---

void BM_HashIntInsert(benchmark::State &state) {
  int_keys();
  for (auto _ : state) {
    hash_ht_t ht = build_int(false);
    benchmark::DoNotOptimize(ht);
    hash_delete_ht(&ht);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HashIntInsert)->Unit(benchmark::kMillisecond);

void BM_HashStrInsert(benchmark::State &state) {
  str_keys();
  for (auto _ : state) {
    hash_ht_t ht = build_str(false);
    benchmark::DoNotOptimize(ht);
    hash_delete_ht(&ht);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HashStrInsert)->Unit(benchmark::kMillisecond);

// --- Tables: lookup ---

void BM_HashIntLookup(benchmark::State &state) {
  hash_ht_t ht = build_int(false);
  const auto &keys = int_keys();
  const auto &order = probe_order();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : order) {
      int32_t *k = nullptr;
      void *d = nullptr;
      // Every probed key was entered by build_int, so d points to its cell when the next line
      // reads it.
      hash_int_lookup(ht, keys[i], &k, &d);
      sum += *static_cast<uint64_t *>(d);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  hash_delete_ht(&ht);
}
BENCHMARK(BM_HashIntLookup)->Unit(benchmark::kMillisecond);

void BM_HashStrLookup(benchmark::State &state) {
  hash_ht_t ht = build_str(false);
  const auto &keys = str_keys();
  const auto &order = probe_order();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : order) {
      const char *k = nullptr;
      void *d = nullptr;
      // The pointer passed is the same one that build_str entered, not a copy of the text.
      hash_str_lookup(ht, keys[i].c_str(), &k, &d);
      sum += *static_cast<uint64_t *>(d);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  hash_delete_ht(&ht);
}
BENCHMARK(BM_HashStrLookup)->Unit(benchmark::kMillisecond);

// --- Tables: scan ---

void BM_HashIntScanInOrder(benchmark::State &state) {
  hash_ht_t ht = build_int(true);
  for (auto _ : state) {
    uint64_t sum = 0;
    // A null cursor starts a new scan, so it is declared inside the timed loop. The scan ends when
    // the call returns anything but 1.
    hash_cursor_t *cursor = nullptr;
    int32_t *k = nullptr;
    void *d = nullptr;
    while (hash_int_next_in_order(ht, &cursor, &k, &d) == 1) sum += *static_cast<uint64_t *>(d);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  hash_delete_ht(&ht);
}
BENCHMARK(BM_HashIntScanInOrder)->Unit(benchmark::kMillisecond);

void BM_HashStrScanInOrder(benchmark::State &state) {
  hash_ht_t ht = build_str(true);
  for (auto _ : state) {
    uint64_t sum = 0;
    hash_cursor_t *cursor = nullptr;
    const char *k = nullptr;
    void *d = nullptr;
    while (hash_str_next_in_order(ht, &cursor, &k, &d) == 1) sum += *static_cast<uint64_t *>(d);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
  hash_delete_ht(&ht);
}
BENCHMARK(BM_HashStrScanInOrder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
