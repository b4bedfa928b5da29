// Change sets of project-model activities beside the bare RPC calls they make, in an
// unreplicated VOB of the lightweight project model: a counted addition to a change set of
// 2,000 entries (the info record 375, the change set 381, the count 437 and the whole set 380
// among its calls, with the count's event and the variable's read and write), and the bare side
// sending the database calls it made, recorded from the stand-in once, as bare clnt_calls on the
// session's own client (db_replay.h encodes their arguments as the stubs do).  The change set is
// set back to 2,000 entries every 32 rounds, outside the timing, on both sides.  And the text of
// "ACT_VOB_MODCNT" over 200 lines: the writer's line replacement beside a hand-written one.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "act_modcnt_text_priv.h"
#include "db_replay.h"
#include "ks/credutl.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/activity/sfm_activity_w.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr uint32_t kProcessVob = 0x20000, kLightweight = 0x100000;
constexpr size_t kEntries = 2000, kLines = 200;
constexpr int64_t kResetEvery = 32;

struct World {
  qlbench::VobdbSetup *s = nullptr;
  qlbench::VobsvrSetup vobsvr;
  tbs_dbid_t activity = 0, hlink = 0, crd = 0;
  std::vector<vob_timeline_t> cset;
  vob_event_info_t event{};
  int kind = 1;
};

World &world() {
  static World *made = [] {
    auto *w = new World;
    w->s = &qlbench::vobdb_setup();
    // The VOB's vob server: the events' clock.
    qlbench::start_vobsvr(*w->s, &w->vobsvr);
    {
      auto g = w->s->db.lock();
      vobdb::Vob &v = *w->s->vob;
      v.modify(v.vob_object(), [](vobdb::Object &o) { o.flags |= kProcessVob | kLightweight; },
               true);
      vobdb::Fixture fx(v);
      const db_dbid_t type = fx.object(27);
      vobdb::Object a;
      a.mtype = 38;
      a.name = "bench";
      a.type = type;
      w->activity = fx.object(a);
      w->hlink = fx.object(10);
      w->crd = fx.object(2);
      // Counted entries of other hyperlinks, as a long-lived activity gathers them.
      for (size_t i = 0; i < kEntries; ++i)
        w->cset.push_back(vob_timeline_t{time_t(i), int32_t(1 + i % 2), 0});
      vobdb::SfmRows::Activity row;
      row.headline = "a long-lived activity";
      row.modcnt = uint32_t(kEntries);
      row.cset = w->cset;
      v.sfm.activities[w->activity] = row;
    }
    vobh_t h = w->s->vobh;
    h->local_known = 1;
    h->local_answer = 1;
    h->vob_info_stale = 1;
    if (credutl_get_sid_credentials(&h->owner_sids) != 0) abort();
    if (map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) abort();
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &w->event) != 0) abort();
    return w;
  }();
  return *made;
}

// The change set and count as the world began, the stand-in's records of events cleared.
void reset(World &w) {
  auto g = w.s->db.lock();
  auto &row = w.s->vob->sfm.activities[w.activity];
  row.cset = w.cset;
  row.modcnt = uint32_t(kEntries);
  w.s->vob->events.clear();
  // The variable exists from the start, so that every round reads it as the recorded one did.
  vobdb::ReadLists::ProcessVar var;
  var.name = "ACT_VOB_MODCNT";
  var.kind = 1;
  var.value = "00000000.00000000.0000.00:00:00:00:00:00;00000000.00000000.0000.00:00:00:00:00:00=1\n";
  w.s->db.reads().process_vars[w.activity] = {var};
  w.s->db.server().clear_requests();
}

// A counted addition, then a counted removal of the same version, and so on.
auto add_entry(World &w) {
  return [&w] {
    const tbs_status_t st = sfm_activity_cset_add_ent(w.s->vobh, w.activity, w.kind, w.hlink,
                                                      w.s->vobh, w.crd, 0, &w.event, nullptr);
    w.kind = 3 - w.kind;
    return st == 0;
  };
}

