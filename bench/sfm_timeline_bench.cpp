// A timeline's list change beside the bare database calls it makes, on the same stand-in and the
// session's own database client: sfm_timeline_add_obj of a baseline into a 1,000-entry list
// (the whole list read through 431, the list one longer written back through 430) beside its
// 431 and 430 requests sent bare, and beside every request it sends sent bare.  Each round of either side first puts the 1,000 entries back into the
// stand-in's model directly, so that every round reads and writes lists of the same length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db_replay.h"
#include "testbed/vobdb/fixture.h"
#include "vob/activity/sfm_timeline_w.h"
#include "vobdb_setup.h"

namespace {

constexpr int kEntries = 1000;
constexpr vob_mtype_t kMtypeStream = 39, kMtypeTimeline = 40, kMtypeBaseline = 41;
constexpr int32_t kKindBaseline = 3;
constexpr uint32_t kProcessVob = 0x20000, kLightweight = 0x100000;

// A stream's timeline of 1,000 baseline entries and one more baseline to add.
struct World {
  qlbench::VobdbSetup *s = nullptr;
  tbs_dbid_t timeline = 0, added = 0;
  std::vector<vob_timeline_t> entries;
};

World &world() {
  static World w = [] {
    World out;
    out.s = &qlbench::vobdb_setup();
    qlbench::VobdbSetup &s = *out.s;
    auto g = s.db.lock();
    s.vob->modify(s.vob->vob_object(),
                  [](vobdb::Object &o) { o.flags |= kProcessVob | kLightweight; }, true);
    vobdb::Fixture fixture(*s.vob);
    const db_dbid_t stream = fixture.object(kMtypeStream);
    s.vob->sfm.streams[stream] = {};
    out.timeline = tbs_dbid_t(fixture.object(kMtypeTimeline));
    for (int i = 0; i < kEntries; ++i) {
      const db_dbid_t b = fixture.object(kMtypeBaseline);
      out.entries.push_back(vob_timeline_t{time_t(1000 + i), kKindBaseline, tbs_dbid_t(b)});
    }
    out.added = tbs_dbid_t(fixture.object(kMtypeBaseline));
    s.vob->sfm.timelines[db_dbid_t(out.timeline)] = {stream, out.entries};
    return out;
  }();
  return w;
}

void reset(World &w) {
  auto g = w.s->db.lock();
  w.s->vob->sfm.timelines[db_dbid_t(w.timeline)].entries = w.entries;
}

// The new baseline into the middle of the list.
bool add(World &w) {
  reset(w);
  return sfm_timeline_add_obj(w.s->vobh, w.timeline, kKindBaseline, w.added, kEntries / 2,
                              time_t(5000), 0, nullptr) == 0;
}

void BM_SfmTimelineAddObj(benchmark::State &state) {
  World &w = world();
  qlbench::run_counted(state, *w.s, [&] { return add(w); });
}
BENCHMARK(BM_SfmTimelineAddObj);

// The requests of the same addition recorded once and sent bare: with `only_lists` just its
// list read (431) and write (430), else every request it sends (the transaction's and the
// access check's lookups too).
void run_bare(benchmark::State &state, bool only_lists) {
  World &w = world();
  std::vector<qlbench::Call> calls = qlbench::record(*w.s, [&] { return add(w); });
  if (only_lists) {
    std::vector<qlbench::Call> lists;
    for (const qlbench::Call &c : calls)
      if (c.proc == 431 || c.proc == 430) lists.push_back(c);
    calls = lists;
  }
  if (calls.empty() || qlbench::raw_calls(calls) > 0) {
    state.SkipWithError("nothing recorded, or a call that does not decode to its own bytes");
    return;
  }
  CLIENT *client = w.s->vobh->dbh->server->client;
  // One learning round: the access check's lookups may answer "not found" on their way.
  reset(w);
  if (!qlbench::replay(client, calls, true)) {
    state.SkipWithError("call failed");
    return;
  }
  std::string procs;
  for (const qlbench::Call &c : calls) procs += (procs.empty() ? "" : " ") + std::to_string(c.proc);
  state.SetLabel(procs);
  int64_t n = 0;
  for (auto _ : state) {
    reset(w);
    if (!qlbench::replay(client, calls)) {
      state.SkipWithError("call failed");
      break;
    }
    if (++n % 256 == 0) w.s->db.server().clear_requests();
  }
  state.counters["calls"] = double(calls.size());
}

void BM_BareCallsOf431And430(benchmark::State &state) { run_bare(state, true); }
BENCHMARK(BM_BareCallsOf431And430);

void BM_BareCallsOfSfmTimelineAddObj(benchmark::State &state) { run_bare(state, false); }
BENCHMARK(BM_BareCallsOfSfmTimelineAddObj);

}  // namespace

BENCHMARK_MAIN();
