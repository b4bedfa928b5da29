// The instances of a type read through the shared cursor step beside their natural baseline:
// type_next_objs over 1,000 instances, 8 a batch, against the same 137 calls made bare through
// the database client in one read transaction.
#include <benchmark/benchmark.h>

#include "db_server/db_procs.h"
#include "vob/access/type.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

constexpr int kInstances = 1000;
constexpr int32_t kBatch = 8;

tbs_dbid_t populated_type(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t t = [&s] {
    auto g = s.db.lock();
    vobdb::Object type;
    type.mtype = 20;
    type.name = "REL";
    db_dbid_t id = 0;
    s.vob->create(type, &id, true);
    for (int i = 0; i < kInstances; ++i) {
      vobdb::Object label;
      label.mtype = 21;
      label.type = id;
      db_dbid_t l = 0;
      s.vob->create(label, &l, true);
    }
    return tbs_dbid_t(id);
  }();
  return t;
}

// One scan; with `held` the caller holds the read transaction the batches nest in, as the
// type module's own walks do.
void scan(benchmark::State &state, bool held) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t t = populated_type(s);
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    if (held && map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) {
      state.SkipWithError("no transaction");
      return;
    }
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[kBatch];
    int total = 0;
    do {
      int32_t n = 0;
      if (type_next_objs(s.vobh, t, &cursor, kBatch, batch, &n) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      if (cursor != nullptr) total += n;
    } while (cursor != nullptr);
    if (held) (void)map_db_end_trans(s.vobh, &dbh);
    if (total != kInstances) state.SkipWithError("short scan");
    s.db.server().clear_requests();
  }
}
void BM_TypeNextObjs(benchmark::State &state) { scan(state, false); }
BENCHMARK(BM_TypeNextObjs);
void BM_TypeNextObjsInTransaction(benchmark::State &state) { scan(state, true); }
BENCHMARK(BM_TypeNextObjsInTransaction);

void BM_Bare137Calls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t t = populated_type(s);
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) {
      state.SkipWithError("no transaction");
      return;
    }
    db_rcursor_h_t position = 0;
    db_dbid_t batch[kBatch];
    int total = 0;
    do {
      int32_t n = 0;
      if (db_type_next_objs(dbh, t, &position, kBatch, batch, &n) != 0) {
        state.SkipWithError("call failed");
        break;
      }
      total += n;
    } while (position != 0);
    (void)map_db_end_trans(s.vobh, &dbh);
    if (total != kInstances) state.SkipWithError("short scan");
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_Bare137Calls);

}  // namespace

BENCHMARK_MAIN();
