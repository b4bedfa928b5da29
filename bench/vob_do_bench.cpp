// do_oid_get_crhs of 1,000 derived objects beside the same 336 calls of 50 made bare, one read
// transaction each; do_get_info of the names into an area beside a bare 86 in one read
// transaction, on the same stand-in.  Compare the pairs interleaved
// (--benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/stg.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vob/version/do.h"
#include "vobdb_setup.h"

namespace {

constexpr int kDos = 1000;
// Must divide kDos exactly, because the bare loop always fills a whole chunk. With 1000 and 50 it
// makes 20 rounds, the last covering indexes 950 to 999; a remainder would read past the end of
// the oid vector.
constexpr int kChunk = 50;

struct Fixture {
  std::vector<tbs_oid_t> oids;
  tbs_dbid_t named = 0;
};

// 1,000 derived objects, each with a configuration record, one of them with four names.
Fixture &fixture(qlbench::VobdbSetup &s) {
  // Built on the first call only, so every benchmark in the process shares the same objects, and a
  // later call's argument has no effect.
  static Fixture f = [&s] {
    Fixture x;
    // Held until the lambda returns, so the whole population is made under one lock.
    auto g = s.db.lock();
    vobdb::Object dir;
    dir.mtype = 2;
    db_dbid_t dir_id = 0;
    s.vob->create(dir, &dir_id, true);
    for (int i = 0; i < kDos; ++i) {
      vobdb::Object o;
      o.mtype = 9;
      std::memset(&o.oid, 0, sizeof o.oid);
      // The loop index in the leading bytes makes each oid distinct, and the fixed byte 15 keeps
      // the oid of index 0 from being all zero.
      std::memcpy(&o.oid, &i, sizeof i);
      reinterpret_cast<uint8_t *>(&o.oid)[15] = 0xbd;
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      vobdb::Vob::DoRecord rec;
      rec.record = 70000 + db_dbid_t(i);
      if (i == 0) rec.names = {{dir_id, "a.o"}, {dir_id, "obj\\b.o"}, {dir_id, "c.o"}, {dir_id, "d.o"}};
      s.vob->do_records[id] = rec;
      x.oids.push_back(o.oid);
      if (i == 0) x.named = id;
    }
    return x;
  }();
  return f;
}

void BM_DoOidGetCrhs(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Fixture &f = fixture(s);
  std::vector<vob_cr_h_t> crhs(kDos);
  for (auto _ : state) {
    int32_t found = 0;
    // A short count is a failure too, since a partial answer would time less work than the bare
    // side does.
    if (do_oid_get_crhs(s.vobh, kDos, f.oids.data(), crhs.data(), &found) != 0 || found != kDos) {
      state.SkipWithError("do_oid_get_crhs failed");
      break;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_DoOidGetCrhs);

void BM_BareCrLookups(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Fixture &f = fixture(s);
  std::vector<db_dbid_t> crhs(kDos);
  // The bare call takes pointers to oids, not a contiguous array, so filling this table is part of
  // the timed work.
  const tbs_oid_t *chunk[kChunk];
  for (auto _ : state) {
    bool ok = true;
    for (int done = 0; ok && done < kDos; done += kChunk) {
      for (int i = 0; i < kChunk; ++i) chunk[i] = &f.oids[size_t(done + i)];
      db_db_h_t dbh = nullptr;
      int32_t got = 0;
      // The count is tested last, so that a short answer still ends its transaction before the
      // loop stops.
      ok = map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) == 0 &&
           db_cr_lookup_by_dos(dbh, kChunk, chunk, crhs.data() + done, &got) == 0 &&
           map_db_end_trans(s.vobh, &dbh) == 0 && got == kChunk;
    }
    if (!ok) {
      state.SkipWithError("calls failed");
      break;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCrLookups);

void BM_DoGetInfoIntoArea(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Fixture &f = fixture(s);
  stg_area_t area = stg_create_area(4096);
  int64_t n = 0;
  for (auto _ : state) {
    tbs_dbid_t *elements = nullptr;
    char **names = nullptr;
    int32_t count = 0;
    if (do_get_info(s.vobh, f.named, area, &elements, &names, &count, nullptr, nullptr, nullptr,
                    nullptr, nullptr) != 0) {
      state.SkipWithError("do_get_info failed");
      break;
    }
    // The results of successive rounds pile up in the area and are released together on every
    // 1024th round, which spreads the cost of freeing. The area itself stays usable for the next
    // round.
    if (++n % 1024 == 0) {
      stg_free_area(area, 1);
      s.db.server().clear_requests();
    }
  }
  stg_delete_area(&area);
}
BENCHMARK(BM_DoGetInfoIntoArea);

void BM_BareDoGetInfo(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Fixture &f = fixture(s);
  int64_t n = 0;
  for (auto _ : state) {
    db_db_h_t dbh = nullptr;
    db_dbid_t *elements = nullptr;
    char **names = nullptr;
    int32_t count = 0;
    bool ok = map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) == 0 &&
              db_do_get_info(dbh, f.named, &elements, &names, &count, nullptr, nullptr, nullptr,
                             nullptr) == 0;
    // Runs before the transaction ends because it needs the open handle, and only after a
    // successful read has filled the pointers.
    if (ok) (void)db_do_free_info(dbh, elements, names, count);
    ok = ok && map_db_end_trans(s.vobh, &dbh) == 0;
    if (!ok) {
      state.SkipWithError("calls failed");
      break;
    }
    // Same interval as the area benchmark, so both sides of the pair carry the clearing cost
    // equally.
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareDoGetInfo);

}  // namespace

BENCHMARK_MAIN();
