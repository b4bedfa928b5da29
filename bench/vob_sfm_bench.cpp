// Project-model reads beside the bare database calls they make, on the same stand-in and the
// session's own database client: the recursive walk of a stream's descendants over 1,000
// streams through sfm_stream_next_child_streams beside the bare 410 calls of the same batches.
#include <benchmark/benchmark.h>

#include <vector>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "vob/activity/sfm_stream.h"
#include "vobdb_setup.h"

namespace {

constexpr int kStreams = 1000;
constexpr int32_t kBatch = 100;
constexpr vob_mtype_t kMtypeStream = 39;

// A project's integration stream with 1,000 descendants: ten children, each the root of a
// chain of 99 more.
tbs_dbid_t top_stream(qlbench::VobdbSetup &s) {
  static const tbs_dbid_t top = [&s] {
    auto g = s.db.lock();
    vobdb::Fixture fixture(*s.vob);
    const tbs_dbid_t project = tbs_dbid_t(fixture.object(37));
    const tbs_dbid_t root = tbs_dbid_t(fixture.object(kMtypeStream));
    vobdb::SfmRows &rows = s.vob->sfm;
    rows.projects[project] = {};
    rows.streams[root].parent = project;
    rows.streams[root].parent_mtype = 37;
    tbs_dbid_t parent = root;
    for (int i = 0; i < kStreams; ++i) {
      const tbs_dbid_t id = tbs_dbid_t(fixture.object(kMtypeStream));
      rows.streams[id].parent = i % (kStreams / 10) == 0 ? root : parent;
      rows.streams[id].parent_mtype = kMtypeStream;
      parent = id;
    }
    return root;
  }();
  return top;
}

void BM_SfmStreamNextChildStreamsRecursive(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t top = top_stream(s);
  std::vector<tbs_dbid_t> batch(static_cast<size_t>(kBatch));
  int64_t n = 0;
  for (auto _ : state) {
    ob_cursor_t *cursor = nullptr;
    int total = 0;
    do {
      int32_t got = 0;
      if (sfm_stream_next_child_streams(s.vobh, top, 1, &cursor, kBatch, batch.data(), &got) != 0) {
        state.SkipWithError("walk failed");
        return;
      }
      total += got;
    } while (cursor != nullptr);
    if (total != kStreams) {
      state.SkipWithError("wrong number of streams");
      return;
    }
    if (++n % 64 == 0) s.db.server().clear_requests();
  }
  state.SetItemsProcessed(state.iterations() * kStreams);
}
BENCHMARK(BM_SfmStreamNextChildStreamsRecursive);

// The same batches asked of the database client directly, outside the read frame.
void BM_BareCallsOf410(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const tbs_dbid_t top = top_stream(s);
  std::vector<db_dbid_t> batch(static_cast<size_t>(kBatch));
  int64_t n = 0;
  for (auto _ : state) {
    db_rcursor_h_t cursor = 0;
    int total = 0;
    do {
      int32_t got = 0;
      if (db_sfm_stream_get_child_streams_rec(s.vobh->dbh, top, &cursor, kBatch, batch.data(),
                                              &got) != 0) {
        state.SkipWithError("walk failed");
        return;
      }
      total += got;
    } while (cursor != 0);
    if (total != kStreams) {
      state.SkipWithError("wrong number of streams");
      return;
    }
    if (++n % 64 == 0) s.db.server().clear_requests();
  }
  state.SetItemsProcessed(state.iterations() * kStreams);
}
BENCHMARK(BM_BareCallsOf410);

}  // namespace

BENCHMARK_MAIN();
