// The change set of an activity with 1,000 versions (vob_utl_get_change_set, both arrays
// wanted) beside the bare walk it makes: vob_obj_next_hlink_objs over the activity's "Change"
// hyperlinks in batches of 32 to the end of the cursor.
// The checkpoint differences over a 500-timeline history (each timeline a Foundation hyperlink
// from the previous one's baseline, then a baseline of its own), the last baseline against the
// 250th, by the turbo method and by the full method, beside the bare reads the turbo method
// makes: per timeline its baseline's record, its entries, one batch of one hyperlink and the
// baseline's change-set list.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vob/api/vob_obj.h"
#include "vob/session/map_cache.h"
#include "vob/api/vob_hlink.h"
#include "vob/api/vob_sfm.h"
#include "vob/viewutl/diffchkpnt.h"
#include "vob/viewutl/utl_pname_v.h"
#include "testbed/vobdb/model_hlink.h"
#include "bench_requests.h"
#include "vobdb_setup.h"

namespace {

constexpr vob_mtype_t kMtypeVersion = 8, kMtypeHltype = 16, kMtypeActivity = 38;
constexpr int kVersions = 1000;
constexpr int32_t kBatch = 32;

struct Scene {
  db_dbid_t change = 0, activity = 0;
};

db_dbid_t make(qlbench::VobdbSetup &s, vob_mtype_t mtype, const char *name) {
  vobdb::Object o;
  o.mtype = mtype;
  o.name = name;
  db_dbid_t id = 0;
  s.vob->create(o, &id, true);
  return id;
}

// Once per process: the "Change" type as well-known object 25, and the activity's arrows to
// its versions.
const Scene &scene(qlbench::VobdbSetup &s) {
  static const Scene sc = [&s] {
    Scene x;
    auto g = s.db.lock();
    x.change = make(s, kMtypeHltype, "Change");
    x.activity = make(s, kMtypeActivity, "bench");
    s.vob->start_trans(2, 1);
    s.vob->set_wk(25, x.change);
    s.vob->end_trans();
    for (int i = 0; i < kVersions; ++i) {
      const db_dbid_t to = make(s, kMtypeVersion, "");
      qlbench::add_arrow(s, x.change, make(s, 10, ""), x.activity, to, 900000 + i);
    }
    return x;
  }();
  return sc;
}

// Runs `step` (0 when it worked); the database requests of one step are reported beside the
// time, and the stand-in forgets its record every 256 steps.
template <class Step>
void measure(benchmark::State &state, Step &&step) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Scene &sc = scene(s);
  (void)map_all_cache_action(s.vobh, VOB_CACHE_ENABLE, 0);
  qlbench::measure_requests(state, s, [&] { return step(s, sc); }, 256);
}

void BM_VobUtlGetChangeSet(benchmark::State &state) {
  measure(state, [](qlbench::VobdbSetup &s, const Scene &sc) -> tbs_status_t {
    vob_ob_vobh_t *vobhs = nullptr;
    tbs_dbid_t *versions = nullptr;
    int32_t count = 0, unavailable = 0;
    const tbs_status_t st = vob_utl_get_change_set(s.vobh, sc.activity, 0, nullptr, 1, &vobhs,
                                                   &versions, &count, &unavailable);
    vob_utl_free_array(vobhs);
    vob_utl_free_array(versions);
    if (st != 0) return st;
    return count == kVersions ? 0 : TBS_ST_ERROR;
  });
}
BENCHMARK(BM_VobUtlGetChangeSet);

void BM_BareHlinkObjBatches(benchmark::State &state) {
  measure(state, [](qlbench::VobdbSetup &s, const Scene &sc) -> tbs_status_t {
    ob_cursor_t *cursor = nullptr;
    int32_t total = 0;
    do {
      vob_ob_vobh_t ends[kBatch];
      tbs_dbid_t ids[kBatch];
      int gone[kBatch];
      int32_t n = 0;
      if (const tbs_status_t st = vob_obj_next_hlink_objs(s.vobh, sc.activity, sc.change, 1,
                                                          &cursor, kBatch, ends, ids, gone, &n);
          st != 0)
        return st;
      total += n;
    } while (cursor != nullptr);
    return total == kVersions ? 0 : TBS_ST_ERROR;
  });
}
BENCHMARK(BM_BareHlinkObjBatches);

constexpr int kTimelines = 500;
constexpr vob_mtype_t kMtypeTimeline = 40, kMtypeBaseline = 41;

struct History {
  std::vector<db_dbid_t> timelines, baselines, links;
};

