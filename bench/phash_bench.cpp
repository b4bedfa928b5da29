// Persistent hash tables against the kernel services' fixed-length-key tables and
// std::unordered_map, on the same 16-byte text keys (zero-padded, as the tables' callers pass
// them) with 8-byte data: looking every present key up in a shuffled order (hits), looking up
// as many absent keys (misses), entering every key into an empty table (new keys) and entering
// every key again (replaces), for tables of 1021, 4093 and 32768 entries.  The persistent
// tables live in the private area of a host root made for the run; each of their operations
// takes the area's mutex, which the in-process tables do not have (the lookups are also timed
// inside one phash_lock bracket).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "ks/hash.h"
#include "nt/ntphash.h"
#include "bench_root.h"
#include "nt/ntregy.h"

namespace {

constexpr size_t kKeySize = 16;
using Key = std::array<char, kKeySize>;

// Distinct keys: multiplying by an odd constant is a bijection of 32-bit words; absent keys
// have another prefix.
std::vector<Key> make_keys(int64_t n, const char *prefix) {
  std::vector<Key> keys(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    Key &k = keys[size_t(i)];
    k.fill(0);
    snprintf(k.data(), k.size(), "%s.%08x", prefix, uint32_t(i) * 2654435761u);
  }
  return keys;
}

const std::vector<Key> &present(int64_t n) {
  static std::map<int64_t, std::vector<Key>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make_keys(n, "obj")).first;
  return it->second;
}

const std::vector<Key> &absent(int64_t n) {
  static std::map<int64_t, std::vector<Key>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make_keys(n, "mis")).first;
  return it->second;
}

// Every key once, shuffled.
const std::vector<uint32_t> &order(int64_t n) {
  static std::map<int64_t, std::vector<uint32_t>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    std::vector<uint32_t> o(static_cast<size_t>(n));
    for (uint32_t i = 0; i < o.size(); ++i) o[i] = i;
    std::shuffle(o.begin(), o.end(), std::mt19937(42));
    it = cache.emplace(n, std::move(o)).first;
  }
  return it->second;
}

// The persistent table of n entries, filled with the present keys (value = index).
phash_t *persistent(int64_t n) {
  static std::map<int64_t, phash_t *> tables;
  auto it = tables.find(n);
  if (it != tables.end()) return it->second;
  qlbench::host_root();
  const nt_guid_t guid = {0xBE4C0000u + uint32_t(n), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  phash_t *t = nullptr;
  if (!phash_create(&guid, int32_t(n), kKeySize, sizeof(uint64_t), phash_str_hash_fn,
                    phash_str_keycmp_fn, "bench", 0, &t))
    abort();
  tables.emplace(n, t);
  return t;
}

void fill(phash_t *t, const std::vector<Key> &keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    uint64_t v = i;
    if (!phash_enter(t, keys[i].data(), &v, sizeof v)) abort();
  }
}

// --- Persistent tables ---