template <class Round>
void timed(benchmark::State &state, World &w, Round round, const char *failure) {
  int64_t n = 0;
  for (auto _ : state) {
    if (!round()) {
      state.SkipWithError(failure);
      break;
    }
    if (++n % kResetEvery == 0) {
      state.PauseTiming();
      reset(w);
      state.ResumeTiming();
    }
  }
}

void BM_SfmCsetAddEnt(benchmark::State &state) {
  World &w = world();
  reset(w);
  auto op = add_entry(w);
  if (!op()) {
    state.SkipWithError("the addition failed");
    return;
  }
  const size_t before = w.s->db.server().request_count();
  if (!op()) {
    state.SkipWithError("the addition failed");
    return;
  }
  state.counters["db_calls"] = double(w.s->db.server().request_count() - before);
  reset(w);
  timed(state, w, op, "the addition failed");
  reset(w);
}
BENCHMARK(BM_SfmCsetAddEnt);

void BM_BareCallsOfSfmCsetAddEnt(benchmark::State &state) {
  World &w = world();
  reset(w);
  std::vector<qlbench::Call> calls = qlbench::record(*w.s, add_entry(w));
  reset(w);
  CLIENT *client = w.s->vobh->dbh->server->client;
  if (calls.empty() || !qlbench::replay(client, calls, true)) {
    state.SkipWithError("nothing recorded");
    return;
  }
  if (qlbench::raw_calls(calls) > 0) {
    state.SkipWithError("a recorded call does not decode to its own bytes");
    return;
  }
  state.counters["db_calls"] = double(calls.size());
  reset(w);

  timed(state, w, [&] { return qlbench::replay(client, calls); }, "call failed");
  reset(w);
}
BENCHMARK(BM_BareCallsOfSfmCsetAddEnt);

// A value of 200 lines, the one to replace in its middle.
struct Text {
  std::string value, key, rootless;
};

const Text &text() {
  static const Text t = [] {
    Text out;
    tbs_oid_t vob{}, crd{};
    vob.time_low = 0x5151;
    for (size_t i = 0; i < kLines; ++i) {
      crd.time_low = uint32_t(0x1000 + i);
      out.value += vob::modcnt::oid_text(crd) + ";" + vob::modcnt::oid_text(vob) + "=" +
                   std::to_string(i) + "\n";
    }
    crd.time_low = uint32_t(0x1000 + kLines / 2);
    out.key = vob::modcnt::oid_text(crd) + ";" + vob::modcnt::oid_text(vob) + "=";
    out.rootless = vob::modcnt::oid_text(tbs_oid_t{}) + ";" + vob::modcnt::oid_text(vob) + "=";
    return out;
  }();
  return t;
}

void BM_ModcntReplaceLine(benchmark::State &state) {
  const Text &t = text();
  std::string out;
  for (auto _ : state) {
    if (!vob::modcnt::replace_line(t.value, t.key, t.rootless, 4242, &out)) {
      state.SkipWithError("no line end");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ModcntReplaceLine);

// The same change written by hand: the line that starts with the key cut out, the new one
// appended.
void BM_HandReplaceLine(benchmark::State &state) {
  const Text &t = text();
  std::string out;
  for (auto _ : state) {
    const std::string &v = t.value;
    size_t at = v.compare(0, t.key.size(), t.key) == 0 ? 0 : v.find("\n" + t.key);
    if (at != std::string::npos && at != 0) ++at;
    out.clear();
    if (at == std::string::npos) {
      out = v;
    } else {
      const size_t nl = v.find('\n', at);
      out.assign(v, 0, at);
      out.append(v, nl + 1, std::string::npos);
    }
    out += t.key + std::to_string(4242) + "\n";
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_HandReplaceLine);

}  // namespace

BENCHMARK_MAIN();
