// The common recipe of the access checks on its hot path: acc_check_checkout of an unlocked
// element without ACLs, owned by the caller, beside the calls it cannot do without made bare:
// the caller's whole credentials fetched and released, and one lock test of the same five
// objects (the VOB object, the element's type, the element, the branch and its type) through
// the stub in a read transaction.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "db_server/db_procs.h"
#include "ks/credutl.h"
#include "testbed/vobdb/fixture.h"
#include "vob/access/acc.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_db.h"
#include "vobdb_setup.h"

namespace {

struct Element {
  tbs_dbid_t element = 0;
  tbs_dbid_t branch = 0;
  db_dbid_t list[5] = {};
};

// An element owned by the caller, with its main branch; made once.
const Element &element() {
  static const Element e = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    // The caches are on, as in the tools: the check's reads of meta-types, types, masters and
    // file status are answered there after the first call.
    if (map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0) != 0) abort();
    Element out;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto made = f.element("bench.c", 1);
    s.vob->modify(made.element, [&](vobdb::Object &o) {
      // Owned by the caller as the database's host knows it.
      o.fstat.usid = s.remote.usid;
      o.fstat.gsid = s.remote.gsid;
      o.fstat.mode = 0644;
    }, true);
    // Every VOB has its local replica object, which the mastership test compares with.
    const db_dbid_t here = f.replica("here");
    s.vob->start_trans(2, 1);
    s.vob->set_wk(21, here);
    s.vob->end_trans();
    s.vob->modify(made.main, [here](vobdb::Object &o) { o.master = here; }, true);
    out.element = made.element;
    out.branch = made.main;
    const vobdb::Object *el = s.vob->find(made.element);
    const vobdb::Object *br = s.vob->find(made.main);
    const db_dbid_t list[5] = {s.vob->vob_object(), el->type, made.element, made.main, br->type};
    for (int i = 0; i < 5; ++i) out.list[i] = list[i];
    return out;
  }();
  return e;
}

void trim(qlbench::VobdbSetup &s, int64_t n) {
  if (n % 1024 == 0) s.db.server().clear_requests();
}

void BM_AccCheckCheckout(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Element &e = element();
  int64_t n = 0;
  for (auto _ : state) {
    if (acc_check_checkout(s.vobh, e.element, e.branch, 1, 0) != 0) {
      state.SkipWithError("check failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_AccCheckCheckout);

void BM_BareCredentialsAndLockTest(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Element &e = element();
  int64_t n = 0;
  for (auto _ : state) {
    credutl_whole_credentials_t whole{};
    db_db_h_t dbh = nullptr;
    tbs_boolean_t locked = 0;
    bool ok = credutl_get_whole_credentials(&whole) == 0;
    credutl_sid_credentials_t sid{};
    credutl_init_sid_credentials(&whole.usid, &whole.gsid, whole.ngroups, whole.groups, &sid);
    benchmark::DoNotOptimize(sid);
    ok = ok && map_db_start_trans(s.vobh, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh) == 0 &&
         db_obj_check_locks(dbh, e.list, 5, &locked) == 0 && map_db_end_trans(s.vobh, &dbh) == 0;
    credutl_free_whole_credentials(&whole);
    if (!ok || locked != 0) {
      state.SkipWithError("calls failed");
      break;
    }
    trim(s, ++n);
  }
}
BENCHMARK(BM_BareCredentialsAndLockTest);

}  // namespace

BENCHMARK_MAIN();
