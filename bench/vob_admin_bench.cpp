// The public operation-log walk beside its natural baseline: vob_oplog_next_entries over 1,000
// entries (in full; the entries carry no event) beside oplog_next_entries making the same walk,
// on the same stand-in; the round trips of each walk are counted (the entry must add none).
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "vob/api/vob_oplog.h"
#include "vob/session/map_cache.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "oplog_log_setup.h"

namespace {

constexpr int32_t kEntries = 1000;

qlbench::VobdbSetup &with_log() { return qlbench::vobdb_with_log(kEntries); }

template <class Walk>
void walk(benchmark::State &state, Walk &&next) {
  qlbench::VobdbSetup &s = with_log();
  std::vector<vob_oplog_ent_t> entries(kEntries);
  std::vector<vob_event_legacy_info_t> events(kEntries);
  int64_t n = 0;
  size_t requests = 0;
  for (auto _ : state) {
    vob_oplog_cursor_t *cursor = nullptr;
    int32_t count = 0;
    const size_t before = s.db.server().requests().size();
    if (next(s.vobh, events.data(), &cursor, entries.data(), &count) != 0 || count != kEntries) {
      state.SkipWithError("walk failed");
      break;
    }
    requests = s.db.server().requests().size() - before;
    (void)oplog_free_entries(s.vobh, &cursor, count, entries.data());
    (void)oplog_close_cursor(s.vobh, &cursor);
    if (++n % 64 == 0) s.db.server().clear_requests();
  }
  state.counters["round_trips"] = double(requests);
}

void BM_VobOplogNextEntries(benchmark::State &state) {
  walk(state, [](vobh_t h, vob_event_legacy_info_t *events, vob_oplog_cursor_t **cursor,
                 vob_oplog_ent_t *entries, int32_t *count) {
    return vob_oplog_next_entries(h, 0, nullptr, kEntries, 0, events, cursor, entries, count);
  });
}
BENCHMARK(BM_VobOplogNextEntries);

void BM_OplogNextEntries(benchmark::State &state) {
  walk(state, [](vobh_t h, vob_event_legacy_info_t *events, vob_oplog_cursor_t **cursor,
                 vob_oplog_ent_t *entries, int32_t *count) {
    return oplog_next_entries(h, 0, 0, 0, 0, nullptr, kEntries, 0, 0, events, cursor, entries,
                              count);
  });
}
BENCHMARK(BM_OplogNextEntries);

}  // namespace

BENCHMARK_MAIN();