void BM_PhashLookupHit(benchmark::State &state) {
  const int64_t n = state.range(0);
  phash_t *t = persistent(n);
  const auto &keys = present(n);
  phash_flush_private_tables();
  fill(t, keys);
  const auto &o = order(n);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : o) {
      uint64_t v = 0;
      int32_t len = sizeof v;
      phash_lookup(t, keys[i].data(), &v, &len);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same lookups inside one lock bracket: each lookup then takes the area mutex again as its
// owner, which costs less than taking it afresh.
void BM_PhashLookupHitLocked(benchmark::State &state) {
  const int64_t n = state.range(0);
  phash_t *t = persistent(n);
  const auto &keys = present(n);
  phash_flush_private_tables();
  fill(t, keys);
  const auto &o = order(n);
  for (auto _ : state) {
    uint64_t sum = 0;
    phash_lock(t);
    for (uint32_t i : o) {
      uint64_t v = 0;
      int32_t len = sizeof v;
      phash_lookup(t, keys[i].data(), &v, &len);
      sum += v;
    }
    phash_unlock(t);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PhashLookupMiss(benchmark::State &state) {
  const int64_t n = state.range(0);
  phash_t *t = persistent(n);
  phash_flush_private_tables();
  fill(t, present(n));
  const auto &keys = absent(n);
  for (auto _ : state) {
    int found = 0;
    for (const Key &k : keys) {
      uint64_t v = 0;
      int32_t len = sizeof v;
      found += phash_lookup(t, k.data(), &v, &len);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PhashEnterNew(benchmark::State &state) {
  const int64_t n = state.range(0);
  phash_t *t = persistent(n);
  const auto &keys = present(n);
  for (auto _ : state) {
    state.PauseTiming();
    phash_flush_private_tables();
    state.ResumeTiming();
    fill(t, keys);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PhashEnterReplace(benchmark::State &state) {
  const int64_t n = state.range(0);
  phash_t *t = persistent(n);
  const auto &keys = present(n);
  phash_flush_private_tables();
  fill(t, keys);
  const auto &o = order(n);
  for (auto _ : state) {
    for (uint32_t i : o) {
      uint64_t v = i + 1;
      phash_enter(t, keys[i].data(), &v, sizeof v);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// --- The kernel services' tables with fixed-length keys ---

hash_ht_t ks_table(const std::vector<Key> &keys) {
  hash_ht_t ht = hash_flen_create(uint32_t(keys.size()), sizeof(uint64_t), 0, kKeySize);
  for (size_t i = 0; i < keys.size(); ++i) {
    const void *k = nullptr;
    void *d = nullptr;
    hash_flen_enter(ht, keys[i].data(), &k, &d);
    *static_cast<uint64_t *>(d) = i;
  }
  return ht;
}

void BM_KsLookupHit(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto &keys = present(n);
  hash_ht_t ht = ks_table(keys);
  const auto &o = order(n);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : o) {
      const void *k = nullptr;
      void *d = nullptr;
      hash_flen_lookup(ht, keys[i].data(), &k, &d);
      sum += *static_cast<uint64_t *>(d);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
  hash_delete_ht(&ht);
}

// The floor that the persistent tables' own rules set under a hit: every operation takes the
// area's mutex (here the phash_lock bracket around each lookup), the caller's hash and compare
// functions are called through pointers, and the file format bounds the buckets at 4093, so
// that a table of more entries walks longer chains.  Measured with the kernel services' table
// given the same buckets and the same functions.
uint32_t floor_hash(const void *key, size_t) { return phash_str_hash_fn(key); }
int floor_equal(const void *a, const void *b, size_t) { return phash_str_keycmp_fn(a, b); }

// The kernel services' table of the present keys with the buckets the file format allows
// and the persistent tables' functions.
hash_ht_t floor_table(int64_t n) {
  const auto &keys = present(n);
  static constexpr uint32_t kFormatBuckets[] = {7, 17, 31, 61, 127, 257, 509, 1021, 2053, 4093};
  uint32_t buckets = 4093;
  for (uint32_t b : kFormatBuckets)
    if (b >= uint32_t(n)) {
      buckets = b;
      break;
    }
  hash_ht_t ht = hash_flen_create_with_fns(buckets, sizeof(uint64_t), 0, kKeySize, floor_hash,
                                           floor_equal);
  for (size_t i = 0; i < keys.size(); ++i) {
    const void *k = nullptr;
    void *d = nullptr;
    hash_flen_enter(ht, keys[i].data(), &k, &d);
    *static_cast<uint64_t *>(d) = i;
  }
  return ht;
}

void BM_PhashLookupHitFloor(benchmark::State &state) {
  const int64_t n = state.range(0);
  phash_t *t = persistent(n);
  const auto &keys = present(n);
  hash_ht_t ht = floor_table(n);
  const auto &o = order(n);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : o) {
      const void *k = nullptr;
      void *d = nullptr;
      phash_lock(t);
      hash_flen_lookup(ht, keys[i].data(), &k, &d);
      phash_unlock(t);
      sum += *static_cast<uint64_t *>(d);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
  hash_delete_ht(&ht);
}

// The area's mutex alone, taken and released once per key as every operation takes it: the
// part of the floor that no lookup can shed.
void BM_PhashLockOnly(benchmark::State &state) {
  const int64_t n = state.range(0);
  phash_t *t = persistent(n);
  for (auto _ : state) {
    for (int64_t i = 0; i < n; ++i) {
      phash_lock(t);
      phash_unlock(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The same floor under a miss, which walks its whole chain.
void BM_PhashLookupMissFloor(benchmark::State &state) {
  const int64_t n = state.range(0);
  phash_t *t = persistent(n);
  hash_ht_t ht = floor_table(n);
  const auto &keys = absent(n);
  for (auto _ : state) {
    int found = 0;
    for (const Key &key : keys) {
      const void *k = nullptr;
      void *d = nullptr;
      phash_lock(t);
      found += hash_flen_lookup(ht, key.data(), &k, &d);
      phash_unlock(t);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * n);
  hash_delete_ht(&ht);
}

void BM_KsLookupMiss(benchmark::State &state) {
  const int64_t n = state.range(0);
  hash_ht_t ht = ks_table(present(n));
  const auto &keys = absent(n);
  for (auto _ : state) {
    int found = 0;
    for (const Key &key : keys) {
      const void *k = nullptr;
      void *d = nullptr;
      found += hash_flen_lookup(ht, key.data(), &k, &d);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * n);
  hash_delete_ht(&ht);
}

void BM_KsEnterNew(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto &keys = present(n);
  for (auto _ : state) {
    hash_ht_t ht = ks_table(keys);
    benchmark::DoNotOptimize(ht);
    state.PauseTiming();
    hash_delete_ht(&ht);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_KsEnterReplace(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto &keys = present(n);
  hash_ht_t ht = ks_table(keys);
  const auto &o = order(n);
  for (auto _ : state) {
    for (uint32_t i : o) {
      const void *k = nullptr;
      void *d = nullptr;
      hash_flen_enter(ht, keys[i].data(), &k, &d);
      *static_cast<uint64_t *>(d) = i + 1;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  hash_delete_ht(&ht);
}

// --- std::unordered_map ---

struct KeyHash {
  size_t operator()(const Key &k) const {
    return std::hash<std::string_view>()(std::string_view(k.data(), k.size()));
  }
};
using StdMap = std::unordered_map<Key, uint64_t, KeyHash>;

StdMap std_map(const std::vector<Key> &keys) {
  StdMap m;
  m.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], i);
  return m;
}

void BM_StdLookupHit(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto &keys = present(n);
  const StdMap m = std_map(keys);
  const auto &o = order(n);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : o) sum += m.find(keys[i])->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdLookupMiss(benchmark::State &state) {
  const int64_t n = state.range(0);
  const StdMap m = std_map(present(n));
  const auto &keys = absent(n);
  for (auto _ : state) {
    size_t found = 0;
    for (const Key &k : keys) found += m.count(k);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdEnterNew(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto &keys = present(n);
  for (auto _ : state) {
    StdMap m = std_map(keys);
    benchmark::DoNotOptimize(m);
    state.PauseTiming();
    m = StdMap();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdEnterReplace(benchmark::State &state) {
  const int64_t n = state.range(0);
  const auto &keys = present(n);
  StdMap m = std_map(keys);
  const auto &o = order(n);
  for (auto _ : state) {
    for (uint32_t i : o) m.insert_or_assign(keys[i], uint64_t(i) + 1);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

#define SIZES Arg(1021)->Arg(4093)->Arg(32768)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_PhashLookupHit)->SIZES;
BENCHMARK(BM_PhashLookupHitLocked)->SIZES;
BENCHMARK(BM_KsLookupHit)->SIZES;
BENCHMARK(BM_StdLookupHit)->SIZES;
BENCHMARK(BM_PhashLookupHitFloor)->SIZES;
BENCHMARK(BM_PhashLockOnly)->SIZES;
BENCHMARK(BM_PhashLookupMiss)->SIZES;
BENCHMARK(BM_KsLookupMiss)->SIZES;
BENCHMARK(BM_StdLookupMiss)->SIZES;
BENCHMARK(BM_PhashLookupMissFloor)->SIZES;
BENCHMARK(BM_PhashEnterNew)->SIZES;
BENCHMARK(BM_KsEnterNew)->SIZES;
BENCHMARK(BM_StdEnterNew)->SIZES;
BENCHMARK(BM_PhashEnterReplace)->SIZES;
BENCHMARK(BM_KsEnterReplace)->SIZES;
BENCHMARK(BM_StdEnterReplace)->SIZES;

}  // namespace

BENCHMARK_MAIN();
