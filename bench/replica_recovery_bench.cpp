// The partner's replay of a restored replica's row propagation in a family of 30 replicas
// beside the bare database calls it makes, recorded from the stand-in once and sent again as
// bare clnt_calls on the session's own client.  Each replay rewrites the restored replica's row
// (30 entries), takes its new incarnation, keeps the entry as the pending copy and logs the
// acknowledgement; the log, the incarnation and the replica's events are set back outside the
// timing, so that every iteration replays into the same family.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "db_replay.h"
#include "ks/credutl.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_settings_w.h"
#include "vob/replica/replica.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int kReplicas = 30;  // the local one, the restored one and 28 more
constexpr uint32_t kReplicated = 0x40;
constexpr uint32_t kPending = 0xFFFFFFFFu;
constexpr time_t kOldIncarnation = 100, kNewIncarnation = 1000;

struct Family {
  qlbench::VobdbSetup *s = nullptr;
  db_dbid_t local = 0, restored = 0;
  tbs_oid_t restored_oid{};
  std::vector<char> payload;
  vob_oplog_ent_t entry{};
};

Family &family() {
  static Family *made = [] {
    auto *f = new Family;
    f->s = &qlbench::vobdb_setup();
    // The VOB's vob server and the credentials mapper that puts the event's identity in the
    // database host's form, kept to the end as the setup is.
    static qlbench::VobsvrSetup servers;
    qlbench::start_vobsvr(*f->s, &servers);
    std::vector<vob_oplog_epoch_pair_t> pairs;
    {
      auto g = f->s->db.lock();
      vobdb::Vob &v = *f->s->vob;
      v.schema_version = 80;
      v.modify(v.vob_object(), [](vobdb::Object &o) { o.flags |= kReplicated; }, true);
      vobdb::Fixture fx(v);
      f->local = fx.replica("L", 0, true);
      f->restored = fx.replica("R");
      std::vector<db_dbid_t> all{f->local, f->restored};
      for (int i = 2; i < kReplicas; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%d", i);
        all.push_back(fx.replica(name));
      }
      for (size_t i = 0; i < all.size(); ++i) {
        fx.epoch(f->restored, all[i], uint32_t(i + 3));
        if (i != 0) fx.epoch(f->local, all[i], 0);
        v.replica_info[all[i]] = {"host", kOldIncarnation};
        pairs.push_back({v.find(all[i])->oid, uint32_t(i + 10)});
      }
      v.start_trans(2, 1);
      v.set_wk(21, f->local);
      v.end_trans();
      f->restored_oid = v.find(f->restored)->oid;
    }
    vob_oplog_data_t d{};
    d.op = 56;
    d.u.restorereplica = {f->restored_oid, int32_t(pairs.size()), pairs.data()};
    char *bytes = nullptr;
    size_t length = 0;
    XDR *stream = nullptr;
    if (oplog_encode_data(&d, &bytes, &length, &stream) != 0) abort();
    f->payload.assign(bytes, bytes + length);
    oplog_encode_free(&stream);
    f->entry.op = 56;
    f->entry.replica_oid = f->restored_oid;
    f->entry.oplog_id = kPending;
    f->entry.time = kNewIncarnation;
    f->entry.payload_length = f->payload.size();
    f->entry.payload = f->payload.data();
    // The caller owns the VOB on its host, as the replication tools run, with the session's
    // caches on and the handle replaying what the restored replica exported.
    vobh_t h = f->s->vobh;
    h->local_known = 1;
    h->local_answer = 1;
    if (credutl_get_sid_credentials(&h->owner_sids) != 0) abort();
    if (map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) abort();
    int replicated = 0;
    if (map_is_replicated_ext(h, &replicated) != 0 || replicated == 0) abort();
    if (ob_set_replay(h, 1, &f->restored_oid) != 0) abort();
    return f;
  }();
  return *made;
}

// The family as it was before the replay: the old incarnation, no log, no events of the
// restored replica.
void set_back(Family &f) {
  auto g = f.s->db.lock();
  vobdb::Vob &v = *f.s->vob;
  v.replica_info[f.restored].time = kOldIncarnation;
  v.oplog.clear();
  for (auto it = v.events.begin(); it != v.events.end();)
    it = it->second.object == f.restored ? v.events.erase(it) : std::next(it);
}

void BM_RestorePropagationReplayIn30(benchmark::State &state) {
  Family &f = family();
  int64_t n = 0;
  for (auto _ : state) {
    if (replica_set_recovery_epoch_row(f.s->vobh, 0, 0, nullptr, nullptr, &f.entry) != 0) {
      state.SkipWithError("replay failed");
      break;
    }
    state.PauseTiming();
    set_back(f);
    if (++n % 64 == 0) f.s->db.server().clear_requests();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RestorePropagationReplayIn30);

void BM_BareCallsOfRestorePropagationIn30(benchmark::State &state) {
  Family &f = family();
  std::vector<qlbench::Call> calls = qlbench::record(*f.s, [&f] {
    const bool ok = replica_set_recovery_epoch_row(f.s->vobh, 0, 0, nullptr, nullptr, &f.entry) == 0;
    set_back(f);
    return ok;
  });
  CLIENT *client = f.s->vobh->dbh->server->client;
  if (calls.empty() || !qlbench::replay(client, calls, true)) {
    state.SkipWithError("nothing recorded");
    return;
  }
  set_back(f);
  int64_t n = 0;
  for (auto _ : state) {
    if (!qlbench::replay(client, calls)) {
      state.SkipWithError("call failed");
      break;
    }
    state.PauseTiming();
    set_back(f);
    if (++n % 64 == 0) f.s->db.server().clear_requests();
    state.ResumeTiming();
  }
  state.counters["calls"] = double(calls.size());
}
BENCHMARK(BM_BareCallsOfRestorePropagationIn30);

}  // namespace

BENCHMARK_MAIN();
