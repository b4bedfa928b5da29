// elem_delete of a directory element with 20 versions (no type manager runs for a directory)
// and elem_create_branch on a directory element, each beside its bare baseline: the database
// requests the operation sends, recorded from the stand-in once and sent again as bare
// clnt_calls on the session's own client, and its requests for the vob server's clock (one per
// event it writes), counted from the same run and sent bare on the VOB's own vob-server handle.  Both sides start every round from the same saved
// database (restored with the timer paused), so that each round does the same real work: the
// objects deleted or made again, with the same database ids.  The caches are off, so the
// operation's requests are the same every round.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db_replay.h"
#include "ks/credutl.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob/version/elem.h"
#include "vob/version/elem_w.h"
#include "vobdb_setup.h"
#include "vob_clock.h"
#include "vobsvr_setup.h"

namespace {

constexpr int kVersions = 20;

// This host has neither the file-system driver nor the snapshot-workspace layer, so a pathname
// lookup (the deletion's current-directory check) ends at once.  The switch is read once per
// process, before anything runs.
[[maybe_unused]] const bool kNoWorkspaces = setenv("ORVEX_NO_WS", "TRUE", 1) == 0;

struct Seeded {
  qlbench::VobsvrSetup *servers = nullptr;
  db_dbid_t dir = 0, sprout = 0, dev = 0;
  std::unique_ptr<vobdb::Vob> saved;
};

// "d": a directory element with 20 versions, "x" cataloged in each; the VOB's root and
// lost+found; branch type "dev"; the local replica; the caller owns everything, recorded as
// the database host knows the caller (its mapper maps that back to the caller).  The VOB
// keeps an evil-twin setting (enforcement off) as every VOB of this feature level does:
// deleting "d" leaves "x" unnamed, and its move to lost+found reads that setting.  The vob
// server answers the clock that branch creation reads.
Seeded &seeded(qlbench::VobdbSetup &s) {
  static Seeded *d = [&s] {
    // The vob server (its clock) and the mapper that puts the caller's identity in the
    // database host's form.
    static auto *servers = new qlbench::VobsvrSetup;  // kept to the end, as the setup is
    qlbench::start_vobsvr(s, servers);
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) abort();
    s.vobh->owner_sids = own;
    auto *p = new Seeded;
    p->servers = servers;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    (void)f.vob_root(1);
    f.evil_twin(0);
    const auto e = f.dir_element("d", kVersions);
    p->dir = e.element;
    p->sprout = e.versions[kVersions - 1];
    const db_dbid_t x = f.element("x").element;
    for (db_dbid_t v : e.versions) f.entry(v, "x", x);
    p->dev = f.type(vobdb::kMtypeBranchType, "dev");
    const db_dbid_t local = f.replica("L", 0, true);
    f.wk(21, local);
    std::vector<db_dbid_t> ids;
    for (const auto &[id, o] : s.vob->objects()) ids.push_back(id);
    for (db_dbid_t id : ids)
      s.vob->modify(id, [&](vobdb::Object &o) {
        if (o.master == 0) o.master = local;
        o.fstat.usid = servers->remote.usid;
        o.fstat.gsid = servers->remote.gsid;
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

// The caller's event record (its user and host, as a tool passes it) at a fixed time: the
// events the deletion writes on the directories it changes name their user.
vob_event_info_t event() {
  static const vob_event_info_t record = [] {
    vob_event_info_t e{};
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &e) != 0) abort();
    e.time = {1700000000, 0};
    return e;
  }();
  return record;
}

bool delete_dir(qlbench::VobdbSetup &s, const Seeded &d) {
  const vob_event_info_t e = event();
  return elem_delete(s.vobh, d.dir, nullptr, &e, 0) == 0;
}

bool branch_dir(qlbench::VobdbSetup &s, const Seeded &d) {
  const vob_event_info_t e = event();
  tbs_dbid_t branch = 0;
  return elem_create_branch(s.vobh, d.dir, d.sprout, d.dev, &e, nullptr, 0, 0, nullptr, 0, 0,
                            &branch) == 0;
}

// The operation, each round from the saved database.
template <class Op>
void run_op(benchmark::State &state, qlbench::VobdbSetup &s, const Seeded &d, Op op) {
  const size_t clock_before = d.servers->vs->count(VOBSVR_PROC_GET_TIME);
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore(s, d);
    if (++n % 64 == 0) s.db.server().clear_requests();
    state.ResumeTiming();
    if (!op()) {
      state.SkipWithError("operation failed");
      break;
    }
  }
  if (n > 0)
    state.counters["vobsvr_calls"] =
        double(d.servers->vs->count(VOBSVR_PROC_GET_TIME) - clock_before) / double(n);
}

// The bare requests of one run (its database requests and its clock requests), each round
// from the saved database.
template <class Op>
void run_bare(benchmark::State &state, qlbench::VobdbSetup &s, const Seeded &d, Op op) {
  restore(s, d);
  s.db.server().clear_requests();
  size_t clock_calls = 0;
  if (!qlbench::count_clock_calls(*d.servers->vs, op, &clock_calls)) {
    state.SkipWithError("operation failed");
    return;
  }
  std::vector<qlbench::Call> calls;
  for (const testbed::Request &r : s.db.server().requests())
    calls.push_back(qlbench::recorded_call(r));
  s.db.server().clear_requests();
  CLIENT *client = s.vobh->dbh->server->client;
  vobsvr_handle_t *vobsvr = qlbench::vobsvr_handle_of(s.vobh);
  restore(s, d);
  if (vobsvr == nullptr || !qlbench::replay(client, calls, true)) {
    state.SkipWithError("call failed");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore(s, d);
    if (++n % 64 == 0) s.db.server().clear_requests();
    state.ResumeTiming();
    if (!qlbench::replay(client, calls) || !qlbench::bare_get_times(vobsvr, clock_calls)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.counters["calls"] = double(calls.size());
  state.counters["vobsvr_calls"] = double(clock_calls);
}

void BM_ElemDelete(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run_op(state, s, d, [&] { return delete_dir(s, d); });
}
BENCHMARK(BM_ElemDelete);

void BM_ElemDeleteBare(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run_bare(state, s, d, [&] { return delete_dir(s, d); });
}
BENCHMARK(BM_ElemDeleteBare);

void BM_ElemCreateBranch(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run_op(state, s, d, [&] { return branch_dir(s, d); });
}
BENCHMARK(BM_ElemCreateBranch);

void BM_ElemCreateBranchBare(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  Seeded &d = seeded(s);
  run_bare(state, s, d, [&] { return branch_dir(s, d); });
}
BENCHMARK(BM_ElemCreateBranchBare);

}  // namespace

BENCHMARK_MAIN();
