// Version ancestry and version-map batches beside their natural baselines: the common ancestor
// of two versions of a 300-version tree with 40 merge arrows, and the labels of a version map
// applied to 1,000 versions at feature level 3.  Each baseline is the very sequence of database
// requests the operation sends, recorded from the stand-in once and sent again as bare
// clnt_calls on the session's own client: what the operation costs beyond the facts it reads
// once (and the batches it sends) is the difference.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db_replay.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/model_hlink.h"
#include "vob/session/map_cache.h"
#include "vob/version/ver_anc.h"
#include "vob/version/vermap.h"
#include "vobdb_setup.h"

namespace {

constexpr vob_mtype_t kLbtype = 20;
constexpr vob_mtype_t kHlink = 10;
constexpr vob_mtype_t kHltype = 16;
constexpr vob_mtype_t kAttrType = 15;
constexpr int kPerBranch = 150;
constexpr int kMerges = 40;
constexpr int kLabelled = 1000;

tbs_oid_t oid_of(int n) {
  tbs_oid_t o{};
  o.time_low = 0x7100u + uint32_t(n);
  o.time_mid = 0x3333;
  o.node[5] = uint8_t(n);
  o.node[4] = uint8_t(n >> 8);
  return o;
}

// main and dev (from main 10) with 150 versions each and 40 merges between them, alternately
// dev into main and main into dev further up; 1,000 versions of 1,000 elements and the map MAP
// (one version per element, over BACKSTOP).
struct Seeded {
  tbs_dbid_t from = 0, to = 0, answer = 0, map = 0;
  std::vector<tbs_dbid_t> versions;
};

Seeded &seeded(qlbench::VobdbSetup &s) {
  static Seeded *d = [&s] {
    auto *p = new Seeded;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto e = f.element("foo.c", kPerBranch);
    const db_dbid_t dev = f.branch(e.versions[10], "dev");
    std::vector<db_dbid_t> on_dev;
    for (int i = 0; i < kPerBranch; ++i) on_dev.push_back(f.version(dev));
    vobdb::Object o;
    o.mtype = kHltype;
    o.name = "Merge";
    o.oid = oid_of(1);
    const db_dbid_t merge = f.object(o);
    o.mtype = kAttrType;
    o.name = "HlinkFromText";
    o.oid = oid_of(2);
    const db_dbid_t from_text = f.object(o);
    o.name = "HlinkToText";
    o.oid = oid_of(3);
    const db_dbid_t to_text = f.object(o);
    o.mtype = kLbtype;
    o.name = "BACKSTOP";
    o.oid = oid_of(4);
    o.occurs = 1;
    const db_dbid_t backstop = f.object(o);
    o.name = "MAP";
    o.oid = oid_of(5);
    o.supertype = backstop;
    p->map = f.object(o);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(13, merge);
    s.vob->set_wk(11, from_text);
    s.vob->set_wk(12, to_text);
    s.vob->set_wk(75, backstop);
    s.vob->end_trans();
    for (int m = 0; m < kMerges; ++m) {
      const int at = 12 + m * 3;
      const bool into_main = m % 2 == 0;
      const db_dbid_t from = into_main ? on_dev[size_t(at)] : e.versions[size_t(at)];
      const db_dbid_t to = into_main ? e.versions[size_t(at + 1)] : on_dev[size_t(at + 1)];
      vobdb::Object hl;
      hl.mtype = kHlink;
      hl.oid = oid_of(100 + m);
      hl.type = merge;
      (void)f.object(hl);
      vobdb::HlinkArrows::Arrow a;
      a.type = merge;
      a.hlink_vob = a.from_vob = a.to_vob = s.vob_oid;
      a.hlink = oid_of(100 + m);
      a.from_obj = s.vob->find(from)->oid;
      a.to_obj = s.vob->find(to)->oid;
      s.db.hlinks().by_vob[s.vob][db_dbid_t(8000 + m)] = a;
      p->answer = from;
    }
    p->from = e.versions[kPerBranch - 1];
    p->to = on_dev[kPerBranch - 1];
    for (int i = 0; i < kLabelled; ++i) {
      char name[16];
      snprintf(name, sizeof name, "f%d", i);
      p->versions.push_back(f.element(name, 1).versions[0]);
    }
    return p;
  }();
  (void)map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0);
  return *d;
}

template <class Op>
void run_op(benchmark::State &state, qlbench::VobdbSetup &s, Op op) {
  int64_t n = 0;
  for (auto _ : state) {
    if (!op()) {
      state.SkipWithError("operation failed");
      break;
    }
    if (++n % 64 == 0) s.db.server().clear_requests();
  }
}

auto find_anc(qlbench::VobdbSetup &s, Seeded &d) {
  return [&s, &d] {
    const tbs_dbid_t pair[] = {d.from, d.to};
    tbs_dbid_t got = 0;
    return ver_find_anc_ver(s.vobh, pair, 2, 1, &got) == 0 && got != 0;
  };
}

auto add_labels(qlbench::VobdbSetup &s, Seeded &d) {
  return [&s, &d] {
    return vermap_add_labels(s.vobh, d.versions.data(), kLabelled, d.map, nullptr, nullptr, "",
                             nullptr) == 0;
  };
}

void BM_VerFindAncVer300With40Merges(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(3);
  run_op(state, s, find_anc(s, seeded(s)));
}
BENCHMARK(BM_VerFindAncVer300With40Merges);

void BM_BareCallsOfVerFindAncVer(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(3);
  qlbench::run_bare(state, s, find_anc(s, seeded(s)), true, 64);
}
BENCHMARK(BM_BareCallsOfVerFindAncVer);

void BM_VermapAddLabels1000(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(3);
  run_op(state, s, add_labels(s, seeded(s)));
}
BENCHMARK(BM_VermapAddLabels1000);

// Ten bare 340 calls of 100 versions, each in its write transaction.
void BM_BareCallsOf340x10(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(3);
  qlbench::run_bare(state, s, add_labels(s, seeded(s)), true, 64);
}
BENCHMARK(BM_BareCallsOf340x10);

}  // namespace

BENCHMARK_MAIN();
