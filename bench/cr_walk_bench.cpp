// Record walks and flat tables beside hand-written baselines: cr_utl_walk_crs over a tree of
// 1,000 records (each reading ten sub-derived objects, 111 of them inner records) kept in the
// database stand-in, beside the bare fetches of the same records; entering those 1,000 records
// into a one-sided flat table beside a hand-written map of the same pathname groups.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "muted.h"
#include "testbed/vobdb/fixture.h"
#include "vobdb_setup.h"

namespace {

constexpr int kRecords = 1000;
constexpr int kFanout = 10;
constexpr int kFiles = 20;  // versions read by each step

tbs_oid_t do_oid(int n) {
  tbs_oid_t o{};
  o.time_low = 0x40000u + uint32_t(n);
  o.time_mid = 0x77;
  o.node[0] = 2;
  return o;
}
tbs_oid_t ver_oid(int n) {
  tbs_oid_t o = do_oid(n);
  o.time_mid = 0x78;
  return o;
}

// Step i made derived object i and read derived objects 10i+1 .. 10i+10 (those below 1,000)
// and kFiles versions; the records as the VOB keeps them, and decoded.
struct Tree {
  std::vector<std::string> bytes;
  std::vector<tbs_cr_t> decoded;
};

tbs_cr_t record_of(int i, std::deque<std::string> &texts, std::deque<tbs_cr_mfs_obj_desc_t> &descs,
                   std::deque<std::vector<tbs_cr_mfs_obj_desc_t *>> &lists, tbs_cr_vob_desc_t **vobs) {
  const auto text = [&](const std::string &s) {
    texts.push_back(s);
    return texts.back().data();
  };
  std::vector<tbs_cr_mfs_obj_desc_t *> objs;
  const auto add = [&](const std::string &name, const tbs_oid_t &oid, uint32_t flags, uint8_t mtype) {
    tbs_cr_mfs_obj_desc_t d{};
    d.ver_oid = oid;
    d.elem_oid = mtype == 8 ? oid : TBS_OID_NULL;
    d.result_obj_flags = flags;
    d.ftype = 1;
    d.mtype = mtype;
    d.name = text(name);
    descs.push_back(d);
    objs.push_back(&descs.back());
  };
  add("d" + std::to_string(i) + ".o", do_oid(i), 0x20 | 0x8, 9);
  for (int c = kFanout * i + 1; c <= kFanout * i + kFanout && c < kRecords; ++c)
    add("d" + std::to_string(c) + ".o", do_oid(c), 0x40 | 0x4, 9);
  for (int f = 0; f < kFiles; ++f) add("src" + std::to_string(f) + ".c", ver_oid(f + (i % 3) * kFiles), 0x1, 8);
  lists.push_back(objs);
  tbs_cr_t cr{};
  cr.fmt_version = 5;
  cr.target = text("t" + std::to_string(i));
  cr.vob_count = 1;
  cr.vobs = vobs;
  cr.obj_count = uint32_t(lists.back().size());
  cr.objs = lists.back().data();
  return cr;
}

Tree &tree() {
  static Tree *t = [] {
    auto *p = new Tree;
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    static std::deque<std::string> texts;
    static std::deque<tbs_cr_mfs_obj_desc_t> descs;
    static std::deque<std::vector<tbs_cr_mfs_obj_desc_t *>> lists;
    static tbs_cr_vob_desc_t vob{};
    static tbs_cr_vob_desc_t *vobs[1] = {&vob};
    vob.vob_pname = const_cast<char *>("\\a");
    vob.vob_oid = s.vob_oid;
    auto g = s.db.lock();
    vobdb::Fixture f(*s.vob);
    for (int i = 0; i < kRecords; ++i) {
      p->decoded.push_back(record_of(i, texts, descs, lists, vobs));
      tbs_cr_compressed_t *c = nullptr;
      if (tbs_cr_to_compressed(&p->decoded.back(), &c) != 0) abort();
      vobdb::Vob::CrRecord rec;
      rec.has_data = true;
      rec.fmt_version = TBS_CR_COMPRESSED_CURR_FORMAT;
      rec.data.assign(c->bytes, c->length);
      rec.oids = {do_oid(i)};
      tbs_cr_free_compressed_stg(&c);
      s.vob->cr_records[db_dbid_t(50000 + i)] = rec;
      vobdb::Object obj;
      obj.mtype = 9;
      obj.oid = do_oid(i);
      vobdb::Vob::DoRecord d;
      d.record = db_dbid_t(50000 + i);
      s.vob->do_records[f.object(obj)] = d;
    }
    return p;
  }();
  return *t;
}

// The database calls of every procedure number so far.
double db_calls() {
  size_t n = 0;
  for (uint32_t proc = 0; proc < 400; ++proc) n += qlbench::vobdb_setup().db.count(proc);
  return double(n);
}

tbs_status_t noop(vobh_t, tbs_cr_t *, const tbs_oid_t *, cr_utl_shared_table_t *, void *) {
  return 0;
}

void BM_WalkCrs(benchmark::State &state) {
  (void)tree();
  vobh_t h = qlbench::vobdb_setup().vobh;
  const tbs_oid_t top = do_oid(0);
  qlbench::Muted quiet;
  const double before = db_calls();
  for (auto _ : state)
    if (cr_utl_walk_crs(h, nullptr, &top, "d0.o", 0, nullptr, nullptr, noop, nullptr) != 0) abort();
  state.counters["db_calls"] = benchmark::Counter(db_calls() - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WalkCrs)->Unit(benchmark::kMillisecond);

cr_utl_shared_table_t *shared();

// With a shared table kept across walks, as a caller walking many trees keeps one: the
// version check of each referenced derived object is answered from the table's cache.
void BM_WalkCrsKeptTable(benchmark::State &state) {
  (void)tree();
  vobh_t h = qlbench::vobdb_setup().vobh;
  const tbs_oid_t top = do_oid(0);
  cr_utl_shared_table_t *t = shared();
  qlbench::Muted quiet;
  for (auto _ : state)
    if (cr_utl_walk_crs(h, nullptr, &top, "d0.o", 0, t, nullptr, noop, nullptr) != 0) abort();
}
BENCHMARK(BM_WalkCrsKeptTable)->Unit(benchmark::kMillisecond);

// The fetches the walk makes, one per record, and nothing else.
void BM_BareFetches(benchmark::State &state) {
  (void)tree();
  vobh_t h = qlbench::vobdb_setup().vobh;
  const double before = db_calls();
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) {
      const tbs_oid_t oid = do_oid(i);
      tbs_cr_t cr{};
      int in_vob = 0;
      tbs_oid_t *oids = nullptr;
      int32_t count = 0;
      if (cm_cr_get_cr_info(h, &oid, STG_AREA_HEAP, 1, nullptr, &cr, &in_vob, &oids, &count,
                            nullptr, nullptr, nullptr, nullptr) != 0)
        abort();
      cm_cr_free_cr_info(h, &cr, in_vob, oids, count, nullptr, 0);
    }
  }
  state.counters["db_calls"] = benchmark::Counter(db_calls() - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BareFetches)->Unit(benchmark::kMillisecond);

cr_utl_shared_table_t *shared() {
  static cr_utl_shared_table_t *t = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    if (ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\qlhost", nullptr) != 0) abort();
    qlbench::Muted quiet;
    cr_utl_shared_table_t *p = cr_utl_create_shared_tables(STG_AREA_HEAP, "C:\\", nullptr, 0, nullptr);
    if (p == nullptr) abort();
    (void)cr_utl_enter_shared_vobs_and_views(p, &tree().decoded[0]);
    return p;
  }();
  return t;
}

void BM_FlatTableOneSided(benchmark::State &state) {
  Tree &t = tree();
  cr_utl_shared_table_t *table = shared();
  qlbench::Muted quiet;
  for (auto _ : state) {
    cr_utl_flattable_t *ft = cr_utl_create_ft(STG_AREA_HEAP, table, 0, nullptr, 0x20);
    for (tbs_cr_t &cr : t.decoded)
      if (cr_utl_enter_cr_in_ft(ft, 0, nullptr, &cr) != 0) abort();
    int n = 0;
    benchmark::DoNotOptimize(cr_utl_get_mfs_groups(ft, STG_AREA_HEAP, 0, &n));
    cr_utl_destroy_flattable(&ft);
  }
}
BENCHMARK(BM_FlatTableOneSided)->Unit(benchmark::kMillisecond);

// The same groups by hand: the name table's pathnames, a map of pathname to the versions used
// with their counts.
void BM_HandMapBuild(benchmark::State &state) {
  Tree &t = tree();
  cr_utl_shared_table_t *table = shared();
  qlbench::Muted quiet;
  struct Use {
    tbs_oid_t oid;
    int count;
  };
  for (auto _ : state) {
    std::unordered_map<std::string, std::vector<Use>> groups;
    for (tbs_cr_t &cr : t.decoded) {
      cr_utl_nametable_t *n = cr_utl_create_nametable(STG_AREA_HEAP, table, &cr, 0);
      char pn[1024];
      for (unsigned i = 0; i < cr.obj_count; ++i) {
        if (cr.objs[i]->mtype == 9) continue;
        auto &uses = groups[cr_utl_get_pn(n, &cr, i, sizeof pn, pn)];
        bool found = false;
        for (Use &u : uses)
          if (std::memcmp(&u.oid, &cr.objs[i]->ver_oid, sizeof u.oid) == 0) found = ++u.count > 0;
        if (!found) uses.push_back({cr.objs[i]->ver_oid, 1});
      }
      cr_utl_destroy_nametable(&n);
    }
    benchmark::DoNotOptimize(groups.size());
  }
}
BENCHMARK(BM_HandMapBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
