// Heap wrappers and area allocation against the run-time library's malloc and free.
#include <stdlib.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "ks/stg.h"

namespace {

void BM_MallocFree(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void *p = malloc(n);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(200);

void BM_StgMallocFree(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void *p = stg_malloc(n);
    benchmark::DoNotOptimize(p);
    stg_free(p);
  }
}
BENCHMARK(BM_StgMallocFree)->Arg(16)->Arg(200);

// Many small blocks released together: one malloc and free per block ...
void BM_MallocManyThenFree(benchmark::State &state) {
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<void *> blocks(count);
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) blocks[i] = malloc(24);
    benchmark::DoNotOptimize(blocks.data());
    for (void *p : blocks) free(p);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_MallocManyThenFree)->Arg(1000);

// ... against an area that is emptied at the top of each pass.
void BM_AreaAllocThenFreeArea(benchmark::State &state) {
  const size_t count = static_cast<size_t>(state.range(0));
  stg_area_t area = stg_create_area(4096);
  stg_set_growth(area, 2.0);
  for (auto _ : state) {
    stg_free_area(area, 1);
    for (size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(stg_alloc(area, 24));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
  stg_delete_area(&area);
}
BENCHMARK(BM_AreaAllocThenFreeArea)->Arg(1000);

// A fresh area per pass: creation, chunk growth and deletion included.
void BM_AreaCreateAllocDelete(benchmark::State &state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    stg_area_t area = stg_create_area(4096);
    for (size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(stg_alloc(area, 24));
    stg_delete_area(&area);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_AreaCreateAllocDelete)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
