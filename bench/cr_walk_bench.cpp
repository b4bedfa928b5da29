// Record walks and flat tables beside hand-written baselines: cr_utl_walk_crs over a tree of
// 1,000 records (each reading ten sub-derived objects, 111 of them inner records) kept in the
// database stand-in, beside the bare fetches of the same records; entering those 1,000 records
// into a one-sided flat table beside a hand-written map of the same pathname groups; and the
// recording of a build step of ten derived objects in one VOB (bldr_vob_write_crs_dos) beside
// the bare calls the recording cannot do without, over the view server and driver stand-ins.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "cm/bldr_vob.h"
#include "cm/cm_cr.h"
#include "cm/cr_utl.h"
#include "dezo/dezo_ioctl.h"
#include "ks/fileutl.h"
#include "ks/sysutl.h"
#include "muted.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "view/clnt/view_clnt.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_mfs.h"
#include "view/clnt/view_mfs_ctl.h"
#include "vob/api/vob_cr.h"
#include "vob/api/vob_do.h"
#include "vob/api/vob_ob.h"
#include "vob/api/vob_obj.h"
#include "vob/api/vob_ver.h"
#include "vob/viewutl/utl_svc_v.h"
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

// A file object of a record.
tbs_cr_mfs_obj_desc_t file_desc(char *name, const tbs_oid_t &oid, uint32_t flags, uint8_t mtype) {
  tbs_cr_mfs_obj_desc_t d{};
  d.ver_oid = oid;
  d.result_obj_flags = flags;
  d.ftype = 1;
  d.mtype = mtype;
  d.name = name;
  return d;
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
    descs.push_back(file_desc(text(name), oid, flags, mtype));
    descs.back().elem_oid = mtype == 8 ? oid : TBS_OID_NULL;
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

struct StepWorld;
StepWorld &step_world();

Tree &tree() {
  static Tree *t = [] {
    (void)step_world();  // the driver first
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

// --- Recording a build step ---

constexpr int kStepDos = 10;
constexpr tbs_uuid_t kStepView = {0x51, 0x5151, 0x5151, 0x51, 0x51, {5, 1, 5, 1, 5, 1}};

// The step's view on hostA's view server, the stand-in driver showing the step's derived
// objects (built by the caller in a view this host serves, so that their status names the
// caller's own group), the VOB owned by the caller and a directory version to hold them.
struct StepWorld {
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  testbed::ViewServer server;
  view_clnt_handle_t *view = nullptr;
  tbs_oid_t dir_ver{};
  std::vector<std::string> pnames, abs;  // the derived objects' pathnames, absolute forms
  uint32_t next = 0;                     // numbers the steps' derived objects
  explicit StepWorld(const std::string &root) : driver(root), views(driver) {}
};

StepWorld &step_world() {
  static StepWorld *w = [] {
    // The drive map is read when the host layer starts, and whether a driver serves is
    // settled once per process: both come before anything asks.
    setenv("ORVEX_NO_WS", "TRUE", 1);
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/mdrive");
    std::ofstream(root + "/host.conf", std::ios::app) << "drive.m = " << root << "/mdrive\n";
    auto *p = new StepWorld(root);  // lives for the process with its servers
    if (!p->driver.start(DEZO_VIEW_ROOT_TYPE)) abort();
    tbs_status_t status = 0;
    dezo_view_root_t *device = dezo_view_root_open(&status);
    if (device == nullptr) abort();
    dezo_view_root_close(device);
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    testbed::ViewFixture(p->server.model()).view(kStepView, "/vws/v.vws");
    if (!p->server.start("127.0.1.1")) abort();
    p->server.register_with(s.broker, "/vws");
    if (view_get_handle_config("\\\\hostA\\vws\\v.vws", "hostA", "/vws/v.vws", &kStepView, 1,
                               &p->view) != 0)
      abort();
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      p->dir_ver = s.vob->find(f.dir_element("d", 1).versions[0])->oid;
    }
    s.vobh->local_known = 1;
    s.vobh->local_answer = 1;
    credutl_get_sid_credentials(&s.vobh->owner_sids);
    p->views.with([&](testbed::DezoModel &m) {
      m.views["v"] = {"v", kStepView, "\\\\hostA\\vws\\v.vws", sysutl_myhostname(), "/vws/v.vws"};
      return 0;
    });
    for (int i = 0; i < kStepDos; ++i) {
      p->pnames.push_back("\\a\\d\\o" + std::to_string(i));
      char abs[1024];
      if (fileutl_abspn(p->pnames.back().c_str(), abs, sizeof abs) != 0) abort();
      p->abs.push_back(abs);
    }
    return p;
  }();
  return *w;
}

// A new step: ten derived objects never seen before, shown by the driver as new (23), and
// the record that made them from two sources.
struct Step {
  std::deque<std::string> texts;
  std::deque<tbs_cr_mfs_obj_desc_t> descs;
  std::vector<tbs_cr_mfs_obj_desc_t *> objs;
  tbs_cr_vob_desc_t vob{};
  tbs_cr_vob_desc_t *vobs[1] = {&vob};
  tbs_cr_t cr{};
  std::vector<tbs_oid_t> oids;

  explicit Step(StepWorld &w) {
    credutl_sid_credentials_t me{};
    (void)credutl_get_sid_credentials(&me);
    const auto text = [&](const std::string &t) {
      texts.push_back(t);
      return texts.back().data();
    };
    const auto add = [&](const std::string &name, const tbs_oid_t &oid, uint32_t flags,
                         uint8_t mtype) {
      descs.push_back(file_desc(text(name), oid, flags, mtype));
      descs.back().parent_dir_ver_oid = w.dir_ver;
      objs.push_back(&descs.back());
    };
    for (int i = 0; i < kStepDos; ++i) {
      tbs_oid_t o = do_oid(0);
      o.time_mid = 0x79;
      o.time_low = ++w.next;
      oids.push_back(o);
      add("o" + std::to_string(i), o, 0x20 | 0x8, 23);
    }
    for (int f = 0; f < 2; ++f) add("src" + std::to_string(f) + ".c", ver_oid(f), 0x1, 8);
    vob.vob_pname = text("\\a");
    vob.vob_oid = qlbench::vobdb_setup().vob_oid;
    cr.fmt_version = 5;
    cr.target = text("step");
    cr.vob_count = 1;
    cr.vobs = vobs;
    cr.obj_count = uint32_t(objs.size());
    cr.objs = objs.data();
    cr.view_uuid = kStepView;
    cr.view_hint_pname = text("hostA:/vws/v.vws");
    w.views.with([&](testbed::DezoModel &m) {
      for (int i = 0; i < kStepDos; ++i) {
        testbed::DezoObject o;
        o.oid = oids[size_t(i)];
        o.vstat.obj_oid = oids[size_t(i)];
        o.vstat.mtype = 23;
        o.vstat.fstat.usid = me.usid;
        o.vstat.fstat.gsid = me.gsid;
        o.view_uuid = kStepView;
        o.tag = "v";
        m.objects[w.abs[size_t(i)]] = o;
      }
      m.invals.clear();
      return 0;
    });
  }
};

void BM_WriteStep(benchmark::State &state) {
  StepWorld &w = step_world();
  qlbench::Muted quiet;
  const double before = db_calls();
  const size_t views_before = w.server.server().request_count();
  for (auto _ : state) {
    Step step(w);
    stg_area_t area = stg_create_area(1024);
    std::vector<bldr_vob_do_desc_t *> descs;
    for (int i = 0; i < kStepDos; ++i)
      descs.push_back(bldr_vob_new_do_desc(area, step.objs[size_t(i)], w.pnames[size_t(i)].c_str(), 1));
    tbs_oid_t primary{};
    (void)cm_cr_get_cr_primary_dep_oid(&step.cr, &primary);
    if (bldr_vob_write_crs_dos(&step.cr, nullptr, 0, descs.data(), kStepDos, nullptr, 0, &primary, 0,
                               nullptr, 0, "v", w.view, nullptr) != 0)
      abort();
    stg_delete_area(&area);
  }
  state.counters["db_calls"] = benchmark::Counter(db_calls() - before, benchmark::Counter::kAvgIterations);
  state.counters["view_calls"] =
      benchmark::Counter(double(w.server.server().request_count() - views_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteStep)->Unit(benchmark::kMillisecond);

// The calls the recording is made of, without its checks and lists: the record compressed and
// saved in the view, the VOB asked for each derived object and for its lock, the record
// entry, and for each derived object its meta-type in the view, its status, the element of its
// directory, its entry and the driver told to forget it.
void BM_WriteStepBare(benchmark::State &state) {
  StepWorld &w = step_world();
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  vobh_t vob = s.vobh;
  qlbench::Muted quiet;
  const double before = db_calls();
  const size_t views_before = w.server.server().request_count();
  for (auto _ : state) {
    Step step(w);
    std::vector<tbs_uuid_t> uuids(kStepDos), replicas(kStepDos);
    tbs_oid_t replica{};
    (void)vob_ob_get_replica_oid(vob, &replica);
    for (int i = 0; i < kStepDos; ++i) {
      memcpy(&uuids[size_t(i)], &step.oids[size_t(i)], sizeof(tbs_uuid_t));
      memcpy(&replicas[size_t(i)], &replica, sizeof(tbs_uuid_t));
    }
    tbs_cr_compressed_t *c = nullptr;
    if (tbs_cr_to_compressed(&step.cr, &c) != 0 ||
        view_cr_save(w.view, uuids.data(), replicas.data(), kStepDos, nullptr, 0, c) != 0)
      abort();
    tbs_cr_free_compressed_stg(&c);
    for (int i = 0; i < kStepDos; ++i) {
      tbs_dbid_t dbid = 0;
      if (vob_obj_oid_to_dbid(vob, &step.oids[size_t(i)], &dbid) != TBS_ST_NOT_FOUND) abort();
    }
    if (vob_utl_wait4_unlock_voblist(&vob, 1, 0, 0, 0) != 0) abort();
    tbs_oid_t primary{};
    (void)cm_cr_get_cr_primary_dep_oid(&step.cr, &primary);
    vob_cr_h_t crh = 0;
    if (vob_cr_create(vob, "hostA", "/vws/v.vws", &kStepView, nullptr, step.oids.data(), kStepDos,
                      nullptr, 0, tbs_oid_to_hash32(&primary), 0, nullptr, 0, &crh) != 0)
      abort();
    tbs_uuid_t vob_uuid;
    memcpy(&vob_uuid, &s.vob_oid, sizeof vob_uuid);
    for (int i = 0; i < kStepDos; ++i) {
      const char *pn = w.pnames[size_t(i)].c_str();
      view_vstat_t vs{};
      tbs_dbid_t dir = 0, elem = 0, made = 0;
      const char *name = step.objs[size_t(i)]->name;
      if (view_mfs_change_mtype_vobextpn(pn, 21, 0) != 0) abort();
      if (view_lget_xstat_vobextpn(pn, 0, &vs, nullptr, nullptr, nullptr, nullptr) != 0) abort();
      if (vob_obj_oid_to_dbid(vob, &w.dir_ver, &dir) != 0 || vob_ver_get_elem(vob, dir, &elem) != 0) abort();
      if (vob_do_create(vob, &step.oids[size_t(i)], &elem, &name, 1, "hostA", "/vws/v.vws",
                        &kStepView, crh, &vs.fstat, &made) != 0) abort();
      if (view_mfs_inval_obj_oid("v", &vob_uuid, &step.oids[size_t(i)], 0) != 0)
        abort();
    }
  }
  state.counters["db_calls"] = benchmark::Counter(db_calls() - before, benchmark::Counter::kAvgIterations);
  state.counters["view_calls"] =
      benchmark::Counter(double(w.server.server().request_count() - views_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteStepBare)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
