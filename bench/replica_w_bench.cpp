// replica_create of a new replica in a replicated VOB of 20 live replicas beside the bare RPC
// calls it makes: its database calls, recorded from the stand-in once and sent again as bare
// clnt_calls on the session's own client, and its requests for the vob server's clock (one for
// the event, one for the entry's time), sent bare on the VOB's own vob-server handle.  Both
// sides thus make the same round trips over the same clients.  Each creation enters the new
// replica into 21 rows and logs one entry; the new replica, its rows and the log are taken away again outside the timing,
// and the session's caches cleared, so that every iteration creates into the same family.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "db_replay.h"
#include "vob_clock.h"
#include "ks/credutl.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/vobsvr.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int kLive = 20;
constexpr uint32_t kReplicated = 0x40;
constexpr char kNewName[] = "N";

struct Family {
  qlbench::VobdbSetup *s = nullptr;
  qlbench::VobsvrSetup *servers = nullptr;
  testbed::VobServer *server = nullptr;
  db_dbid_t local = 0, type = 0;
};

Family &family() {
  static Family *made = [] {
    auto *f = new Family;
    f->s = &qlbench::vobdb_setup();
    // The VOB's vob server (whose clock a creation reads), kept to the end as the setup is;
    // the setup's credentials mapper puts the creator's identity in the database host's form.
    f->servers = new qlbench::VobsvrSetup;
    qlbench::start_vobsvr(*f->s, f->servers);
    f->server = f->servers->vs.get();
    {
      auto g = f->s->db.lock();
      vobdb::Vob &v = *f->s->vob;
      v.schema_version = 80;
      v.modify(v.vob_object(), [](vobdb::Object &o) { o.flags |= kReplicated; }, true);
      vobdb::Fixture fx(v);
      f->local = fx.replica("L", 0, true);
      std::vector<db_dbid_t> all{f->local};
      for (int i = 0; i < kLive; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%d", i);
        const db_dbid_t r = fx.replica(name);
        fx.epoch(f->local, r, uint32_t(i + 1));
        all.push_back(r);
      }
      vobdb::Object t;
      t.mtype = 18;
      t.name = "unfiltered";
      v.create(t, &f->type, true);
      for (const db_dbid_t r : all) v.modify(r, [&](vobdb::Object &o) { o.type = f->type; }, true);
      all.push_back(f->type);
      all.push_back(v.vob_object());
      for (const db_dbid_t o : all) v.modify(o, [&](vobdb::Object &x) { x.master = f->local; }, true);
      v.start_trans(2, 1);
      v.set_wk(21, f->local);
      v.set_wk(20, f->type);
      v.end_trans();
    }
    // The caller owns the VOB on its host, as the replication tools run.
    vobh_t h = f->s->vobh;
    h->local_known = 1;
    h->local_answer = 1;
    if (credutl_get_sid_credentials(&h->owner_sids) != 0) abort();
    // The session's caches on, as the tools run.
    if (map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) abort();
    int replicated = 0;
    if (map_is_replicated_ext(f->s->vobh, &replicated) != 0 || replicated == 0) abort();
    return f;
  }();
  return *made;
}

// The new replica and all it left: its object and events, its rows and its entries in the
// others, its record and level, the log.
void take_away(Family &f) {
  // The session's caches knew the new replica: each creation starts from cold caches.
  (void)map_all_cache_action(f.s->vobh, VOB_CACHE_CLEAR, 0);
  auto g = f.s->db.lock();
  vobdb::Vob &v = *f.s->vob;
  const vobdb::Object *o = v.find_name(24, kNewName);
  if (o != nullptr) v.remove(o->dbid, true);
  // The bare calls write the rows of the dbid they recorded, which no object has: every row
  // and entry of a replica that is gone goes.
  for (auto it = v.epoch_rows.begin(); it != v.epoch_rows.end();) {
    if (v.find(it->first) == nullptr) {
      it = v.epoch_rows.erase(it);
      continue;
    }
    for (auto e = it->second.begin(); e != it->second.end();)
      e = v.find(e->first) == nullptr ? it->second.erase(e) : std::next(e);
    ++it;
  }
  for (auto it = v.replica_info.begin(); it != v.replica_info.end();)
    it = v.find(it->first) == nullptr ? v.replica_info.erase(it) : std::next(it);
  for (auto it = v.replica_levels.begin(); it != v.replica_levels.end();)
    it = v.find(it->first) == nullptr ? v.replica_levels.erase(it) : std::next(it);
  v.oplog.clear();
}

