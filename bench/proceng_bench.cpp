// The process engine on a VOB of feature level 6 beside the bare calls it makes, on the same
// stand-in: the pre-operation step of a session with element, branch, version and type, each
// flagged with three guards, beside every request the search needs sent bare (the administrative
// VOBs, well-known objects, the element's and branch's types with their global definitions,
// guard flags and guard hyperlinks; checked to be the step's own procedures in its order); and
// 10,000 action variables fed into one session beside copying their texts into a std::vector.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_hlink.h"
#include "vob/access/type.h"
#include "vob/activity/proceng.h"
#include "vob/object/ob.h"
#include "vob/object/ob_d.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_cache_vob.h"
#include "vobdb_setup.h"

namespace {

constexpr uint32_t kGuardFlag = 0x2000;
constexpr int kGuardsPerObject = 3;
constexpr int kVariables = 10000;

struct World {
  tbs_dbid_t element = 0, branch = 0, version = 0, type = 0;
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

// The procedures one more round sends, outside the timing.
template <class Round>
std::vector<uint32_t> recorded(qlbench::VobdbSetup &s, Round &&round) {
  s.db.server().clear_requests();
  std::vector<uint32_t> out;
  if (round())
    for (const auto &r : s.db.server().requests()) out.push_back(r.proc);
  s.db.server().clear_requests();
  return out;
}

// The pre-operation step's requests of one round, by the caches' argument: the bare side must
// send the very same ones.
std::vector<uint32_t> &preop_requests(const benchmark::State &state) {
  static std::vector<uint32_t> by_caches[2];
  return by_caches[state.range(0) != 0 ? 1 : 0];
}

void BM_Preop(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(6);
  const World &w = world(s);
  caches(s, state);
  s.db.server().clear_requests();
  const auto round = [&s, &w](tbs_status_t *st) {
    proceng_sess_t *sess = nullptr;
    *st = proceng_init_sess(s.vobh, 6, 8, 0, nullptr, nullptr, &sess);
    if (*st == 0) *st = proceng_set_elem_bra_ver(sess, 5, w.element, 0, w.branch, 8, w.version);
    if (*st == 0) *st = proceng_set_type(sess, 27, w.type);
    if (*st == 0) *st = proceng_preop(sess);
    const uint32_t found = sess != nullptr && sess->pvob_count == 1 ? sess->pvobs[0].count : 0;
    (void)proceng_term_sess(&sess);
    return *st == 0 && found == 4 * kGuardsPerObject;
  };
  tbs_status_t st = 0;
  for (auto _ : state) {
    if (!round(&st)) {
      state.SkipWithError(("proceng_preop: " + std::to_string(st)).c_str());
      break;
    }
  }
  requests(s, state);
  preop_requests(state) = recorded(s, [&] { return round(&st); });
}
BENCHMARK(BM_Preop)->Arg(0)->Arg(1);

// The guard hyperlinks of `obj` when its guard flag is set; false when a read fails or the
// flag is not as the world has it.
bool bare_guards(qlbench::VobdbSetup &s, const World &w, tbs_dbid_t obj, bool flagged,
                 uint32_t *found) {
  int set = 0;
  if (obj_get_guard_flag(s.vobh, obj, &set) != 0 || (set != 0) != flagged) return false;
  if (!set) return true;
  tbs_dbid_t hltype = 0;
  if (map_get_wk_obj(s.vobh, 26, &hltype) != 0 || hltype != w.hltype) return false;
  ob_cursor_t *cursor = nullptr;
  do {
    vobh_t far[16];
    tbs_dbid_t dbids[16];
    int unavailable[16];
    int32_t n = 0;
    if (obj_next_hlink_objs_genl(s.vobh, obj, hltype, 0, 1, 1, &cursor, 16, far, dbids,
                                 unavailable, &n) != 0)
      return false;
    if (cursor != nullptr) *found += uint32_t(n);
  } while (cursor != nullptr);
  return true;
}

// A type's global definition, then its own guards (none of the world's types has one).
bool bare_type(qlbench::VobdbSetup &s, const World &w, tbs_dbid_t type, bool global,
               bool flagged, uint32_t *found) {
  vobh_t gvob = nullptr;
  tbs_dbid_t gtype = 0;
  if (global && (type_find_gtype(s.vobh, type, &gvob, &gtype) != 0 || gtype != 0)) return false;
  return bare_guards(s, w, type, flagged, found);
}

// Every request the search needs, in its order, sent bare: the administrative VOBs, the VOB
// object, the session's type, the element's and the branch's type (each read from its object,
// with its global definition), then the element, branch and version.
void BM_BareGuardReads(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(6);
  const World &w = world(s);
  caches(s, state);
  s.db.server().clear_requests();
  const auto round = [&s, &w] {
    int32_t count = 0;
    vobh_t *admins = nullptr;
    bool ok = ob_get_admin_vobs(s.vobh, 1, STG_AREA_HEAP, &count, &admins) == 0 && count == 0;
    stg_free(admins);
    uint32_t found = 0;
    tbs_dbid_t vob_object = 0, eltype = 0, brtype = 0;
    ok = ok && map_get_wk_obj(s.vobh, 1, &vob_object) == 0 &&
         bare_guards(s, w, vob_object, false, &found) &&
         bare_type(s, w, w.type, false, true, &found) &&
         map_obj_get_type(s.vobh, w.element, &eltype) == 0 &&
         bare_type(s, w, eltype, true, false, &found) &&
         map_obj_get_type(s.vobh, w.branch, &brtype) == 0 &&
         bare_type(s, w, brtype, true, false, &found);
    for (const tbs_dbid_t obj : {w.element, w.branch, w.version})
      ok = ok && bare_guards(s, w, obj, true, &found);
    return ok && found == 4 * kGuardsPerObject;
  };
  for (auto _ : state) {
    if (!round()) {
      state.SkipWithError("a bare read failed");
      break;
    }
  }
  requests(s, state);
  // Run after the step's benchmark of the same argument: like is compared with like only when
  // both send the same procedures in the same order.
  const std::vector<uint32_t> &step = preop_requests(state);
  if (!step.empty() && recorded(s, round) != step)
    state.SkipWithError("the bare side does not send the step's requests");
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
