// The scan of the elements that use a pool on its hot path beside its natural baseline: a
// whole pool_next_elems scan of 10,000 elements in batches of 100 (read transactions whose
// facts are fresh) beside bare clnt_calls of 176 with the same batches on the same stand-in
// and the session's own client.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "vob/session/pool.h"
#include "vobdb_setup.h"

namespace {

constexpr int kElements = 10000;
constexpr int32_t kBatch = 100;

// A source pool with 10,000 elements stored in it.
tbs_dbid_t pool(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t p = [&s] {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = 12;
    o.name = "bench";
    o.pool_kind = 1;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    for (int i = 0; i < kElements; ++i) {
      vobdb::Object e;
      e.mtype = 5;
      e.pool = id;
      db_dbid_t eid = 0;
      s.vob->create(e, &eid, true);
    }
    return tbs_dbid_t(id);
  }();
  return p;
}

void BM_PoolNextElems10000(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t p = pool(s);
  std::vector<tbs_dbid_t> batch(kBatch);
  for (auto _ : state) {
    ob_cursor_t *cursor = nullptr;
    int total = 0;
    do {
      int32_t n = 0;
      if (pool_next_elems(s.vobh, p, &cursor, kBatch, batch.data(), &n) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      total += n;
    } while (cursor != nullptr);
    if (total != kElements) {
      state.SkipWithError("wrong count");
      return;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_PoolNextElems10000);

void BM_BareCallsOf176(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t p = pool(s);
  CLIENT *client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  // The filters of 176, which the database client does not export.
  const auto kOver = reinterpret_cast<xdrproc_t>(&dbgen::Proc<176>::over);
  const auto kBack = reinterpret_cast<xdrproc_t>(&dbgen::Proc<176>::back);
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    int total = 0;
    do {
      db_pool_next_elems_V3_over over{};
      over.handle = s.vobh->dbh;
      over.pool = p;
      over.cursor = &cursor;
      over.maximum = kBatch;
      db_pool_next_elems_V3_back back{};
      if (clnt_call(client, 176, kOver, reinterpret_cast<caddr_t>(&over), kBack,
                    reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
          back.status != 0 || back.count == nullptr || back.cursor == nullptr) {
        state.SkipWithError("call failed");
        return;
      }
      total += *back.count;
      cursor = *back.cursor;
      clnt_freeres(client, kBack, reinterpret_cast<caddr_t>(&back));
    } while (cursor != 0);
    if (total != kElements) {
      state.SkipWithError("wrong count");
      return;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallsOf176);

}  // namespace

BENCHMARK_MAIN();
