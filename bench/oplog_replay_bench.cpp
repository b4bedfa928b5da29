// The replay dispatcher on its hot path beside its natural baseline: 1,000 received
// "set_wk_obj" entries replayed through oplog_replay_entry, beside ob_set_wk_obj called with
// the same entries directly.  A replicated VOB whose handle replays what replica R exported,
// with the per-VOB caches on; the entries carry oplog id 0, which applies without the sequence
// rule, so each replays again, and the log they append is emptied between runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "ks/credutl.h"
#include "testbed/vobdb/fixture.h"
#include "vob/object/ob_settings_w.h"
#include "vob/object/ob_w.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog_xdr.h"
#include "vobdb_setup.h"

namespace {

constexpr int kReplayEntries = 1000;

struct ReplayFamily {
  qlbench::VobdbSetup *s = nullptr;
  std::vector<char> payload;
  vob_oplog_ent_t entry{};
};

ReplayFamily &replay_family() {
  static ReplayFamily *made = [] {
    auto *f = new ReplayFamily;
    f->s = &qlbench::vobdb_setup();
    tbs_oid_t sender{}, slot{};
    {
      auto g = f->s->db.lock();
      vobdb::Vob &v = *f->s->vob;
      v.schema_version = 80;
      v.modify(v.vob_object(), [](vobdb::Object &o) { o.flags |= 0x40; }, true);
      vobdb::Fixture fx(v);
      const db_dbid_t local = fx.replica("L", 0, true);
      const db_dbid_t remote = fx.replica("R");
      vobdb::Object o;
      o.mtype = 15;
      o.name = "x";
      db_dbid_t x = 0;
      v.create(o, &x, true);
      v.start_trans(2, 1);
      v.set_wk(21, local);
      v.end_trans();
      sender = v.find(remote)->oid;
      slot = v.find(x)->oid;
    }
    vob_oplog_data_t d{};
    d.op = 133;
    d.u.set_wk_obj.wkobj = 40;
    d.u.set_wk_obj.obj_oid = slot;
    char *bytes = nullptr;
    size_t length = 0;
    XDR *stream = nullptr;
    if (oplog_encode_data(&d, &bytes, &length, &stream) != 0) abort();
    f->payload.assign(bytes, bytes + length);
    oplog_encode_free(&stream);
    f->entry.op = 133;
    f->entry.replica_oid = sender;
    f->entry.payload_length = f->payload.size();
    f->entry.payload = f->payload.data();
    vobh_t h = f->s->vobh;
    h->local_known = 1;
    h->local_answer = 1;
    if (credutl_get_sid_credentials(&h->owner_sids) != 0) abort();
    if (map_all_cache_action(h, VOB_CACHE_ENABLE, 0) != 0) abort();
    int replicated = 0;
    if (map_is_replicated_ext(h, &replicated) != 0 || replicated == 0) abort();
    if (ob_set_replay(h, 1, &sender) != 0) abort();
    oplog_replay_init_trace();
    return f;
  }();
  return *made;
}

template <class Replay>
void run_replays(benchmark::State &state, Replay replay) {
  ReplayFamily &f = replay_family();
  f.s->db.server().clear_requests();
  for (auto _ : state) {
    for (int i = 0; i < kReplayEntries; ++i)
      if (replay(f.s->vobh, &f.entry) != 0) {
        state.SkipWithError("replay failed");
        return;
      }
    state.PauseTiming();
    {
      auto g = f.s->db.lock();
      f.s->vob->oplog.clear();
    }
    // The round trips one entry takes, the measure of the road beside the direct call.
    state.counters["round_trips"] =
        double(f.s->db.server().requests().size()) / double(kReplayEntries);
    f.s->db.server().clear_requests();
    state.ResumeTiming();
  }
}

void BM_OplogReplayEntry1000(benchmark::State &state) {
  run_replays(state, [](vobh_t h, const vob_oplog_ent_t *e) {
    return oplog_replay_entry(h, e, nullptr, nullptr);
  });
}
BENCHMARK(BM_OplogReplayEntry1000)->Unit(benchmark::kMillisecond);

void BM_ObSetWkObjReplay1000(benchmark::State &state) {
  run_replays(state,
              [](vobh_t h, const vob_oplog_ent_t *e) { return ob_set_wk_obj(h, 0, 0, 0, e); });
}
BENCHMARK(BM_ObSetWkObjReplay1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
