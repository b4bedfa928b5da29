// Activity writes beside the bare RPC calls they make, in an unreplicated VOB: a process
// variable set in its logged form (the declaration read from the activity's definition) and an
// update of the title.  The bare side sends the database calls each one made, recorded from
// the stand-in once, as bare clnt_calls on the session's own client, and as many bare requests
// for the vob server's clock as the write made; both sides make the same round trips (each
// reports the requests every server received per round).  The bare calls encode their
// arguments as the stubs do (db_replay.h), so that the difference is what the write does
// beyond its calls.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db_replay.h"
#include "ks/credutl.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_hlink.h"
#include "testbed/vobdb/model_procdef.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/activity/act_w.h"
#include "vob/object/event.h"
#include "vob/session/map_cache.h"
#include "vob_clock.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

struct World {
  qlbench::VobdbSetup *s = nullptr;
  qlbench::VobsvrSetup vobsvr;
  tbs_dbid_t activity = 0;
  vob_event_info_t event{};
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
      vobdb::Fixture fx(v);
      const db_dbid_t user = fx.object(32), role = fx.object(31), type = fx.object(27);
      vobdb::Object a;
      a.mtype = 28;
      a.name = "bench";
      a.type = type;
      w->activity = fx.object(a);
      vobdb::ProcdefRow p;
      p.uuid.time_low = 0x4242;
      p.name = "flow";
      p.vars = {{"due", 1, 0, "", "", 0}};
      v.process.procdefs.push_back(p);
      vobdb::ActivityRows::Record r;
      r.title = "an activity's title";
      r.users = {user};
      r.role = role;
      r.process = p.uuid;
      v.activities.records[w->activity] = r;
    }
    vobh_t h = w->s->vobh;
    h->local_known = 1;
    h->local_answer = 1;
    if (credutl_get_sid_credentials(&h->owner_sids) != 0) abort();
    if (map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) abort();
    if (event_info_get_curr(nullptr, STG_AREA_HEAP, &w->event) != 0) abort();
    return w;
  }();
  return *made;
}

// The stand-in's records of what the writes left, cleared now and then outside the timing.
void tidy(World &w) {
  auto g = w.s->db.lock();
  w.s->vob->events.clear();
}

auto set_var(World &w) {
  return [&w] {
    return act_set_process_var(w.s->vobh, w.activity, "due", "friday", &w.event, nullptr, 1) == 0;
  };
}

auto set_title(World &w) {
  return [&w] {
    return act_update(w.s->vobh, w.activity, 0x1, "a new title", 0, nullptr, 0, 0, nullptr, 0, 0,
                      0, 0, 0, 0, 0, nullptr, nullptr, &w.event, nullptr, 1) == 0;
  };
}

// The requests one round of `round` sends to each server of the benchmark, so that both sides
// of a pair can be seen to make the same round trips.
struct Trips {
  size_t db = 0, vobsvr = 0, mappers = 0;
};

template <class Round>
bool trips_of(World &w, Round round, Trips *out) {
  const size_t db = w.s->db.server().request_count(), vobsvr = w.vobsvr.vs->count(),
               mappers = w.s->mapper.request_count();
  if (!round()) return false;
  out->db = w.s->db.server().request_count() - db;
  out->vobsvr = w.vobsvr.vs->count() - vobsvr;
  out->mappers = w.s->mapper.request_count() - mappers;
  w.s->db.server().clear_requests();
  return true;
}

void count_trips(benchmark::State &state, const Trips &t) {
  state.counters["db_calls"] = double(t.db);
  state.counters["vobsvr_calls"] = double(t.vobsvr);
  state.counters["mapper_calls"] = double(t.mappers);
}

// One bare round, kept out of line so that a profile can collect inside it alone.
[[gnu::noinline]] bool bare_round(CLIENT *client, std::vector<qlbench::Call> &calls,
                                  vobsvr_handle_t *vobsvr, size_t clock_calls) {
  return qlbench::replay(client, calls) &&
         (clock_calls == 0 || qlbench::bare_get_times(vobsvr, clock_calls));
}

// The timed rounds of either side, the stand-in's record cleared and the world tidied (timer
// paused) every 256; the round trips of one round as counters.
template <class Round>
void timed(benchmark::State &state, World &w, Round round, const char *failure,
           const Trips &trips) {
  int64_t n = 0;
  for (auto _ : state) {
    if (!round()) {
      state.SkipWithError(failure);
      break;
    }
    if (++n % 256 == 0) {
      state.PauseTiming();
      w.s->db.server().clear_requests();
      tidy(w);
      state.ResumeTiming();
    }
  }
  count_trips(state, trips);
}

template <class Op>
void run_op(benchmark::State &state, World &w, Op op) {
  Trips trips;
  if (!trips_of(w, op, &trips)) {
    state.SkipWithError("the write failed");
    return;
  }
  timed(state, w, op, "the write failed", trips);
}

template <class Op>
void run_bare_of(benchmark::State &state, World &w, Op op) {
  size_t clock_calls = 0;
  if (!qlbench::count_clock_calls(*w.vobsvr.vs, op, &clock_calls)) {
    state.SkipWithError("the write failed");
    return;
  }
  std::vector<qlbench::Call> calls = qlbench::record(*w.s, op);
  CLIENT *client = w.s->vobh->dbh->server->client;
  vobsvr_handle_t *vobsvr = qlbench::vobsvr_handle_of(w.s->vobh);
  if (calls.empty() || !qlbench::replay(client, calls, true) ||
      (clock_calls > 0 && vobsvr == nullptr)) {
    state.SkipWithError("nothing recorded");
    return;
  }
  if (qlbench::raw_calls(calls) > 0) {
    state.SkipWithError("a recorded call does not decode to its own bytes");
    return;
  }
  Trips trips;
  if (!trips_of(w, [&] { return bare_round(client, calls, vobsvr, clock_calls); }, &trips)) {
    state.SkipWithError("call failed");
    return;
  }
  timed(state, w, [&] { return bare_round(client, calls, vobsvr, clock_calls); }, "call failed",
        trips);
}

