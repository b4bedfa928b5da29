// The verbose dump of a file element whose 200 versions lie on 10 branches (its header, pools,
// branch tree and tail) beside its natural baseline: the same database reads made one by one
// without printing.  Both run with the per-VOB caches off, so that every read is a round trip,
// and the message layer discards what the dump prints.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/check/obj_dump.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/version/branch.h"
#include "vob/version/elem.h"
#include "muted.h"
#include "vobdb_setup.h"

namespace {

constexpr int kBranches = 10;
constexpr int kVersionsPerBranch = 20;

struct Branched {
  qlbench::VobdbSetup *s = nullptr;
  db_dbid_t element = 0;
};

Branched &branched() {
  static Branched *made = [] {
    auto *b = new Branched;
    b->s = &qlbench::vobdb_setup();
    {
      auto g = b->s->db.lock();
      vobdb::Fixture f(*b->s->vob);
      const auto e = f.element("big.c", kVersionsPerBranch);
      b->element = e.element;
      for (int i = 1; i < kBranches; ++i) {
        const db_dbid_t br = f.branch(e.versions[size_t(i)], "b" + std::to_string(i));
        for (int v = 0; v < kVersionsPerBranch; ++v) f.version(br);
      }
    }
    qlbench::mute_for_process();
    return b;
  }();
  return *made;
}

void BM_DumpElementVerbose(benchmark::State &state) {
  Branched &b = branched();
  int64_t n = 0;
  for (auto _ : state) {
    if (obj_dump(b.s->vobh, b.element, 1) != 0) {
      state.SkipWithError("dump failed");
      return;
    }
    if (++n % 16 == 0) b.s->db.server().clear_requests();
  }
  b.s->db.server().clear_requests();
  (void)obj_dump(b.s->vobh, b.element, 1);
  state.counters["round_trips"] = double(b.s->db.server().requests().size());
  if (std::getenv("QL_BENCH_PROCS") != nullptr)
    for (const auto &r : b.s->db.server().requests()) std::fprintf(stderr, "D %u\n", r.proc);
}
BENCHMARK(BM_DumpElementVerbose)->Unit(benchmark::kMicrosecond);

// The branch and its sub-branches, depth first, with their pathnames.
bool walk(vobh_t v, tbs_dbid_t branch) {
  char pname[1024];
  if (branch_get_pname(v, branch, sizeof pname, pname) != 0) return false;
  ob_cursor_t *cursor = nullptr;
  do {
    tbs_dbid_t subs[8];
    int32_t count = 0;
    if (branch_next_sub_branches(v, branch, &cursor, 8, subs, &count) != 0) return false;
    for (int32_t i = 0; cursor != nullptr && i < count; ++i)
      if (!walk(v, subs[i])) return false;
  } while (cursor != nullptr);
  return true;
}

// The reads of the dump, made bare in one read transaction.
bool bare_reads(vobh_t v, tbs_dbid_t e) {
  db_db_h_t dbh = nullptr;
  if (map_db_start_trans(v, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) != 0) return false;
  uint32_t flags = 0;
  int32_t mtype = 0, level = 0;
  tbs_dbid_t type = 0, rolemap = 0, master = 0, pool = 0, crde = 0, main = 0;
  tbs_oid_t oid{};
  tbs_fstat_db_t fs{};
  char name[1024];
  bool ok = map_obj_get_info(v, e, &flags, &mtype, &type, &oid) == 0 &&
            obj_get_stored_fstat_db(v, e, &fs) == 0 && map_obj_get_fstat_db(v, e, &fs) == 0 &&
            map_get_feature_level(v, &level) == 0 &&
            obj_get_rolemap(v, e, 1, 0, 0, &rolemap) == 0 &&
            obj_get_master(v, e, 1, &master) == 0 && obj_get_master(v, e, 0, &master) == 0 &&
            map_obj_get_flags(v, e, &flags) == 0;
  for (const vob_poolkind_t kind : {1, 3, 2})
    ok = ok && elem_get_pool(v, e, kind, &pool) == 0;
  ok = ok && elem_get_crde(v, e, &crde) == 0 && elem_get_main_branch(v, e, &main) == 0 &&
       walk(v, main);
  {
    stg_area_t area = stg_create_area(1024);
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t types[8];
    vob_value_t values[8];
    int32_t count = 0;
    ok = ok && area != nullptr &&
         obj_next_attrs(v, e, &cursor, 8, area, types, values, &count) == 0;
    (void)ob_cursor_close(v, &cursor);
    stg_delete_area(&area);
  }
  for (const int from : {1, 0}) {
    ob_cursor_t *cursor = nullptr;
    tbs_dbid_t hl[8];
    int32_t count = 0;
    ok = ok && obj_next_hlinks(v, e, 0, from, &cursor, 8, hl, &count) == 0;
    (void)ob_cursor_close(v, &cursor);
  }
  (void)name;
  (void)map_db_end_trans(v, &dbh);
  return ok;
}

void BM_BareReadsOfTheDump(benchmark::State &state) {
  Branched &b = branched();
  int64_t n = 0;
  for (auto _ : state) {
    if (!bare_reads(b.s->vobh, b.element)) {
      state.SkipWithError("read failed");
      return;
    }
    if (++n % 16 == 0) b.s->db.server().clear_requests();
  }
  b.s->db.server().clear_requests();
  (void)bare_reads(b.s->vobh, b.element);
  state.counters["round_trips"] = double(b.s->db.server().requests().size());
  if (std::getenv("QL_BENCH_PROCS") != nullptr)
    for (const auto &r : b.s->db.server().requests()) std::fprintf(stderr, "B %u\n", r.proc);
}
BENCHMARK(BM_BareReadsOfTheDump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
