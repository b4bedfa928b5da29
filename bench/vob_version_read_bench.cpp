// Version reads on their hot paths beside their natural baselines, with the caches off: a
// version by identifier ("\main\3"), a version's identifier string, and the labelled versions of
// 1,000 elements.  Each baseline is the very sequence of database requests the read sends,
// recorded from the stand-in once and sent again as bare clnt_calls on the session's own client
// (the same argument bytes, the results decoded with the procedure's own filter): what the read
// costs beyond its database calls is the difference.
#include <rpc/rpc.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db_replay.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "testbed/vobdb/fixture.h"
#include "vob/session/map_cache.h"
#include "vob/version/elem.h"
#include "vob/version/ver.h"
#include "vobdb_setup.h"

namespace {

constexpr vob_mtype_t kLbtype = 20;
constexpr int kElements = 1000;

// \main with 4 versions of one element, and 1,000 elements whose version 1 carries label REL.
struct Seeded {
  tbs_dbid_t element = 0, v3 = 0, lbtype = 0;
  std::vector<tbs_dbid_t> elements;
};

Seeded &seeded(qlbench::VobdbSetup &s) {
  static Seeded *d = [&s] {
    auto *p = new Seeded;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const auto e = f.element("foo.c", 4);
    p->element = e.element;
    p->v3 = e.versions[3];
    p->lbtype = f.type(kLbtype, "REL");
    for (int i = 0; i < kElements; ++i) {
      char name[16];
      snprintf(name, sizeof name, "f%d", i);
      const auto x = f.element(name, 2);
      p->elements.push_back(x.element);
      s.vob->types.labels[p->lbtype].push_back(x.versions[1]);
    }
    return p;
  }();
  (void)map_all_cache_action(s.vobh, VOB_CACHE_DISABLE, 0);
  return *d;
}

template <class Read>
void run_read(benchmark::State &state, qlbench::VobdbSetup &s, Read read) {
  int64_t n = 0;
  for (auto _ : state) {
    if (!read()) {
      state.SkipWithError("read failed");
      break;
    }
    if (++n % 256 == 0) s.db.server().clear_requests();
  }
}

auto idstr_to_version(qlbench::VobdbSetup &s, Seeded &d) {
  return [&s, &d] {
    tbs_dbid_t v = 0;
    return elem_idstr_to_version(s.vobh, d.element, "\\main\\3", &v) == 0 && v == d.v3;
  };
}

auto get_idstr(qlbench::VobdbSetup &s, Seeded &d) {
  return [&s, &d] {
    char buf[1024];
    return ver_get_idstr(s.vobh, d.v3, sizeof buf, buf) == 0 && strcmp(buf, "\\main\\3") == 0;
  };
}

auto label_vers(qlbench::VobdbSetup &s, Seeded &d) {
  return [&s, &d] {
    static std::vector<tbs_dbid_t> out(kElements);
    return elem_get_label_vers(s.vobh, kElements, d.elements.data(), d.lbtype, out.data()) == 0 &&
           out[kElements - 1] != 0;
  };
}

void BM_ElemIdstrToVersionCachesOff(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  run_read(state, s, idstr_to_version(s, seeded(s)));
}
BENCHMARK(BM_ElemIdstrToVersionCachesOff);

void BM_BareCallsOfElemIdstrToVersion(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  qlbench::run_bare(state, s, idstr_to_version(s, seeded(s)));
}
BENCHMARK(BM_BareCallsOfElemIdstrToVersion);

void BM_VerGetIdstrCachesOff(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  run_read(state, s, get_idstr(s, seeded(s)));
}
BENCHMARK(BM_VerGetIdstrCachesOff);

void BM_BareCallsOfVerGetIdstr(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  qlbench::run_bare(state, s, get_idstr(s, seeded(s)));
}
BENCHMARK(BM_BareCallsOfVerGetIdstr);

void BM_ElemGetLabelVers1000(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  run_read(state, s, label_vers(s, seeded(s)));
}
BENCHMARK(BM_ElemGetLabelVers1000);

// Ten bare 353 calls of 100 elements.
void BM_BareCallsOf353x10(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  qlbench::run_bare(state, s, label_vers(s, seeded(s)));
}
BENCHMARK(BM_BareCallsOf353x10);

}  // namespace

BENCHMARK_MAIN();
