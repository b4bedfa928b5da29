// attype_get_info of an integer attribute type with a 100-value enumeration beside the same
// database calls made bare in one read transaction: the type's record (116), then the
// enumeration 8 values a call (124, thirteen calls).  Compare the two interleaved
// (--benchmark_enable_random_interleaving=true) or each run alone.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "map_priv.h"
#include "vob/access/attype.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

constexpr int kValues = 100;

tbs_dbid_t attype_of(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t id = [&s] {
    db_dbid_t made = 0;
    {
      // The guard lives only in this block, so the database lock is given up before the cache call
      // below.
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 15;
      o.name = "level";
      s.vob->create(o, &made, true);
      vobdb::AttrTypeInfo &info = s.db.attr_types().info[made];
      info.vtype = VOB_VTYPE_INTEGER;
      for (int i = 0; i < kValues; ++i) {
        db_attr_value_t v{};
        v.integer_value = i;
        info.enums.push_back(v);
      }
    }
    if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0) abort();
    return tbs_dbid_t(made);
  }();
  return id;
}

void BM_AttypeGetInfo(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t t = attype_of(s);
  for (auto _ : state) {
    vob_attype_vinfo_t info{};
    if (attype_get_info(s.vobh, t, STG_AREA_HEAP, &info) != 0 || info.enum_count != kValues) {
      state.SkipWithError("attype_get_info failed");
      break;
    }
    (void)attype_free_vinfo(&info);
    // Cleared in every iteration, inside the timed part of both benchmarks, so this cost falls on
    // both sides alike.
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_AttypeGetInfo);

void BM_BareInfoCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const uint32_t t = uint32_t(attype_of(s));
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    vob_vtype_t vtype = 0;
    db_valid_kind_t constraint = 0;
    tbs_boolean_t has_default = 0, flag = 0;
    bool ok = map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) == 0 &&
              db_attr_type_get_info(dbh, t, &vtype, &constraint, &has_default, &flag) == 0;
    db_rcursor_h_t cursor = 0;
    int total = 0;
    // The cursor starts at 0 and a 0 coming back ends the walk: twelve batches of 8 make 96
    // values, the thirteenth brings the last 4. A failed call clears ok, which also ends the loop.
    do {
      db_attr_value_t batch[8];
      int32_t got = 0;
      ok = ok && db_attr_type_next_enums(dbh, t, &cursor, 8, batch, &got) == 0;
      total += got;
    } while (ok && cursor != 0);
    ok = ok && total == kValues && map_db_end_trans(s.vobh, &dbh) == 0;
    if (!ok) {
      state.SkipWithError("calls failed");
      break;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareInfoCalls);

}  // namespace

BENCHMARK_MAIN();
