// A full update of a snapshot view into an empty workspace: the stand-in view server's view
// bound to a VOB of the database stand-in decides each load, and the file copy stand-in
// serves the containers.  Beside it, in the same program: `cp -r` of the pool directory
// holding the same containers on the same file system, and the bare view calls the update
// cannot do without (one load request and one attribute update per file).  The update's
// view requests and file copy requests per file are reported.  The registry on hostA holds
// the VOB, so that a session that closed it finds it again.  Sets: 1,000 and 10,000 files of 1 KB, 1,000 of 1 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brokd/rgy.h"
#include "muted.h"
#include "nt/ntregy.h"
#include "qlfs/qlfs.h"
#include "qlfs_main.h"
#include "testbed/brokd/rgy_standin.h"
#include "testbed/credmap/credmap_standin.h"
#include "testbed/view/view_bind.h"
#include "testbed/vobdb/fixture.h"
#include "testbed/vobdb/vobdb.h"
#include "view/clnt/view_clnt_ctl.h"
#include "view/clnt/view_ws_clnt.h"
#include "view/ws/view_ws_prop.h"
#include "view/ws/ws.h"
#include "view/ws/ws_load.h"
#include "view/ws/ws_lookup.h"
#include "view_standin.h"
#include "ws_bench_vob.h"
#include "vob/session/map.h"
#include "vobdb_setup.h"
#include "ws_lookup_priv.h"
#include "bench_text.h"

namespace {

using qlbench::kBenchView;

struct Set {
  const char *dir;
  int files;
  size_t bytes;
};
constexpr Set kSets[] = {{"k1", 1000, 1024}, {"k10", 10000, 1024}, {"m1", 1000, 1 << 20}};

testbed::QlfsServer *g_qlfs = nullptr;
tbs_uuid_t g_replica{};

std::string pool_dir(const Set &s) { return qlbench::host_root() + "/qlfsroot/s/" + s.dir; }

// The VOB "v" with a directory per set, each file's version holding a container of the pool;
// the bench view bound to it, selecting /main/LATEST, the workspace handle at C:\ws.
struct Load {
  testbed::Credmap mapper;
  testbed::Vobdb db;
  testbed::Registry *registry = nullptr;  // on the view stand-in's broker
  vobh_t vobh = nullptr;
  ws_handle_t w{};
  testbed::View *view = nullptr;
};

Load &load() {
  static Load *l = [] {
    qlbench::ViewStandIn &vs = qlbench::view_stand_in([](testbed::ViewFixture &f) {
      f.prop(VIEW_PROP_WEB, 0).prop(VIEW_PROP_AUTOMATIC, 0).prop(VIEW_PROP_SNAPSHOT, 1);
    });
    g_qlfs->register_with(vs.broker);
    auto *p = new Load;  // lives for the process, as the servers' threads do
    credutl_sid_credentials_t remote{};
    qlbench::know_caller(p->mapper, &remote);
    if (!p->mapper.start("127.0.1.1") || !p->db.start("127.0.1.1")) abort();
    p->mapper.register_with(vs.broker);
    p->db.register_with(vs.broker);
    // hostA is the registry host too: a session that closed its VOB finds it again there.
    if (ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "hostA", nullptr) != 0 ||
        ntregy_set_param(NTREGY_PARAM_REGION, "site", nullptr) != 0)
      abort();
    p->registry = new testbed::Registry(vs.broker);
    tbs_oid_t vob_oid{};
    {
      auto g = p->db.lock();
      vobdb::Vob &vob = p->db.model().add_vob("/vobs/v.vbs\\db");
      vobdb::Fixture f(vob);
      vobdb::Fixture::Root root = f.vob_root();
      f.replica("v_site", 0, true);
      db_dbid_t ctr = 1;
      for (const Set &s : kSets) {
        vobdb::Fixture::Element d = f.dir_element(s.dir);
        f.entry(root.root.versions[0], s.dir, d.element);
        for (int i = 0; i < s.files; ++i) {
          const std::string name = "f" + std::to_string(i);
          vobdb::Fixture::Element e = f.element(name, 1);
          f.entry(d.versions[0], name, e.element);
          vob.containers[ctr] = std::string("s/") + s.dir + "/" + name;
          vob.ver_containers[e.versions[0]] = ctr++;
          vob.modify(e.versions[0], [&](vobdb::Object &o) { o.fstat.size = int64_t(s.bytes); },
                     true);
        }
      }
      vob_oid = vob.find(vob.vob_object())->oid;
      tbs_oid_to_uuid(&vob.find(vob.local_replica)->oid, &g_replica);
      testbed::ViewFixture(vs.view.model()).bind(kBenchView, vob, "\\v");
    }
    char family[64], replica[64];
    tbs_uuid_t family_uuid{};
    tbs_oid_to_uuid(&vob_oid, &family_uuid);
    tbs_uuid_to_str(&family_uuid, family);
    tbs_uuid_to_str(&g_replica, replica);
    p->registry->put(RGY_DB_VOB_OBJECT, std::string("-vob_family=") + family + ";-vob_replica=" +
                                            replica + ";-hostname=hostA;-local_path=/vobs/v.vbs;");
    p->registry->put(RGY_DB_VOB_TAG,
                     qlbench::join({"-tag=\\v;-hostname=hostA;-global_path=\\\\hostA\\vobs\\v.vbs;",
                                    "-vob_replica=", replica, ";"}),
                     "site");
    if (map_long_register_replica(&g_replica, &vob_oid, nullptr, "\\\\hostA\\vobs\\v.vbs",
                                  "hostA", "/vobs/v.vbs", 1, 1, &p->vobh) != 0)
      abort();
    p->view = vs.view.model().find(kBenchView);
    // The bound view reads its compiled spec from this process's own file system.
    p->view->host_path = qlbench::host_root() + "/bound.vws";
    std::filesystem::create_directories(p->view->host_path);
    std::ofstream(p->view->host_path + "/.compiled_spec")
        << "12\nx\n1\n1 1 1:* 00000000.00000000.00000000.00000000 0 0 0 0 0 0 0 0 0 0: 0: 0: 1 "
           "12:/main/LATEST\n";
    if (view_reload_spec(vs.handle) != 0) abort();
    ws::set_lookup_vob_prefix(qlbench::one_vob<g_replica, g_replica>);
    setenv("TMP", "C:\\tmp", 1);
    std::filesystem::create_directories(qlbench::host_root() + "/drive_c/tmp");
    std::filesystem::create_directories(qlbench::host_root() + "/drive_c/ws/v");
    std::strcpy(p->w.root_pname, "C:\\ws");
    p->w.view = vs.handle;
    p->w.view_uuid = kBenchView;
    p->w.web_view_known = 1;
    p->w.uses_slinks_known = 1;
    p->w.text_mode_known = 1;
    p->w.hijacked_mode_known = 1;
    p->w.cur_scope.replica_uuid = g_replica;
    return p;
  }();
  return *l;
}

