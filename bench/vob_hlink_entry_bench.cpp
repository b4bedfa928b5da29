// The public hyperlink entries beside what they wrap: vob_hlink_create of a hyperlink within
// one VOB whose ends no trigger type watches, beside hlink_create and the invalidations the
// entry makes (each end for both end views; no view tag: each returns at once);
// vob_obj_next_hlink_objs over an object's 500 arrows beside obj_next_hlink_objs, the far ends
// read in batches of 128.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ks/credutl.h"
#include "vob/api/vob_hlink.h"
#include "vob/api/vob_obj.h"
#include "vob/object/event.h"
#include "vob/object/hlink_w.h"
#include "vob/object/obj.h"
#include "vob/session/map_cache.h"
#include "vob/session/obj_v.h"
#include "vob/object/ob_d.h"
#include "testbed/vobdb/model_hlink.h"
#include "bench_requests.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr vob_mtype_t kMtypeAttype = 15, kMtypeHltype = 16, kMtypeReplica = 24;
constexpr vob_op_t kOpMkhlink = 21;
constexpr int kArrows = 500;

struct Scene {
  db_dbid_t type = 0, a = 0, b = 0;
  db_dbid_t fan = 0;  // the object with kArrows arrows leaving it
};

db_dbid_t make(qlbench::VobdbSetup &s, vob_mtype_t mtype, const char *name) {
  vobdb::Object o;
  o.mtype = mtype;
  o.name = name;
  db_dbid_t id = 0;
  s.vob->create(o, &id, true);
  return id;
}

// The caller's event record, read once.
vob_event_info_t *event() {
  static vob_event_info_t *const info = [] {
    auto *i = new vob_event_info_t{};
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, i) != 0) abort();
    return i;
  }();
  return info;
}

// Once per process: the type, the two ends, the local replica, the VOB server a creation asks
// for its clock, and the fan of arrows seeded in the stand-in.
const Scene &scene(qlbench::VobdbSetup &s) {
  static const Scene sc = [&s] {
    Scene x;
    qlbench::start_vobsvr(s, new qlbench::VobsvrSetup);
    auto g = s.db.lock();
    x.type = make(s, kMtypeHltype, "Bench");
    x.a = make(s, kMtypeAttype, "from");
    x.b = make(s, kMtypeAttype, "to");
    x.fan = make(s, kMtypeAttype, "fan");
    const db_dbid_t local = make(s, kMtypeReplica, "local");
    s.vob->start_trans(2, 1);
    s.vob->set_wk(21, local);
    s.vob->end_trans();
    // The caller owns the ends, and the local replica masters them, as a creation requires.
    credutl_sid_credentials_t own{};
    if (credutl_get_sid_credentials(&own) != 0) abort();
    for (const db_dbid_t id : {x.type, x.a, x.b})
      s.vob->modify(id, [&](vobdb::Object &o) {
        o.master = local;
        o.fstat.usid = own.usid;
        o.fstat.gsid = own.gsid;
      }, true);
    for (int i = 0; i < kArrows; ++i) {
      const db_dbid_t to = make(s, kMtypeAttype, "");
      qlbench::add_arrow(s, x.type, make(s, 10, ""), x.fan, to, 900000 + i);
    }
    return x;
  }();
  return sc;
}

// Runs `step` (0 when it worked) as the benchmark's body; the stand-in forgets the requests it
// recorded every 1024 steps, so that a long run does not grow it.
template <class Step>
void measure(benchmark::State &state, Step &&step) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Scene &sc = scene(s);
  qlbench::measure_requests(state, s, [&] { return step(s, sc); }, 1024);
}

// The handle's caches as the benchmark's argument: 0 off (every fact read from the database
// each time), 1 on, as a command runs.
void with_caches(bool on) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  (void)map_all_cache_action(s.vobh, on ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE, 0);
}

void BM_VobHlinkCreate(benchmark::State &state) {
  with_caches(state.range(0) != 0);
  measure(state, [](qlbench::VobdbSetup &s, const Scene &sc) {
    tbs_dbid_t hlink = 0;
    return vob_hlink_create(s.vobh, sc.a, sc.type, nullptr, nullptr, s.vobh, sc.b, 0, nullptr, 0,
                            0, 0, "", "", event(), &hlink);
  });
}
BENCHMARK(BM_VobHlinkCreate)->Arg(0)->Arg(1);

void BM_HlinkCreateAndInvalidations(benchmark::State &state) {
  with_caches(state.range(0) != 0);
  measure(state, [](qlbench::VobdbSetup &s, const Scene &sc) {
    tbs_dbid_t hlink = 0;
    const tbs_status_t st = hlink_create(s.vobh, sc.a, sc.type, nullptr, s.vobh, sc.b, sc.type,
                                         nullptr, 0, 0, 0, 0, 0, 0, event(), nullptr, &hlink);
    for (const tbs_dbid_t end : {sc.a, sc.a, sc.b, sc.b})
      (void)obj_inval_obj(s.vobh, end, "", kOpMkhlink, 1);
    return st;
  });
}
BENCHMARK(BM_HlinkCreateAndInvalidations)->Arg(0)->Arg(1);

// Every far end of the fan: 500 asked for, the cursor followed to its end.
template <class Next>
tbs_status_t all_far_ends(qlbench::VobdbSetup &s, const Scene &sc, Next &&next) {
  static std::vector<vobh_t> vobhs(kArrows);
  static std::vector<tbs_dbid_t> objs(kArrows);
  static std::vector<int> unavailable(kArrows);
  ob_cursor_t *cursor = nullptr;
  int32_t total = 0;
  do {
    int32_t count = 0;
    if (const tbs_status_t st = next(s.vobh, sc.fan, sc.type, 1, &cursor, kArrows, vobhs.data(),
                                     objs.data(), unavailable.data(), &count);
        st != 0)
      return st;
    if (cursor != nullptr) total += count;
  } while (cursor != nullptr);
  return total == kArrows ? 0 : TBS_ST_ERROR;
}

void BM_VobObjNextHlinkObjs(benchmark::State &state) {
  with_caches(false);
  measure(state, [](qlbench::VobdbSetup &s, const Scene &sc) {
    return all_far_ends(s, sc, vob_obj_next_hlink_objs);
  });
}
BENCHMARK(BM_VobObjNextHlinkObjs);

void BM_ObjNextHlinkObjs(benchmark::State &state) {
  with_caches(false);
  measure(state, [](qlbench::VobdbSetup &s, const Scene &sc) {
    return all_far_ends(s, sc, obj_next_hlink_objs);
  });
}
BENCHMARK(BM_ObjNextHlinkObjs);

}  // namespace

BENCHMARK_MAIN();
