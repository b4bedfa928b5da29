// The labelled versions of a label type read through lbtype_next_objs beside their natural
// baseline: 1,000 labelled versions, 32 a batch (the batch of the label removal), against the
// same 96 calls made bare through the database client in one read transaction.
#include <benchmark/benchmark.h>

#include "db_server/db_procs.h"
#include "vob/access/lbtype.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

// 1,000 is not a multiple of 32: 31 full batches carry 992 versions and 8 are left, so a scan also
// has to handle a part-filled batch.
constexpr int kVersions = 1000;
constexpr int32_t kBatch = 32;

tbs_dbid_t labelled_type(qlbench::VobdbSetup &s) {
  // Built once, on the first call, and kept for the process: both benchmarks scan the same type,
  // and each asks for it before its timed loop.
  static const tbs_dbid_t t = [&s] {
    auto g = s.db.lock();
    vobdb::Object type;
    type.mtype = 20;
    type.name = "REL";
    db_dbid_t id = 0;
    s.vob->create(type, &id, true);
    auto &row = s.vob->types.labels[id];
    for (int i = 0; i < kVersions; ++i) {
      vobdb::Object version;
      version.mtype = 8;
      db_dbid_t v = 0;
      s.vob->create(version, &v, true);
      row.push_back(v);
    }
    return tbs_dbid_t(id);
  }();
  return t;
}

void BM_LbtypeNextObjs(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t t = labelled_type(s);
  for (auto _ : state) {
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t batch[kBatch];
    int total = 0;
    do {
      int32_t n = 0;
      if (lbtype_next_objs(s.vobh, t, 0, 0, &cursor, kBatch, batch, &n) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      // A null cursor after the call marks the end, and the count of that call is ignored. The
      // bare loop below differs: it adds the count even when its position comes back as 0.
      if (cursor != nullptr) total += n;
    } while (cursor != nullptr);
    if (total != kVersions) state.SkipWithError("short scan");
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_LbtypeNextObjs);

void BM_Bare96Calls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t t = labelled_type(s);
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    if (map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) {
      state.SkipWithError("no transaction");
      return;
    }
    // 0 both starts the scan and marks its end, so the test has to follow the call.
    db_rcursor_h_t position = 0;
    db_dbid_t batch[kBatch];
    int total = 0;
    do {
      int32_t n = 0;
      if (db_label_next_vers(dbh, uint32_t(t), 0, 0, &position, kBatch, batch, &n) != 0) {
        state.SkipWithError("call failed");
        // Leaves only the batch loop, so the transaction opened above is still ended.
        break;
      }
      total += n;
    } while (position != 0);
    (void)map_db_end_trans(s.vobh, &dbh);
    if (total != kVersions) state.SkipWithError("short scan");
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_Bare96Calls);

}  // namespace

BENCHMARK_MAIN();
