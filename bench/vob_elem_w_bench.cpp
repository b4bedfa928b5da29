// vob_elem_create_cat_pname of a directory element in a checked-out directory version with no
// trigger type beside elem_create_cat_rcheck and obj_inval_name called bare with the same
// arguments; and the entry again with one pre-operation exec trigger type on the directory
// (its child process dominates; reported, not aimed).  Both sides start every round from the
// same saved database (restored with the timer paused), so that each round makes the same
// element with the same database ids.  The caches are off, so every round sends the same
// requests.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ks/credutl.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_elem.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/session/obj_v.h"
#include "vob/version/elem_w.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

// This host has neither the file-system driver nor the snapshot-workspace layer.
[[maybe_unused]] const bool kNoWorkspaces = setenv("ORVEX_NO_WS", "TRUE", 1) == 0;

constexpr vob_op_t kOpMkelem = 11, kOpLnname = 32;

struct Seeded {
  qlbench::VobsvrSetup *servers = nullptr;
  db_dbid_t dir = 0, dir_version = 0, dir_type = 0, trtype = 0;
  std::unique_ptr<vobdb::Vob> saved;
};

// "d": a directory element whose latest version is checked out; the VOB's root and
// lost+found; the default pools, role map and branch type the creation reads; the local
// replica; the caller owns everything.  A trigger type watching the cataloguing exists but is
// attached to nothing until the trigger benchmark attaches it.
Seeded &seeded(qlbench::VobdbSetup &s) {
  static Seeded *d = [&s] {
    static auto *servers = new qlbench::VobsvrSetup;  // kept to the end, as the setup is
    qlbench::start_vobsvr(s, servers);
    // The caller owns the VOB and everything in it: a new object takes the parent directory's
    // group, which must be in the owner's group list.
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) abort();
    s.vobh->owner_sids = own;
    auto *p = new Seeded;
    p->servers = servers;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    (void)f.vob_root(1);
    f.evil_twin(0);
    const auto e = f.dir_element("d", 3);
    p->dir = e.element;
    p->dir_version = e.versions.back();
    s.vob->queries.ckouts[p->dir_version] = 1;
    (void)f.event(p->dir_version, 3, "start");
    p->dir_type = f.type(13, "directory");
    s.vob->modify(p->dir_type, [](vobdb::Object &o) { o.type_word = 2; }, true);
    f.wk(3, f.type(vobdb::kMtypeBranchType, "main"));
    f.wk(5, p->dir_type);
    uint32_t wk = 14;
    for (const char *pool : {"sdft", "ddft", "cdft"}) {
      vobdb::Object o;
      o.mtype = 12;
      o.name = pool;
      f.wk(wk++, f.object(o));
    }
    {
      vobdb::Object o;
      o.mtype = 44;
      o.name = "default";
      f.wk(81, f.object(o));
    }
    const db_dbid_t local = f.replica("L", 0, true);
    f.wk(21, local);
    {
      vobdb::Object o;
      o.mtype = 17;
      o.name = "pre_lnname";
      p->trtype = f.object(o);
      vobdb::TypeRows::Trtype row;
      row.kind = 1;
      row.obj_kind = 2;
      row.opvec[(kOpLnname - 1) / 32] |= 1u << ((kOpLnname - 1) % 32);
      row.actions = {{1, "\"/bin/true\""}};
      s.vob->types.trtypes[p->trtype] = row;
    }
    std::vector<db_dbid_t> ids;
    for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
    for (db_dbid_t id : ids)
      s.vob->modify(id, [&](vobdb::Object &o) {
        if (o.master == 0) o.master = local;
        o.fstat.usid = own.usid;
        o.fstat.gsid = own.gsid;
      }, true);
    p->saved = std::make_unique<vobdb::Vob>(*s.vob);
    return p;
  }();
  (void)map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0);
  return *d;
}

void restore(qlbench::VobdbSetup &s, const Seeded &d) {
  auto g = s.db.lock();
  *s.vob = *d.saved;
}

void attach(qlbench::VobdbSetup &s, const Seeded &d, bool on) {
  auto g = s.db.lock();
  auto &list = s.db.reads().triggers[d.dir];
  list.clear();
  if (on) list.push_back(d.trtype);
}

vob_event_info_t event() {
  static const vob_event_info_t record = [] {
    vob_event_info_t e{};
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &e) != 0) abort();
    e.time = {1700000000, 0};
    return e;
  }();
  return record;
}

bool create_entry(qlbench::VobdbSetup &s, const Seeded &d) {
  vob_event_info_t e = event();
  tbs_dbid_t made = 0;
  return vob_elem_create_cat_pname(s.vobh, d.dir_version, nullptr, "sub", d.dir_type, nullptr, 0,
                                   TBS_FMODE_UNKNOWN, "", &e, 0, &made) == 0;
}

bool create_bare(qlbench::VobdbSetup &s, const Seeded &d) {
  const vob_event_info_t e = event();
  tbs_dbid_t made = 0;
  if (elem_create_cat_rcheck(s.vobh, d.dir_version, "sub", d.dir_type, 0, TBS_FMODE_UNKNOWN, 1,
                             0, &e, 0, nullptr, &made) != 0)
    return false;
  (void)obj_inval_name(s.vobh, d.dir_version, nullptr, "sub", 0, "", kOpMkelem, 0);
  return true;
}

template <class Op>
void run(benchmark::State &state, qlbench::VobdbSetup &s, const Seeded &d, bool trigger, Op op) {
  attach(s, d, trigger);
  int64_t n = 0;
  size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore(s, d);
    s.db.server().clear_requests();
    ++n;
    state.ResumeTiming();
    if (!op()) {
      state.SkipWithError("creation failed");
      break;
    }
    state.PauseTiming();
    requests += s.db.server().requests().size();
    state.ResumeTiming();
  }
  attach(s, d, false);
  // The database requests of one creation: the stable measure of what the entry adds.
  if (n > 0) state.counters["db_calls"] = double(requests) / double(n);
}

void BM_ElemCreateCatPname(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run(state, s, d, false, [&] { return create_entry(s, d); });
}
BENCHMARK(BM_ElemCreateCatPname);

void BM_ElemCreateCatPnameBare(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run(state, s, d, false, [&] { return create_bare(s, d); });
}
BENCHMARK(BM_ElemCreateCatPnameBare);

void BM_ElemCreateCatPnameExecTrigger(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run(state, s, d, true, [&] { return create_entry(s, d); });
}
BENCHMARK(BM_ElemCreateCatPnameExecTrigger);

}  // namespace

BENCHMARK_MAIN();