// Once per process: timeline i holds {Foundation from baseline i-1 (i > 0), baseline i}.
const History &history(qlbench::VobdbSetup &s) {
  static const History hy = [&s] {
    History x;
    auto g = s.db.lock();
    time_t t = 5000;
    for (int i = 0; i < kTimelines; ++i) {
      const db_dbid_t tl = make(s, kMtypeTimeline, "");
      const db_dbid_t bl = make(s, kMtypeBaseline, "");
      std::vector<vob_timeline_t> entries;
      if (i > 0) {
        vobdb::HlinkArrows::Arrow a;
        a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
        a.hlink = s.vob->find(make(s, 10, ""))->oid;
        a.from_obj = s.vob->find(x.baselines.back())->oid;
        a.to_obj = s.vob->find(tl)->oid;
        const db_dbid_t handle = 800000 + i;
        s.db.hlinks().by_vob[s.vob][handle] = a;
        entries.push_back({++t, 1, handle});
        x.links.push_back(handle);
      } else {
        x.links.push_back(0);
      }
      entries.push_back({++t, 3, bl});
      s.vob->sfm.timelines[tl].entries = entries;
      vobdb::SfmRows::Baseline b;
      b.parent = tl;
      b.parent_mtype = kMtypeTimeline;
      b.cset = {{tl, uint32_t(10)}};
      s.vob->sfm.baselines[bl] = b;
      x.timelines.push_back(tl);
      x.baselines.push_back(bl);
    }
    return x;
  }();
  return hy;
}

tbs_status_t diff_once(qlbench::VobdbSetup &s, const History &hy) {
  diffchkpnt_handle_t *h = nullptr;
  const size_t last = kTimelines - 1, mid = kTimelines / 2 - 1;
  tbs_status_t st = vob_diffchkpnt_diff(s.vobh, hy.timelines[last], hy.baselines[last], s.vobh,
                                        nullptr, 0, -1, s.vobh, hy.timelines[mid],
                                        hy.baselines[mid], s.vobh, nullptr, 0, -1, 0, &h);
  if (st != 0) return st;
  int n = 0;
  vob_ob_vobh_t vob = nullptr;
  tbs_dbid_t act = 0;
  int kind = 0;
  uint32_t c0 = 0, c1 = 0;
  while (vob_diffchkpnt_next_diff(h, 0, 0, &vob, &act, &kind, &c0, &c1) == 0) ++n;
  vob_diffchkpnt_termdiff(&h);
  return n == int(last - mid) ? 0 : TBS_ST_ERROR;
}

void BM_DiffchkpntTurbo(benchmark::State &state) {
  unsetenv("QUILLON_DCP_TURBO");
  unsetenv("QUILLON_DCP_TURBO_NEW");
  measure(state, [](qlbench::VobdbSetup &s, const Scene &) { return diff_once(s, history(s)); });
}
BENCHMARK(BM_DiffchkpntTurbo);

void BM_DiffchkpntFull(benchmark::State &state) {
  setenv("QUILLON_DCP_TURBO", "4", 1);
  measure(state, [](qlbench::VobdbSetup &s, const Scene &) { return diff_once(s, history(s)); });
  unsetenv("QUILLON_DCP_TURBO");
}
BENCHMARK(BM_DiffchkpntFull);

// The reads the turbo method makes, each once, into one area.
void BM_BareDiffchkpntReads(benchmark::State &state) {
  measure(state, [](qlbench::VobdbSetup &s, const Scene &) -> tbs_status_t {
    const History &hy = history(s);
    stg_area_t area = stg_create_area(4096);
    tbs_status_t st = 0;
    for (int i = kTimelines - 1; i >= 0 && st == 0; --i) {
      vob_sfm_baseline_info_t info{};
      st = vob_sfm_baseline_get_info(s.vobh, hy.baselines[size_t(i)], area, &info);
      vob_timeline_t *entries = nullptr;
      int32_t n = 0;
      if (st == 0)
        st = vob_sfm_timeline_get_timelines(s.vobh, info.dbid, area, &entries, &n);
      if (st == 0 && i > 0) {
        vob_ob_vobh_t end = nullptr;
        tbs_dbid_t obj = 0;
        int unavailable = 0;
        st = vob_hlink_hlinkhs_get_objs(s.vobh, &hy.links[size_t(i)], 1, 0, 1, &end, &obj,
                                        &unavailable);
      }
      vob_sfm_activity_modcount_t *list = nullptr;
      int32_t count = 0;
      if (st == 0)
        st = vob_sfm_baseline_get_cset_list(s.vobh, hy.baselines[size_t(i)], STG_AREA_HEAP, &list,
                                            &count);
      if (st == 0) st = vob_sfm_baseline_free_cset_list(s.vobh, list, count);
    }
    stg_delete_area(&area);
    return st;
  });
}
BENCHMARK(BM_BareDiffchkpntReads);

}  // namespace

BENCHMARK_MAIN();