auto create(Family &f) {
  return [&f] {
    char host[] = "hostN";
    vob_replica_info_t info{host, 0};
    tbs_dbid_t made = 0;
    const tbs_status_t st =
        replica_create(f.s->vobh, kNewName, f.type, &info, 1, 0, nullptr, nullptr, &made);
    const bool ok = st == 0;
    take_away(f);
    return ok;
  };
}

// The broker's requests so far, of every procedure (its registry's included).
size_t broker_requests(qlbench::VobdbSetup &s) {
  size_t n = 0;
  for (uint32_t proc = 0; proc < 256; ++proc) n += s.broker.requests_of(proc).size();
  return n;
}

void BM_ReplicaCreateIn20(benchmark::State &state) {
  Family &f = family();
  char host[] = "hostN";
  int64_t n = 0;
  const size_t vobsvr_before = f.server->count();
  f.s->mapper.server().clear_requests();
  const size_t broker_before = broker_requests(*f.s);
  for (auto _ : state) {
    vob_replica_info_t info{host, 0};
    tbs_dbid_t made = 0;
    if (replica_create(f.s->vobh, kNewName, f.type, &info, 1, 0, nullptr, nullptr, &made) != 0) {
      state.SkipWithError("replica_create failed");
      break;
    }
    state.PauseTiming();
    take_away(f);
    if (++n % 64 == 0) f.s->db.server().clear_requests();
    state.ResumeTiming();
  }
  // The vob server's calls per creation (its clock for the events): not database calls.
  if (n > 0) state.counters["vobsvr_calls"] = double(f.server->count() - vobsvr_before) / double(n);
  // And the credentials mapper's, which the bare side does not send.
  if (n > 0)
    state.counters["mapper_calls"] = double(f.s->mapper.server().requests().size()) / double(n);
  if (n > 0)
    state.counters["broker_calls"] = double(broker_requests(*f.s) - broker_before) / double(n);
}
BENCHMARK(BM_ReplicaCreateIn20);

void BM_BareCallsOfReplicaCreateIn20(benchmark::State &state) {
  Family &f = family();
  // The clock requests of one creation.
  size_t clock_calls = 0;
  if (!qlbench::count_clock_calls(*f.server, create(f), &clock_calls)) {
    state.SkipWithError("replica_create failed");
    return;
  }
  std::vector<qlbench::Call> calls = qlbench::record(*f.s, create(f));
  CLIENT *client = f.s->vobh->dbh->server->client;
  vobsvr_handle_t *vobsvr = qlbench::vobsvr_handle_of(f.s->vobh);
  if (calls.empty() || !qlbench::replay(client, calls, true) || vobsvr == nullptr) {
    state.SkipWithError("nothing recorded");
    return;
  }
  take_away(f);
  int64_t n = 0;
  for (auto _ : state) {
    if (!qlbench::replay(client, calls) || !qlbench::bare_get_times(vobsvr, clock_calls)) {
      state.SkipWithError("call failed");
      break;
    }
    state.PauseTiming();
    take_away(f);
    if (++n % 64 == 0) f.s->db.server().clear_requests();
    state.ResumeTiming();
  }
  state.counters["calls"] = double(calls.size());
  state.counters["vobsvr_calls"] = double(clock_calls);
}
BENCHMARK(BM_BareCallsOfReplicaCreateIn20);

}  // namespace

BENCHMARK_MAIN();