// An empty workspace and view record for the set, outside the timing.
void empty(Load &l, const Set &s) {
  std::filesystem::path d = qlbench::host_root() + "/drive_c/ws/v/" + s.dir;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(d, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(d, ec);
  l.view->snap.loaded.clear();
  l.view->snap.state = VIEW_FRZ_STATE_NO_LOAD_RULES;
  l.view->snap.load_rules = {std::string("\\v\\") + s.dir};
}

size_t view_requests(qlbench::ViewStandIn &vs) { return vs.view.server().requests().size(); }

// The file copy stand-in writes a line per request it serves here.
std::string transfer_log() { return qlbench::host_root() + "/qlfs_requests"; }

size_t transfer_requests() {
  std::ifstream in(transfer_log());
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

void BM_FullUpdate(benchmark::State &state) {
  const Set &s = kSets[state.range(0)];
  Load &l = load();
  qlbench::ViewStandIn &vs = qlbench::view_stand_in();
  double requests = 0, transfers = 0;
  const char *loud = std::getenv("WS_LOAD_BENCH_LOUD");
  const qlbench::Muted *quiet = loud == nullptr ? new qlbench::Muted : nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    empty(l, s);
    vs.view.server().clear_requests();
    std::ofstream(transfer_log(), std::ios::trunc).flush();
    state.ResumeTiming();
    if (ws_load_scopes(&l.w, nullptr, 0) != 0) {
      state.SkipWithError("update failed");
      delete quiet;
      return;
    }
    state.PauseTiming();
    requests += double(view_requests(vs));
    transfers += double(transfer_requests());
    state.ResumeTiming();
  }
  delete quiet;
  const double files = double(state.iterations()) * s.files;
  state.counters["view_requests/file"] = requests / files;
  state.counters["transfer_requests/file"] = transfers / files;
}

// cp -r of the pool directory holding the same containers.
void BM_CpR(benchmark::State &state) {
  const Set &s = kSets[state.range(0)];
  (void)load();
  const std::string to = qlbench::host_root() + "/cp_to";
  const std::string cmd = "cp -r '" + pool_dir(s) + "' '" + to + "'";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(to);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
}

// The bare view calls per file: an evaluate-only load request and an attribute update.
void BM_BareCalls(benchmark::State &state) {
  const Set &s = kSets[state.range(0)];
  Load &l = load();
  const std::string dir = std::string("v\\") + s.dir;
  std::vector<std::string> names;
  for (int i = 0; i < s.files; ++i) names.push_back("f" + std::to_string(i));
  const qlbench::Muted quiet;  // the attribute updates of unrecorded names answer 1052
  for (auto _ : state) {
    for (const std::string &n : names) {
      view_ws_wso_upd_info_t info{};
      view_fhandle_t obj{};
      view_fhandle_t d{};
      if (view_ws_load_one_object_ext(l.w.view, &l.w.cur_scope.scope_oid, &d, dir.c_str(),
                                      n.c_str(), 0x12u, 0, nullptr, nullptr, 0, &info,
                                      &obj) != 0) {
        state.SkipWithError("load request failed");
        return;
      }
      (void)view_ws_upd_wso_attrs(l.w.view, dir.c_str(), n.c_str(), 0x3u, 1, 0);
    }
    qlbench::view_stand_in().view.server().clear_requests();
  }
}

}  // namespace

BENCHMARK(BM_FullUpdate)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpR)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
  testbed::QlfsServer::Script script;
  script.root = qlbench::host_root() + "/qlfsroot";
  script.calls_file = transfer_log();
  for (const Set &s : kSets) {
    std::filesystem::create_directories(pool_dir(s));
    const std::string bytes(s.bytes, 'x');
    for (int i = 0; i < s.files; ++i)
      std::ofstream(pool_dir(s) + "/f" + std::to_string(i), std::ios::binary) << bytes;
  }
  return qlbench::qlfs_main(argc, argv, script, &g_qlfs);
}
