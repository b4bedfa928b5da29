// The change set of an activity with 1,000 versions (vob_utl_get_change_set, both arrays
// wanted) beside the bare walk it makes: vob_obj_next_hlink_objs over the activity's "Change"
// hyperlinks in batches of 32 to the end of the cursor.
#include <benchmark/benchmark.h>

#include <string>

#include "vob/api/vob_obj.h"
#include "vob/session/map_cache.h"
#include "vob/viewutl/utl_pname_v.h"
#include "testbed/vobdb/model_hlink.h"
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
      vobdb::HlinkArrows::Arrow a;
      a.type = x.change;
      a.hlink_vob = s.vob_oid;
      a.hlink = s.vob->find(make(s, 10, ""))->oid;
      a.from_vob = s.vob_oid;
      a.from_obj = s.vob->find(x.activity)->oid;
      a.to_vob = s.vob_oid;
      a.to_obj = s.vob->find(to)->oid;
      const db_dbid_t handle = 900000 + i;
      s.db.hlinks().by_vob[s.vob][handle] = a;
      s.db.reads().arrows[x.activity].push_back({handle, x.change, true});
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
  s.db.server().clear_requests();
  int64_t n = 0;
  double requests = 0;
  for (auto _ : state) {
    if (const tbs_status_t st = step(s, sc); st != 0) {
      state.SkipWithError(("failed: " + std::to_string(st)).c_str());
      break;
    }
    if (++n % 256 == 0) {
      requests = double(s.db.server().requests().size()) / 256;
      s.db.server().clear_requests();
    }
  }
  if (n % 256 != 0) requests = double(s.db.server().requests().size()) / double(n % 256);
  state.counters["requests"] = requests;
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

}  // namespace

BENCHMARK_MAIN();
