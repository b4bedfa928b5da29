// The process engine on a VOB of feature level 6 beside the bare calls it makes, on the same
// stand-in: the pre-operation step of a session with element, branch, version and type, each
// flagged with three guards, beside the administrative-VOB, guard-flag and guard-hyperlink reads
// the search makes; and 10,000 action variables fed into one session beside copying their texts
// into a std::vector.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_hlink.h"
#include "vob/activity/proceng.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vobdb_setup.h"

namespace {

constexpr uint32_t kGuardFlag = 0x2000;
constexpr int kGuardsPerObject = 3;
constexpr int kVariables = 10000;

struct World {
  tbs_dbid_t element = 0, branch = 0, version = 0, type = 0;
  // What the search reads, in its order: {object, flagged}.
  std::vector<std::pair<tbs_dbid_t, bool>> searched;
  tbs_dbid_t hltype = 0;
};

tbs_oid_t oid(int n) {
  tbs_oid_t o{};
  o.time_low = 0x5100u + uint32_t(n);
  o.time_mid = 0x3333;
  o.node[5] = uint8_t(n);
  return o;
}

const World &world(qlbench::VobdbSetup &s) {
  static const World w = [&s] {
    World out;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto e = f.element("guarded.c", 2);
    out.element = e.element;
    out.branch = e.main;
    out.version = e.versions[1];
    out.type = f.type(27, "task");
    vobdb::Object hl;
    hl.mtype = 16;
    hl.name = "IndependentGuard";
    hl.oid = oid(1);
    out.hltype = f.object(hl);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(26, out.hltype);
    s.vob->end_trans();
    int n = 10;
    for (const tbs_dbid_t guarded : {out.element, out.branch, out.version, out.type}) {
      s.vob->modify(guarded, [](vobdb::Object &o) { o.flags |= kGuardFlag; }, true);
      for (int i = 0; i < kGuardsPerObject; ++i, ++n) {
        vobdb::Object act;
        act.mtype = 28;
        act.name = "guard" + std::to_string(n);
        act.oid = oid(n);
        f.object(act);
        vobdb::HlinkArrows::Arrow a;
        a.type = out.hltype;
        a.hlink_vob = s.vob_oid;
        a.hlink = oid(100 + n);
        a.from_vob = s.vob_oid;
        a.from_obj = act.oid;
        a.to_vob = s.vob_oid;
        a.to_obj = s.vob->find(guarded)->oid;
        const db_dbid_t handle = db_dbid_t(9000 + n);
        s.db.hlinks().by_vob[s.vob][handle] = a;
        s.db.reads().arrows[guarded].push_back({handle, a.type, false});
      }
    }
    const tbs_dbid_t eltype = s.vob->find(e.element)->type;
    const tbs_dbid_t brtype = s.vob->find(e.main)->type;
    out.searched = {{s.vob->vob_object(), false}, {out.type, true},    {eltype, false},
                    {brtype, false},             {out.element, true}, {out.branch, true},
                    {out.version, true}};
    return out;
  }();
  return w;
}

// The handle's caches as the benchmark's argument asks: 0 off (the process default), 1 on.
void caches(qlbench::VobdbSetup &s, const benchmark::State &state) {
  (void)map_all_cache_action(s.vobh, state.range(0) != 0 ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE,
                             0);
}

// Database requests per iteration: the measure that the machine's load does not blur.
void requests(qlbench::VobdbSetup &s, benchmark::State &state) {
  if (state.iterations() > 0)
    state.counters["requests"] =
        double(s.db.server().requests().size()) / double(state.iterations());
  s.db.server().clear_requests();
}

void BM_Preop(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(6);
  const World &w = world(s);
  caches(s, state);
  s.db.server().clear_requests();
  for (auto _ : state) {
    proceng_sess_t *sess = nullptr;
    tbs_status_t st = proceng_init_sess(s.vobh, 6, 8, 0, nullptr, nullptr, &sess);
    if (st == 0) st = proceng_set_elem_bra_ver(sess, 5, w.element, 0, w.branch, 8, w.version);
    if (st == 0) st = proceng_set_type(sess, 27, w.type);
    if (st == 0) st = proceng_preop(sess);
    const uint32_t found = sess != nullptr && sess->pvob_count == 1 ? sess->pvobs[0].count : 0;
    (void)proceng_term_sess(&sess);
    if (st != 0 || found != 4 * kGuardsPerObject) {
      state.SkipWithError(("proceng_preop: " + std::to_string(st)).c_str());
      break;
    }
  }
  requests(s, state);
}
BENCHMARK(BM_Preop)->Arg(0)->Arg(1);

void BM_BareGuardReads(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(6);
  const World &w = world(s);
  caches(s, state);
  s.db.server().clear_requests();
  for (auto _ : state) {
    bool ok = true;
    int32_t count = 0;
    vobh_t *admins = nullptr;
    ok = ob_get_admin_vobs(s.vobh, 1, STG_AREA_HEAP, &count, &admins) == 0;
    stg_free(admins);
    uint32_t found = 0;
    for (const auto &[obj, flagged] : w.searched) {
      int set = 0;
      ok = ok && obj_get_guard_flag(s.vobh, obj, &set) == 0 && (set != 0) == flagged;
      if (!ok || !set) continue;
      ob_cursor_t *cursor = nullptr;
      do {
        vobh_t far[16];
        tbs_dbid_t dbids[16];
        int unavailable[16];
        int32_t n = 0;
        ok = obj_next_hlink_objs_genl(s.vobh, obj, w.hltype, 0, 1, 1, &cursor, 16, far, dbids,
                                      unavailable, &n) == 0;
        if (ok && cursor != nullptr) found += uint32_t(n);
      } while (ok && cursor != nullptr);
    }
    if (!ok || found != 4 * kGuardsPerObject) {
      state.SkipWithError("a bare read failed");
      break;
    }
  }
  requests(s, state);
}
BENCHMARK(BM_BareGuardReads)->Arg(0)->Arg(1);

std::vector<std::string> variable_texts() {
  std::vector<std::string> out;
  for (int i = 0; i < kVariables; ++i) out.push_back("value of variable " + std::to_string(i));
  return out;
}

void BM_FeedVariables(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(6);
  static const std::vector<std::string> texts = variable_texts();
  for (auto _ : state) {
    proceng_sess_t *sess = nullptr;
    tbs_status_t st = proceng_init_sess(s.vobh, 4, 28, 0, nullptr, nullptr, &sess);
    for (int i = 0; st == 0 && i < kVariables; ++i)
      st = proceng_set_wkvar(sess, i % PROCENG_WKVAR_COUNT, texts[size_t(i)].c_str());
    const bool all = sess != nullptr && sess->wkvar_count == uint32_t(kVariables);
    (void)proceng_term_sess(&sess);
    if (st != 0 || !all) {
      state.SkipWithError(("proceng_set_wkvar: " + std::to_string(st)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVariables);
}
BENCHMARK(BM_FeedVariables);

void BM_BareCopyIntoVector(benchmark::State &state) {
  static const std::vector<std::string> texts = variable_texts();
  for (auto _ : state) {
    std::vector<std::pair<int32_t, std::string>> vars;
    for (int i = 0; i < kVariables; ++i)
      vars.emplace_back(i % PROCENG_WKVAR_COUNT, texts[size_t(i)]);
    benchmark::DoNotOptimize(vars.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kVariables);
}
BENCHMARK(BM_BareCopyIntoVector);

}  // namespace

BENCHMARK_MAIN();
