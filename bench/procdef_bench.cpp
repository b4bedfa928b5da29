// The check of a process definition's referenced objects beside the bare calls it makes, on
// the same stand-in and the session's own database client: a definition naming 1,000 states
// (each once, so 1,001 objects with the version of a file element) beside the 1,000 bare oid
// lookups and the lock checks of the same batches of 64, in one read transaction.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/acc.h"
#include "vob/activity/procdef_w.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

constexpr int kObjects = 1000;
constexpr size_t kBatch = 64;
constexpr int32_t kOpStoreProcdef = 74;

struct Definition {
  tbs_dbid_t version = 0;
  std::vector<tbs_oid_t> oids;
  std::vector<vob_procdef_obj_group_t> groups;
  vob_procdef_rec_t record{};
};

const Definition &definition(qlbench::VobdbSetup &s) {
  static const Definition d = [&s] {
    Definition out;
    auto g = s.db.lock();
    vobdb::Fixture fixture(*s.vob);
    auto make = [&](vob_mtype_t mtype) { return tbs_dbid_t(fixture.object(mtype)); };
    out.version = fixture.element("flow.pd", 1).versions[0];
    for (int i = 0; i < kObjects; ++i) out.oids.push_back(s.vob->find(make(30))->oid);
    out.groups.resize(out.oids.size());
    for (size_t i = 0; i < out.oids.size(); ++i) out.groups[i].oid = out.oids[i];
    // A moved vector keeps its storage, so the record may point into it now.
    out.record.group_count = uint32_t(out.groups.size());
    out.record.groups = out.groups.data();
    return out;
  }();
  return d;
}

void BM_ValidateProcdef(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Definition &d = definition(s);
  for (auto _ : state) {
    if (const tbs_status_t st = procdef_validate_procdef(s.vobh, &d.record, d.version); st != 0) {
      state.SkipWithError(("procdef_validate_procdef: " + std::to_string(st)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_ValidateProcdef);

void BM_BareLookupsAndLockChecks(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Definition &d = definition(s);
  std::vector<tbs_dbid_t> batch;
  batch.reserve(kBatch);
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    bool ok = map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) == 0;
    batch.assign(1, d.version);
    for (size_t i = 0; ok && i < d.oids.size(); ++i) {
      db_dbid_t found = 0;
      ok = db_obj_oid_to_dbid(dbh, &d.oids[i], &found) == 0;
      if (batch.size() == kBatch) {
        ok = ok && acc_check_referenced_objs(s.vobh, kOpStoreProcdef, int32_t(batch.size()),
                                             batch.data()) == 0;
        batch.clear();
      }
      batch.push_back(found);
    }
    ok = ok && acc_check_referenced_objs(s.vobh, kOpStoreProcdef, int32_t(batch.size()),
                                         batch.data()) == 0;
    ok = map_db_end_trans(s.vobh, &dbh) == 0 && ok;
    if (!ok) {
      state.SkipWithError("a bare call failed");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_BareLookupsAndLockChecks);

}  // namespace

BENCHMARK_MAIN();
