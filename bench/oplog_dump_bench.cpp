// The short form of the operation-log dump on its hot path beside its natural baseline: 10,000
// entries printed one line each through oplog_dump_entry, beside a hand-written snprintf of the
// same fields after the same lookups of the replica's dbid and name.  The per-VOB caches are
// on, as in a listing of a log, and the message layer discards what both print.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/oplog_xdr.h"
#include "muted.h"
#include "vobdb_setup.h"

namespace {

constexpr size_t kDumpEntries = 10000;

struct DumpLog {
  qlbench::VobdbSetup *s = nullptr;
  std::vector<vob_oplog_ent_t> entries;
};

DumpLog &dump_log() {
  static DumpLog *made = [] {
    auto *d = new DumpLog;
    d->s = &qlbench::vobdb_setup();
    tbs_oid_t replica{};
    {
      auto g = d->s->db.lock();
      vobdb::Fixture fx(*d->s->vob);
      replica = d->s->vob->find(fx.replica("R"))->oid;
    }
    if (map_all_cache_action(d->s->vobh, VOB_CACHE_ENABLE, 0) != 0) abort();
    d->entries.resize(kDumpEntries);
    for (size_t i = 0; i < kDumpEntries; ++i) {
      vob_oplog_ent_t &e = d->entries[i];
      e.op = vob_oplog_op_t(1 + i % 200);
      e.replica_oid = replica;
      e.oplog_id = uint32_t(i + 1);
      e.order = uint32_t(i + 1);
    }
    qlbench::mute_for_process();
    return d;
  }();
  return *made;
}

void BM_OplogDumpShortForm10000(benchmark::State &state) {
  DumpLog &d = dump_log();
  int64_t n = 0;
  for (auto _ : state) {
    for (const vob_oplog_ent_t &e : d.entries)
      if (oplog_dump_entry(d.s->vobh, &e, 0, 0, 0, nullptr) != 0) {
        state.SkipWithError("dump failed");
        return;
      }
    if (++n % 16 == 0) d.s->db.server().clear_requests();
  }
}
BENCHMARK(BM_OplogDumpShortForm10000)->Unit(benchmark::kMillisecond);

void BM_SnprintfShortForm10000(benchmark::State &state) {
  DumpLog &d = dump_log();
  char line[512];
  int64_t n = 0;
  for (auto _ : state) {
    for (const vob_oplog_ent_t &e : d.entries) {
      tbs_dbid_t replica = 0;
      char name[256] = "";
      if (map_obj_oid_to_dbid(d.s->vobh, &e.replica_oid, &replica) != 0 ||
          map_obj_get_name(d.s->vobh, replica, sizeof name, name) != 0) {
        state.SkipWithError("lookup failed");
        return;
      }
      std::snprintf(line, sizeof line, "%lu: op=%s rep=%s id=%lu\n",
                    static_cast<unsigned long>(e.order), utl_oplog_op_to_str(e.op), name,
                    static_cast<unsigned long>(e.oplog_id));
      benchmark::DoNotOptimize(line);
    }
    if (++n % 16 == 0) d.s->db.server().clear_requests();
  }
}
BENCHMARK(BM_SnprintfShortForm10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
