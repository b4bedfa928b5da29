// The range walk of activities' change sets over 10,000 entries, in a VOB of the lightweight
// project model below feature level 7: the public query beside the bare list read it makes (the
// same read and release of the list), and the walk alone beside the same walk with a
// std::unordered_set of decided hyperlinks.  The list holds additions and removals of 2,500
// hyperlinks, each added, removed and added again over the list.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "ks/stg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/activity/act.h"
#include "vob/api/vob_act.h"
#include "vob/session/map_cache.h"
#include "vob_cset_walk.h"
#include "vobdb_setup.h"

namespace {

constexpr uint32_t kProcessVob = 0x20000, kLightweight = 0x100000;
constexpr int32_t kEntries = 10000, kLinks = 2500;
constexpr vob::api::Site kSite{"vob_cset_bench", "bench", 0};
const vob::api::CsetReport kReport{kSite, "vob_cset_bench"};

struct World {
  qlbench::VobdbSetup *s = nullptr;
  tbs_dbid_t activity = 0;
  std::vector<vob_timeline_t> cset;
};

std::vector<vob_timeline_t> make_list() {
  std::vector<vob_timeline_t> list;
  for (int32_t i = 0; i < kEntries; ++i) {
    const int32_t round = i / kLinks;  // 0 add, 1 remove, 2 add, 3 remove
    list.push_back(vob_timeline_t{time_t(i), round % 2 == 0 ? 1 : 2,
                                  tbs_dbid_t(1000 + (i * 7919) % kLinks)});
  }
  return list;
}

World &world() {
  static World *made = [] {
    auto *w = new World;
    w->s = &qlbench::vobdb_setup(6);
    w->cset = make_list();
    {
      auto g = w->s->db.lock();
      vobdb::Vob &v = *w->s->vob;
      v.modify(v.vob_object(), [](vobdb::Object &o) { o.flags |= kProcessVob | kLightweight; },
               true);
      vobdb::Fixture fx(v);
      vobdb::Object a;
      a.mtype = 28;
      a.name = "bench";
      a.type = fx.object(27);
      w->activity = fx.object(a);
      v.activities.records[w->activity] = vobdb::ActivityRows::Record{};
      v.activities.timelines[w->activity] = w->cset;
    }
    vobh_t h = w->s->vobh;
    // The handle's database is open already: its kind is set as the next open would read it.
    h->process_vob = 1;
    h->lightweight_project_model = 1;
    if (map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) abort();
    return w;
  }();
  return *made;
}

void BM_CsetInRange(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    tbs_dbid_t *hlinks = nullptr;
    int32_t *times = nullptr;
    int32_t count = 0;
    int unreachable = 0;
    if (vob_act_cset_in_range(w.s->vobh, w.activity, 0, kEntries, STG_AREA_HEAP, &hlinks, &times,
                              &count, &unreachable) != 0) {
      state.SkipWithError("the walk failed");
      break;
    }
    benchmark::DoNotOptimize(count);
    stg_free(hlinks);
    stg_free(times);
  }
}
BENCHMARK(BM_CsetInRange);

void BM_BareListRead(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    vob_timeline_t *list = nullptr;
    int32_t n = 0;
    if (act_get_cset_list(w.s->vobh, w.activity, STG_AREA_HEAP, &list, &n) != 0 ||
        n != kEntries) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(list);
    (void)act_free_cset_list(w.s->vobh, list, n);
  }
}
BENCHMARK(BM_BareListRead);

void BM_WalkAlone(benchmark::State &state) {
  const std::vector<vob_timeline_t> list = make_list();
  std::vector<tbs_dbid_t> hlinks(list.size());
  std::vector<int32_t> times(list.size());
  for (auto _ : state) {
    vob::api::CsetWalkOut out{hlinks.data(), times.data(), 0, 0};
    (void)vob::api::cset_walk(list.data(), 0, kEntries, out, kReport);
    benchmark::DoNotOptimize(out.count);
  }
}
BENCHMARK(BM_WalkAlone);

// The same newest-first walk with the standard library's set.
void BM_WalkUnorderedSet(benchmark::State &state) {
  const std::vector<vob_timeline_t> list = make_list();
  std::vector<tbs_dbid_t> hlinks(list.size());
  std::vector<int32_t> times(list.size());
  for (auto _ : state) {
    std::unordered_set<tbs_dbid_t> seen;
    int32_t count = 0;
    for (int32_t i = kEntries - 1; i >= 0; --i) {
      const vob_timeline_t &e = list[size_t(i)];
      if (e.obj_dbid == 0 || !seen.insert(e.obj_dbid).second || e.kind == 2) continue;
      hlinks[size_t(count)] = e.obj_dbid;
      times[size_t(count)] = int32_t(e.time);
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_WalkUnorderedSet);

}  // namespace

BENCHMARK_MAIN();
