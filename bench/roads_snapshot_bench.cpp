// The snapshot road's hot steps: a snapshot view of 1,000 files of 1 KB loaded into an empty
// workspace, and updated after one of them got a new version, through the load engine
// (ws_load_scopes) against the bound view of the view server stand-in over the benchmarks' VOB
// (vobdb_setup.h), the containers read through the VOB's storage share; beside the bare calls
// each needs: for the load, per file its load request, the copy of its container and its
// attribute update; for the update, per file an evaluating load request, and the one copy and
// attribute update.  The counter "view_calls" gives each side's view requests per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_root.h"
#include "brokd/rgy.h"
#include "muted.h"
#include "testbed/view/view_bind.h"
#include "testbed/view/view_server.h"
#include "testbed/vobdb/fixture.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws.h"
#include "view/ws/ws_load.h"
#include "vobsvr_setup.h"

namespace {
namespace roads_snapshot_bench {

constexpr int kFiles = 1000;
constexpr size_t kBytes = 1024;
constexpr char kSnapStg[] = "/vws/snap_bench.vws";
constexpr tbs_uuid_t kSnapView = {0x5353, 0x1, 0x2, 0x3, 0x4, {5, 6, 7, 8, 9, 12}};
constexpr int kPropUsesSlinks = 5, kPropHijackedMode = 9;

// The snapshot view "snap" bound to the benchmarks' VOB \a, whose directory "s" holds the
// files f0 ... f999, each \main\1 a container of the storage; its workspace at C:\wsbench.
struct Snap {
  testbed::ViewServer view;
  testbed::View *model = nullptr;
  ws_handle_t *ws = nullptr;
  std::string storage_dir;  // the VOB storage's files (Linux)
  std::string tree;         // the workspace's copy of "s" (Linux)
  db_dbid_t changed_main = 0;  // f0's \main, which the update benchmark grows
  db_dbid_t next_container = 1;
  tbs_uuid_t replica{};     // the VOB's replica as the registry names it
};

// A container of the VOB's storage holding `bytes`, given to `version`.
void contain(qlbench::VobdbSetup &s, Snap &p, db_dbid_t version, const std::string &bytes) {
  const db_dbid_t id = p.next_container++;
  const std::string rel = "s/c" + std::to_string(id);
  std::ofstream(p.storage_dir + "/" + rel, std::ios::binary) << bytes;
  s.vob->containers[id] = rel;
  s.vob->ver_containers[version] = id;
  s.vob->modify(version, [&](vobdb::Object &o) {
    o.fstat.size = int64_t(bytes.size());
    o.fstat.mtime.tv_sec = 1600000000 + int64_t(id);
  }, true);
}

// The bound tree read again, its root also named by the replica the registry gives the VOB.
bool reload(Snap &p) {
  if (testbed::reload_bound(*p.model) != 0 || p.model->replica_roots.empty()) return false;
  const view_fhandle_t root = p.model->replica_roots.back().second;
  p.model->replica_roots.emplace_back(p.replica, root);
  return true;
}

Snap &snap() {
  static Snap *p = [] {
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    const std::string &root = qlbench::host_root();
    auto *n = new Snap;  // lives for the process, as the servers' threads do
    const std::string stg = qlbench::share_storage(s);
    n->storage_dir = root + "/vobsvr_a";
    std::filesystem::create_directories(n->storage_dir + "/s");
    n->replica.time_low = 0x77;
    {
      auto g = s.db.lock();
      vobdb::Vob &vob = *s.vob;
      vobdb::Fixture f(vob);
      const db_dbid_t *root_dir = vob.wk(vobdb::kWkRootDir);
      db_dbid_t root_v0 = 0;
      if (root_dir == nullptr) {
        root_v0 = f.vob_root().root.versions[0];
      } else {
        const vobdb::Object *b = nullptr;
        for (const auto &[id, o] : vob.objects())
          if (o.mtype == vobdb::kMtypeBranch && o.element == *root_dir) b = &o;
        if (b == nullptr || b->children.empty()) abort();
        root_v0 = b->children.back();
      }
      const vobdb::Fixture::Element dir = f.dir_element("s", 1);
      f.entry(root_v0, "s", dir.element);
      const std::string bytes(kBytes, 'x');
      for (int i = 0; i < kFiles; ++i) {
        const vobdb::Fixture::Element e = f.element("f" + std::to_string(i), 2);
        f.entry(dir.versions[0], "f" + std::to_string(i), e.element);
        contain(s, *n, e.versions[1], bytes);
        if (i == 0) n->changed_main = e.main;
      }
      testbed::ViewFixture vf(n->view.model());
      vf.view(kSnapView, root + "/snap_bench.vws")
          .prop(VIEW_PROP_WEB, 0)
          .prop(VIEW_PROP_SNAPSHOT, 1)
          .prop(VIEW_PROP_AUTOMATIC, 0)
          .prop(kPropUsesSlinks, 0)
          .prop(kPropHijackedMode, 0);
      vf.bind(kSnapView, vob, "\\a");
      n->model = n->view.model().find(kSnapView);
    }
    // The VOB's object in the registry, by which the workspace finds its family.
    char family[64], replica[64];
    tbs_uuid_t fam{};
    tbs_oid_to_uuid(&s.vob_oid, &fam);
    s.registry->put(RGY_DB_VOB_OBJECT, std::string("-vob_family=") +
                                           tbs_uuid_to_str(&fam, family) + ";-vob_replica=" +
                                           tbs_uuid_to_str(&n->replica, replica) +
                                           ";-hostname=hostA;-local_path=/vobs/a;");
    (void)stg;
    std::filesystem::create_directories(n->model->host_path);
    std::ofstream(n->model->host_path + "/.compiled_spec")
        << "12\nx\n2\n1 1 1:* 00000000.00000000.00000000.00000000 0 0 0 0 0 0 0 0 0 0: 0: 0: 1 "
           "12:/main/LATEST\n2 11 0: 00000000.00000000.00000000.00000000 0 0 4:\\a\\s 0:\n";
    if (!n->view.start("127.0.1.1")) abort();
    n->view.register_with(s.broker, "/vws");
    if (!reload(*n)) abort();
    view_clnt_handle_t *h = nullptr;
    if (view_get_handle_config("", "hostA", kSnapStg, &kSnapView, 1, &h) != 0) abort();
    std::filesystem::create_directories(root + "/drive_c/wsbench");
    std::filesystem::create_directories(root + "/drive_c/tmp");
    setenv("TMP", "C:\\tmp", 1);
    tbs_oid_t ws_oid{};
    ws_oid.time_low = 0x5757;
    if (ws_get_handle_int(h, &kSnapView, &ws_oid, "C:\\wsbench", &n->ws) != 0) abort();
    n->tree = root + "/drive_c/wsbench/a/s";
    return n;
  }();
  return *p;
}

// An empty workspace and load record, outside the timing.
void empty(Snap &p) {
  std::error_code ec;
  const std::string top = qlbench::host_root() + "/drive_c/wsbench/a";
  for (const auto &e : std::filesystem::recursive_directory_iterator(top, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(top, ec);
  p.model->snap.loaded.clear();
  p.model->snap.state = VIEW_FRZ_STATE_NO_LOAD_RULES;
}

size_t view_calls(Snap &p) { return p.view.server().requests().size(); }

// Runs the engine's full update of the workspace once per iteration, `before` (untimed) first;
// the view requests per run in the counter.
template <class Before>
void timed_updates(benchmark::State &state, Snap &p, Before before) {
  const qlbench::Muted quiet;
  double calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!before()) {
      state.SkipWithError("the set-up of a run failed");
      return;
    }
    p.view.server().clear_requests();
    state.ResumeTiming();
    if (ws_load_scopes(p.ws, nullptr, 0) != 0) {
      state.SkipWithError("the update failed");
      return;
    }
    calls += double(view_calls(p));
  }
  state.counters["view_calls"] = calls / double(state.iterations());
}

void BM_RoadSnapshotLoad(benchmark::State &state) {
  Snap &p = snap();
  timed_updates(state, p, [&] {
    empty(p);
    return true;
  });
}
BENCHMARK(BM_RoadSnapshotLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RoadSnapshotUpdate(benchmark::State &state) {
  Snap &p = snap();
  qlbench::VobdbSetup &s = qlbench::vobdb_setup();
  {
    const qlbench::Muted quiet;
    empty(p);
    if (ws_load_scopes(p.ws, nullptr, 0) != 0) {
      state.SkipWithError("the first load failed");
      return;
    }
  }
  int round = 0;
  timed_updates(state, p, [&] {
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      contain(s, p, f.version(p.changed_main), "changed " + std::to_string(++round) + "\n");
    }
    return reload(p);
  });
}
BENCHMARK(BM_RoadSnapshotUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bare calls of one file's load: its load request, the copy of its container into the
// workspace, its attribute update.
bool bare_file(Snap &p, const std::string &name, bool copy) {
  view_ws_wso_upd_info_t info{};
  view_fhandle_t obj{}, dir{};
  if (view_ws_load_one_object_ext(p.ws->view, &p.ws->cur_scope.scope_oid, &dir, "a\\s",
                                  name.c_str(), 0x12u, 0, nullptr, nullptr, 0,
                                  &info, &obj) != 0)
    return false;
  if (!copy) return true;
  std::error_code ec;
  const std::string to = p.tree + "/" + name;
  std::filesystem::remove(to, ec);
  std::filesystem::copy_file(p.storage_dir + "/s/c1", to, ec);
  (void)view_ws_upd_wso_attrs(p.ws->view, "a\\s", name.c_str(), 0x3u, 1, 0);
  return !ec;
}

void bare_calls(benchmark::State &state, bool update) {
  Snap &p = snap();
  const qlbench::Muted quiet;  // the attribute updates of unrecorded names answer 1052
  std::filesystem::create_directories(p.tree);
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) names.push_back("f" + std::to_string(i));
  double calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.view.server().clear_requests();
    state.ResumeTiming();
    for (size_t i = 0; i < names.size(); ++i)
      if (!bare_file(p, names[i], !update || i == 0)) {
        state.SkipWithError("a bare call failed");
        return;
      }
    calls += double(view_calls(p));
  }
  state.counters["view_calls"] = calls / double(state.iterations());
}

void BM_BareCallsOfRoadSnapshotLoad(benchmark::State &state) { bare_calls(state, false); }
BENCHMARK(BM_BareCallsOfRoadSnapshotLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareCallsOfRoadSnapshotUpdate(benchmark::State &state) { bare_calls(state, true); }
BENCHMARK(BM_BareCallsOfRoadSnapshotUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace roads_snapshot_bench
}  // namespace
