// Project-model reads beside the bare database calls they make, on the same stand-in and the
// session's own database client: the recursive walk of a stream's descendants over 1,000
// streams through sfm_stream_next_child_streams beside the bare 410 calls of the same batches;
// and an activity's per-VOB change-set counts, a text of 1,000 lines read through
// act_get_vob_modcnts beside the bare call that fetches the text (290) followed by a plain
// hand-written split of it into the same three arrays.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db_replay.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "vob/activity/act_w.h"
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

// --- Per-VOB change-set counts ---

constexpr int kLines = 1000;
constexpr vob_mtype_t kMtypeActivity = 28;

// An activity whose "ACT_VOB_MODCNT" holds 1,000 lines of the current form, each a component
// root and a VOB of its own; the text as stored.
struct Counts {
  tbs_dbid_t activity = 0;
  std::string text;
};

const Counts &counts(qlbench::VobdbSetup &s) {
  static const Counts c = [&s] {
    Counts out;
    auto g = s.db.lock();
    vobdb::Fixture fixture(*s.vob);
    out.activity = tbs_dbid_t(fixture.object(kMtypeActivity));
    for (int i = 0; i < kLines; ++i) {
      tbs_oid_t crd{}, vob{};
      crd.time_low = uint32_t(0x10000 + i);
      crd.node[0] = 0x5a;
      vob.time_low = uint32_t(0x20000 + i);
      vob.node[1] = 0xa5;
      char a[64], b[64];
      out.text += std::string(tbs_oid_to_str(&crd, a)) + ";" + tbs_oid_to_str(&vob, b) + "=" +
                  std::to_string(i * 7919u) + "\n";
    }
    vobdb::ReadLists::ProcessVar v;
    v.name = "ACT_VOB_MODCNT";
    v.kind = 1;
    v.value = out.text;
    s.db.reads().process_vars[db_dbid_t(out.activity)] = {v};
    return out;
  }();
  return c;
}

bool read_counts(qlbench::VobdbSetup &s, const Counts &c) {
  tbs_oid_t *crds = nullptr, *vobs = nullptr;
  uint32_t *numbers = nullptr;
  int32_t n = 0;
  const bool ok = act_get_vob_modcnts(s.vobh, c.activity, STG_AREA_HEAP, &crds, &vobs, &numbers,
                                      &n) == 0 &&
                  n == kLines;
  stg_free(crds);
  stg_free(vobs);
  stg_free(numbers);
  return ok;
}

// One id field into `out`: at most the longest oid text.
bool split_oid(const char *from, const char *to, tbs_oid_t *out) {
  char buf[64];
  const size_t len = size_t(to - from);
  if (len == 0 || len >= sizeof buf) return false;
  memcpy(buf, from, len);
  buf[len] = '\0';
  return tbs_str_to_oid(buf, out) == 0;
}

// The text split by hand into three plain arrays, as a caller would with no library: each
// line's ids up to ";" and "=", its count to the line's end.
bool split_counts(const std::string &text) {
  const char *p = text.data(), *end = p + text.size();
  size_t lines = 0;
  for (const char *q = p; q < end; ++q) lines += *q == '\n';
  auto *crds = static_cast<tbs_oid_t *>(malloc(lines * sizeof(tbs_oid_t)));
  auto *vobs = static_cast<tbs_oid_t *>(malloc(lines * sizeof(tbs_oid_t)));
  auto *numbers = static_cast<uint32_t *>(malloc(lines * sizeof(uint32_t)));
  bool ok = crds != nullptr && vobs != nullptr && numbers != nullptr;
  for (size_t i = 0; ok && i < lines; ++i) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
    const char *semi = static_cast<const char *>(memchr(p, ';', size_t(nl - p)));
    const char *eq = semi != nullptr
                         ? static_cast<const char *>(memchr(semi, '=', size_t(nl - semi)))
                         : nullptr;
    ok = eq != nullptr && split_oid(p, semi, &crds[i]) && split_oid(semi + 1, eq, &vobs[i]);
    if (ok) {
      char *stop = nullptr;
      numbers[i] = uint32_t(strtoul(eq + 1, &stop, 10));
      ok = stop == nl;
    }
    p = nl + 1;
  }
  benchmark::DoNotOptimize(numbers);
  free(crds);
  free(vobs);
  free(numbers);
  return ok;
}

void BM_ActGetVobModcnts(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Counts &c = counts(s);
  qlbench::run_counted(state, s, [&] { return read_counts(s, c); });
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ActGetVobModcnts);

// The requests of the read sent bare, the text then split by hand.
void BM_BareCallOf290AndSplit(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Counts &c = counts(s);
  std::vector<qlbench::Call> calls = qlbench::record(s, [&] { return read_counts(s, c); });
  if (calls.empty() || qlbench::raw_calls(calls) > 0) {
    state.SkipWithError("nothing recorded, or a call that does not decode to its own bytes");
    return;
  }
  CLIENT *client = s.vobh->dbh->server->client;
  int64_t n = 0;
  for (auto _ : state) {
    if (!qlbench::replay(client, calls) || !split_counts(c.text)) {
      state.SkipWithError("call or split failed");
      break;
    }
    if (++n % 256 == 0) s.db.server().clear_requests();
  }
  state.counters["calls"] = double(calls.size());
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_BareCallOf290AndSplit);

// The two parts of the bare side alone.
void BM_BareCallOf290(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Counts &c = counts(s);
  qlbench::run_bare(state, s, [&] { return read_counts(s, c); });
}
BENCHMARK(BM_BareCallOf290);

void BM_HandSplitOfTheText(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Counts &c = counts(s);
  for (auto _ : state) {
    if (!split_counts(c.text)) {
      state.SkipWithError("split failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_HandSplitOfTheText);

}  // namespace

BENCHMARK_MAIN();
