// The database requests one step of a benchmark sends, reported beside its time: the measure of
// a road through RPC against its bare calls.
#ifndef QL_BENCH_BENCH_REQUESTS_H
#define QL_BENCH_BENCH_REQUESTS_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tbs/tbs_status.h"
#include "vobdb_setup.h"

namespace qlbench {

// Runs `step()` (0 when it worked) as the benchmark's body and sets the counter "requests" to
// the database requests of one step.  The stand-in forgets its record every `window` steps, so
// that a long run does not grow it.
template <class Step>
void measure_requests(benchmark::State &state, VobdbSetup &s, Step &&step, int64_t window) {
  s.db.server().clear_requests();
  int64_t n = 0;
  double requests = 0;
  for (auto _ : state) {
    if (const tbs_status_t st = step(); st != 0) {
      state.SkipWithError(("failed: " + std::to_string(st)).c_str());
      break;
    }
    if (++n % window == 0) {
      requests = double(s.db.server().requests().size()) / double(window);
      s.db.server().clear_requests();
    }
  }
  if (n % window != 0) requests = double(s.db.server().requests().size()) / double(n % window);
  state.counters["requests"] = requests;
}

}  // namespace qlbench

#endif
