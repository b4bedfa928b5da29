// The public label batch on its hot path beside its natural baseline: vob_ver_add_labels of
// 160 versions with no trigger type, against the same ver_add_label calls made bare in 10
// write transactions of 16 (the batch's own size), on one database stand-in.
#include <benchmark/benchmark.h>

#include <vector>

#include "event_record.h"
#include "testbed/vobdb/fixture.h"
#include "vob/api/vob_ver.h"
#include "vob/object/event.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/map_db.h"
#include "vob/version/ver.h"
#include "vob/version/ver_w.h"
#include "vobdb_setup.h"
#include "vobsvr_setup.h"

namespace {

constexpr int32_t kVersions = 160, kBatch = 16;

using qlbench::record;

// 160 versions, one per element, owned by the caller and mastered by the local replica, and a
// label type of one label per version; the vob server that makes the caller the VOB's owner.
struct Labels {
  qlbench::VobsvrSetup server;
  std::vector<tbs_dbid_t> versions, elements;
  tbs_dbid_t lbtype = 0;
};

const Labels &labels(qlbench::VobdbSetup &s) {
  static Labels *l = [&s] {
    auto *out = new Labels;
    qlbench::start_vobsvr(s, &out->server);
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    const db_dbid_t local = f.replica("L", 0, true);
    s.vob->start_trans(2, 1);
    s.vob->set_wk(21, local);
    s.vob->end_trans();
    std::vector<db_dbid_t> ids;
    for (int32_t i = 0; i < kVersions; ++i) {
      const auto e = f.element("b" + std::to_string(i));
      out->versions.push_back(e.versions[0]);
      out->elements.push_back(e.element);
      ids.insert(ids.end(), {e.element, e.main, e.versions[0]});
    }
    vobdb::Object o;
    o.mtype = 20;
    o.name = "BENCH";
    o.occurs = 3;
    out->lbtype = f.object(o);
    ids.push_back(out->lbtype);
    for (const db_dbid_t id : ids)
      s.vob->modify(id, [out, local](vobdb::Object &x) {
        x.master = local;
        x.fstat.usid = out->server.remote.usid;
        x.fstat.gsid = out->server.remote.gsid;
      }, true);
    return out;
  }();
  return *l;
}

void trim(qlbench::VobdbSetup &s, int64_t n) {
  if (n % 16 == 0) s.db.server().clear_requests();
}

// The database round trips of one pass.
size_t trips(qlbench::VobdbSetup &s) { return s.db.server().request_count(); }

void BM_AddLabels(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Labels &l = labels(s);
  std::vector<tbs_dbid_t> results(kVersions);
  std::vector<tbs_status_t> statuses(kVersions);
  int64_t n = 0;
  for (auto _ : state) {
    const size_t before = trips(s);
    if (vob_ver_add_labels(s.vobh, l.versions.data(), nullptr, kVersions, l.lbtype, nullptr,
                           nullptr, 1, "", &record(), results.data(), statuses.data()) != 0 ||
        statuses[kVersions - 1] != 0) {
      state.SkipWithError("batch failed");
      break;
    }
    state.counters["db_calls"] = double(trips(s) - before);
    trim(s, ++n);
  }
}
BENCHMARK(BM_AddLabels)->Unit(benchmark::kMillisecond);

void BM_BareAddLabel(benchmark::State &state) {
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  const Labels &l = labels(s);
  char name[256] = "";
  vob_occurs_t occurs = 0;
  (void)map_obj_get_name(s.vobh, l.lbtype, sizeof name, name);
  occurs = 3;
  int64_t n = 0;
  for (auto _ : state) {
    const size_t before = trips(s);
    bool ok = true;
    for (int32_t at = 0; ok && at < kVersions; at += kBatch) {
      db_db_h_t dbh = nullptr;
      ok = map_db_start_trans(s.vobh, 1, 2, &dbh) == 0;
      for (int32_t i = at; ok && i < at + kBatch; ++i) {
        tbs_dbid_t result = 0;
        ok = ver_add_label(s.vobh, l.versions[size_t(i)], l.lbtype, 1, l.elements[size_t(i)],
                           name, occurs, &record(), nullptr, &result) == 0;
      }
      ok = ok && map_db_end_trans(s.vobh, &dbh) == 0;
    }
    if (!ok) {
      state.SkipWithError("calls failed");
      break;
    }
    state.counters["db_calls"] = double(trips(s) - before);
    trim(s, ++n);
  }
}
BENCHMARK(BM_BareAddLabel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
