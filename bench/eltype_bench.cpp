// eltype_check_attype over an element type allowing 8 attribute types, the one asked for last,
// beside the same requests made bare through the stubs: the read transaction, one batch of the
// attribute-type list and its end.  Compare the two interleaved
// (--benchmark_enable_random_interleaving=true) on a loaded machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "vob/access/eltype.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

// Both loops ask one question, whether the last of eight attribute types belongs to an element
// type, through the library call or through its bare requests. They share the objects that
// fixture() creates on first use, so either benchmark can run first or alone.
struct Fixture {
  tbs_dbid_t eltype = 0;
  std::vector<tbs_dbid_t> attypes;
};

Fixture &fixture(qlbench::VobdbSetup &s) {
  // The static initialiser creates the objects once per process, and its guard on s.db is released
  // when the lambda returns.
  static Fixture f = [&s] {
    Fixture x;
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = 15;
    for (int i = 0; i < 8; ++i) {
      o.name = "at" + std::to_string(i);
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      x.attypes.push_back(id);
    }
    o.mtype = 13;
    o.name = "source";
    o.type_word = 5;
    o.manager = "text_file_delta";
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    x.eltype = id;
    // The allowed list is set directly in creation order, which is what makes attypes.back() the
    // last entry.
    s.vob->types.attr_types[id] = x.attypes;
    return x;
  }();
  // Outside the static initialiser, so it runs on every call of fixture().
  if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0) abort();
  return f;
}

void BM_EltypeCheckAttype(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Fixture &f = fixture(s);
  int64_t n = 0;
  for (auto _ : state) {
    if (eltype_check_attype(s.vobh, f.eltype, f.attypes.back()) != 0) {
      state.SkipWithError("eltype_check_attype failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_EltypeCheckAttype);

void BM_BareCheckAttypeCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Fixture &f = fixture(s);
  int64_t n = 0;
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    db_rcursor_h_t cursor = 0;
    // Eight slots match the eight types made in fixture(); a longer list would need further
    // batches to reach its last entry.
    db_dbid_t batch[8];
    int32_t got = 0;
    bool ok = map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) == 0 &&
              db_type_next_attr_types(dbh, uint32_t(f.eltype), &cursor, 8, batch, &got) == 0;
    bool found = false;
    // The scan has no early exit, and got is used only when both requests succeeded.
    for (int32_t i = 0; ok && i < got; ++i) found = found || batch[i] == f.attypes.back();
    ok = ok && found && map_db_end_trans(s.vobh, &dbh) == 0;
    if (!ok) {
      state.SkipWithError("calls failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCheckAttypeCalls);

}  // namespace

BENCHMARK_MAIN();
