// The operation-log cursor on its hot path beside its natural baseline: oplog_next_entries over
// 300 entries (headers only, and in full; the entries carry no event, so both read the same
// records) beside three bare clnt_calls of 231 fetching the same batches on the session's own
// client, and the 300 payload decodes the walk adds to them; and the property parser over its
// 99 words beside std::unordered_map.  The per-VOB caches are on, as in a walk that follows
// others: with them off each call reads its replica's oid once more from the database.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "vob/session/map_cache.h"
#include "vob/session/oplog.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/utl_enum.h"
#include "oplog_log_setup.h"

namespace {

constexpr int32_t kEntries = 300;
constexpr int32_t kBatch = 128;

qlbench::VobdbSetup &with_log() { return qlbench::vobdb_with_log(kEntries); }

void walk(benchmark::State &state, int headers_only) {
  qlbench::VobdbSetup &s = with_log();
  std::vector<vob_oplog_ent_t> entries(kEntries);
  std::vector<vob_event_legacy_info_t> events(kEntries);
  int64_t n = 0;
  for (auto _ : state) {
    vob_oplog_cursor_t *cursor = nullptr;
    int32_t count = 0;
    if (oplog_next_entries(s.vobh, 0, 0, 0, 0, nullptr, kEntries, 0, headers_only,
                           events.data(), &cursor, entries.data(), &count) != 0 ||
        count != kEntries) {
      state.SkipWithError("walk failed");
      break;
    }
    (void)oplog_free_entries(s.vobh, &cursor, count, entries.data());
    (void)oplog_close_cursor(s.vobh, &cursor);
    if (++n % 256 == 0) s.db.server().clear_requests();
  }
}

void BM_OplogNextEntriesHeadersOnly(benchmark::State &state) { walk(state, 1); }
BENCHMARK(BM_OplogNextEntriesHeadersOnly);

void BM_OplogNextEntriesFull(benchmark::State &state) { walk(state, 0); }
BENCHMARK(BM_OplogNextEntriesFull);

void BM_BareCallsOf231(benchmark::State &state) {
  qlbench::VobdbSetup &s = with_log();
  CLIENT *client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  int64_t n = 0;
  for (auto _ : state) {
    bool ok = true;
    for (uint32_t after = 0; after < uint32_t(kEntries) && ok; after += kBatch) {
      db_oplog_next_entries_V3_over over{};
      over.handle = s.vobh->dbh;
      over.backward = 0;
      over.after = after;
      over.maximum = kBatch;
      db_oplog_next_entries_V3_back back{};
      ok = clnt_call(client, 231, reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_over),
                     reinterpret_cast<caddr_t>(&over),
                     reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_back),
                     reinterpret_cast<caddr_t>(&back), tv) == RPC_SUCCESS &&
           back.status == 0;
      clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_oplog_next_entries_V3_back),
                   reinterpret_cast<caddr_t>(&back));
    }
    if (!ok) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 256 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallsOf231);

// What the walk adds to the bare calls for each entry: its payload decoded and released.
void BM_DecodeOf300Payloads(benchmark::State &state) {
  qlbench::VobdbSetup &s = with_log();
  std::vector<char> payload;
  {
    auto g = s.db.lock();
    payload = s.vob->oplog.begin()->second.payload;
  }
  for (auto _ : state) {
    for (int32_t i = 0; i < kEntries; ++i) {
      vob_oplog_data_t p{};
      vob_oplog_data_t *decoded = nullptr;
      if (oplog_decode_data(payload.data(), payload.size(), &p, &decoded) != 0) {
        state.SkipWithError("decode failed");
        return;
      }
      benchmark::DoNotOptimize(p.op);
      (void)oplog_decode_free(&decoded);
    }
  }
}
BENCHMARK(BM_DecodeOf300Payloads);

std::vector<std::string> words() {
  std::vector<std::string> w;
  for (vob_property_t p = 1; p < 100; ++p) w.emplace_back(utl_property_to_str(p));
  return w;
}

void BM_UtlStrToProperty(benchmark::State &state) {
  const std::vector<std::string> w = words();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(utl_str_to_property(w[i].c_str()));
    i = i + 1 == w.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_UtlStrToProperty);

void BM_UnorderedMapLookup(benchmark::State &state) {
  const std::vector<std::string> w = words();
  std::unordered_map<std::string, int> map;
  for (size_t k = 0; k < w.size(); ++k) map[w[k]] = int(k + 1);
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(w[i].c_str());
    benchmark::DoNotOptimize(it == map.end() ? 0 : it->second);
    i = i + 1 == w.size() ? 0 : i + 1;
  }
}
BENCHMARK(BM_UnorderedMapLookup);

}  // namespace

BENCHMARK_MAIN();
