// The pool checker's hot paths beside their natural baselines: a whole ck_spool_next_db_conts
// walk over 10,000 versions sharing 2,000 containers (five versions each, in batches of 128)
// beside the bare database calls the walk rests on (the version scans, each version's
// container, and for each new container its element and source pool) in read transactions of
// the same sizes; and 100,000 messages through the transcript tee beside the message layer
// delivering the same messages without it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ck_tee.h"
#include "db_server/db_procs.h"
#include "ks/imsg.h"
#include "testbed/vobdb/fixture.h"
#include "vob/check/ck_psop.h"
#include "vob/object/ob_d.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/map_db.h"
#include "vob/version/elem.h"
#include "vobdb_setup.h"

namespace {

constexpr int kVersions = 10000;
constexpr int kPerContainer = 5;
constexpr int kContainers = kVersions / kPerContainer;
constexpr int32_t kBatch = 128;

// A source pool and 2,000 elements of five versions, each element's versions sharing one
// container.
tbs_dbid_t seed(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t p = [&s] {
    auto g = s.db.lock();
    vobdb::Object o;
    o.mtype = 12;
    o.name = "bench";
    o.pool_kind = 1;
    db_dbid_t id = 0;
    s.vob->create(o, &id, true);
    vobdb::Fixture f(*s.vob);
    for (int i = 0; i < kContainers; ++i) {
      const auto e = f.element("e" + std::to_string(i), kPerContainer);
      s.vob->modify(
          e.element,
          [&](vobdb::Object &x) {
            x.pools = {0, id, 0, 0};
          },
          true);
      const db_dbid_t c = db_dbid_t(1000000 + i);
      s.vob->containers[c] = "c" + std::to_string(i);
      for (db_dbid_t v : e.versions) s.vob->ver_containers[v] = c;
    }
    return tbs_dbid_t(id);
  }();
  return p;
}

void BM_SpoolNextDbConts(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  seed(s);
  ck_psop_t psop{};
  ck_spool_create_psop_obj(&psop);
  std::vector<ck_cont_triple_t> triples(kBatch);
  for (auto _ : state) {
    ck_db_cont_cursor_t *cursor = nullptr;
    int total = 0;
    do {
      int32_t n = 0;
      if (ck_spool_next_db_conts(&psop, s.vobh, &cursor, kBatch, triples.data(), &n) != 0) {
        state.SkipWithError("walk failed");
        return;
      }
      if (cursor != nullptr) total += n;
    } while (cursor != nullptr);
    if (total != kContainers) {
      state.SkipWithError("wrong count");
      return;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_SpoolNextDbConts)->Unit(benchmark::kMillisecond);

// The same database work without the checker: the version scans of 256, each version's
// container, and for the first version of each container its element and pool; a read
// transaction per 128 containers.
void BM_BareDatabaseCalls(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  seed(s);
  std::vector<tbs_dbid_t> batch(256);
  for (auto _ : state) {
    std::set<db_dbid_t> seen;
    int total = 0, in_trans = 0;
    db_db_h_t dbh = nullptr;
    for (vob_mtype_t mtype : {8, 6}) {
      ob_cursor_t *cursor = nullptr;
      do {
        int32_t n = 0;
        if (ob_next_objs(s.vobh, mtype, &cursor, 256, batch.data(), &n) != 0) {
          state.SkipWithError("scan failed");
          return;
        }
        for (int32_t i = 0; i < n; ++i) {
          if (dbh == nullptr && map_db_start_trans(s.vobh, 1, 1, &dbh) != 0) {
            state.SkipWithError("start failed");
            return;
          }
          db_dbid_t c = 0;
          if (db_ver_get_container(dbh, uint32_t(batch[size_t(i)]), &c) != 0) continue;
          if (!seen.insert(c).second) continue;
          tbs_dbid_t elem = 0, pool = 0;
          if (map_ver_get_elem(s.vobh, batch[size_t(i)], &elem) != 0 ||
              elem_get_pool(s.vobh, elem, 1, &pool) != 0) {
            state.SkipWithError("element failed");
            return;
          }
          ++total;
          if (++in_trans == kBatch) {
            (void)map_db_end_trans(s.vobh, &dbh);
            in_trans = 0;
          }
        }
      } while (cursor != nullptr);
    }
    if (dbh != nullptr) (void)map_db_end_trans(s.vobh, &dbh);
    if (total != kContainers) {
      state.SkipWithError("wrong count");
      return;
    }
    s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareDatabaseCalls)->Unit(benchmark::kMillisecond);

// --- The transcript tee ---

constexpr int kMessages = 100000;

// The usual destination of the messages: a file written as the console is.
FILE *g_console = nullptr;
int to_console(void *, const char *text) { return imsg_fputs(text, g_console); }

struct Streams {
  FILE *console = nullptr, *transcript = nullptr;
  imsg_append_proc_t saved[IMSG_KIND_COUNT];
  void *saved_data = nullptr;
  Streams() {
    console = fopen("/dev/null", "w");
    transcript = fopen("/dev/null", "w");
    g_console = console;
    imsg_get_redirect_procs(IMSG_KIND_COUNT, saved, &saved_data);
    imsg_append_proc_t procs[IMSG_KIND_COUNT];
    for (auto &p : procs) p = to_console;
    imsg_set_redirect_procs(procs, IMSG_KIND_COUNT, nullptr);
  }
  ~Streams() {
    imsg_set_redirect_procs(saved, IMSG_KIND_COUNT, saved_data);
    fclose(console);
    fclose(transcript);
  }
};

void print_all() {
  for (int i = 0; i < kMessages; ++i)
    imsg_print(i % 2 == 0 ? IMSG_KIND_OK : IMSG_KIND_WARNING,
               "... %d containers checked; %d broken (%d missing, %d misprotected)\n", -1, i, i / 7,
               i / 11, i / 13);
}

void BM_MessagesWithoutTee(benchmark::State &state) {
  (void)qlbench::host_root();
  Streams streams;
  for (auto _ : state) print_all();
}
BENCHMARK(BM_MessagesWithoutTee)->Unit(benchmark::kMillisecond);

void BM_MessagesThroughTee(benchmark::State &state) {
  (void)qlbench::host_root();
  Streams streams;
  stg_area_t area = stg_create_area(256);
  vob::ck::Tee tee;
  if (!vob::ck::tee_install(&tee, area, streams.transcript)) {
    state.SkipWithError("no tee");
    return;
  }
  {
    vob::ck::TeeGuard guard(&tee);
    for (auto _ : state) print_all();
  }
  stg_delete_area(&area);
}
BENCHMARK(BM_MessagesThroughTee)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