void BM_ActSetProcessVar(benchmark::State &state) {
  World &w = world();
  run_op(state, w, set_var(w));
}
BENCHMARK(BM_ActSetProcessVar);

void BM_BareCallsOfActSetProcessVar(benchmark::State &state) {
  World &w = world();
  run_bare_of(state, w, set_var(w));
}
BENCHMARK(BM_BareCallsOfActSetProcessVar);

void BM_ActUpdateTitle(benchmark::State &state) {
  World &w = world();
  run_op(state, w, set_title(w));
}
BENCHMARK(BM_ActUpdateTitle);

void BM_BareCallsOfActUpdateTitle(benchmark::State &state) {
  World &w = world();
  run_bare_of(state, w, set_title(w));
}
BENCHMARK(BM_BareCallsOfActUpdateTitle);

// --- The state machine: validating a waiting activity's move to ready with ten start
// dependencies, each prerequisite active, under an active parent. ---

struct StateWorld {
  tbs_dbid_t activity = 0, ready = 0;
};

StateWorld &state_world() {
  static StateWorld *made = [] {
    World &w = world();
    auto *sw = new StateWorld;
    auto g = w.s->db.lock();
    vobdb::Vob &v = *w.s->vob;
    vobdb::Fixture fx(v);
    std::map<uint32_t, db_dbid_t> types = vobdb::seed_state_types(v);
    const db_dbid_t waiting = vobdb::seed_state(v, "Waiting", types[37]);
    sw->ready = vobdb::seed_state(v, "Ready", types[45]);
    const db_dbid_t active = vobdb::seed_state(v, "Active", types[38]);
    vobdb::ProcdefRow p;
    p.uuid.time_low = 0x4343;
    p.name = "gated";
    const db_dbid_t order[] = {waiting, sw->ready, active};
    for (size_t i = 0; i < 3; ++i) {
      vobdb::ProcdefState st = vobdb::procdef_state(v, order[i]);
      if (i < 2) st.successors.push_back(v.find(order[i + 1])->oid);
      p.states.push_back(st);
    }
    v.process.procdefs.push_back(p);
    const db_dbid_t user = fx.object(32), role = fx.object(31), type = fx.object(27);
    auto activity = [&](const char *name, db_dbid_t parent, db_dbid_t state) {
      vobdb::Object a;
      a.mtype = 28;
      a.name = name;
      a.type = type;
      const db_dbid_t id = fx.object(a);
      vobdb::ActivityRows::Record r;
      r.title = name;
      r.parent = parent;
      r.users = {user};
      r.role = role;
      r.state = state;
      r.process = p.uuid;
      v.activities.records[id] = r;
      return id;
    };
    const db_dbid_t parent = activity("gate_parent", 0, active);
    sw->activity = activity("gated", parent, waiting);
    // The dependency hyperlink types by their well-known numbers.
    db_dbid_t start_to_start = 0;
    v.start_trans(2, 1);
    for (uint32_t n = 28; n <= 31; ++n) {
      vobdb::Object t;
      t.mtype = 16;
      t.name = "dep" + std::to_string(n);
      t.flags = 0x1;
      const db_dbid_t id = fx.object(t);
      v.set_wk(n, id);
      if (n == 28) start_to_start = id;
    }
    v.end_trans();
    const tbs_oid_t activity_oid = v.find(sw->activity)->oid;
    for (int i = 0; i < 10; ++i) {
      const db_dbid_t pre = activity(("pre" + std::to_string(i)).c_str(), 0, active);
      vobdb::HlinkArrows::Arrow a;
      a.type = start_to_start;
      a.hlink_vob = w.s->vob_oid;
      a.hlink.time_low = uint32_t(0x7100 + i);
      a.from_vob = w.s->vob_oid;
      a.from_obj = v.find(pre)->oid;
      a.to_vob = w.s->vob_oid;
      a.to_obj = activity_oid;
      const db_dbid_t handle = db_dbid_t(8100 + i);
      w.s->db.hlinks().by_vob[&v][handle] = a;
      w.s->db.reads().arrows[sw->activity].push_back({handle, start_to_start, false});
      w.s->db.reads().arrows[pre].push_back({handle, start_to_start, true});
    }
    return sw;
  }();
  return *made;
}

auto validate_ready(World &w, StateWorld &sw) {
  return [&w, &sw] { return act_validate_new_state(w.s->vobh, sw.activity, sw.ready, 0) == 0; };
}

void BM_ActValidateNewStateTenStartDeps(benchmark::State &state) {
  World &w = world();
  run_op(state, w, validate_ready(w, state_world()));
}
BENCHMARK(BM_ActValidateNewStateTenStartDeps);

void BM_BareCallsOfActValidateNewStateTenStartDeps(benchmark::State &state) {
  World &w = world();
  run_bare_of(state, w, validate_ready(w, state_world()));
}
BENCHMARK(BM_BareCallsOfActValidateNewStateTenStartDeps);

}  // namespace

BENCHMARK_MAIN();
