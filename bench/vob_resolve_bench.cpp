// Pathname resolution on its hot path beside its natural baselines: vob_resolve_vob_obj of a
// file a dynamic view shows (caches warm) beside one bare XSTAT command to the same stand-in
// driver and one bare clnt_call of 18 (oid to dbid) on the same database stand-in.
#include <rpc/rpc.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bare_xstat.h"
#include "bench_root.h"
#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "view/clnt/view_mfs.h"
#include "vob/session/map_cache.h"
#include "vob/session/vob_resolve.h"
#include "vobdb_setup.h"

namespace {

constexpr char kRoot[] = "M:\\t\\a";
constexpr char kFile[] = "M:\\t\\a\\f.c";

struct World {
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  testbed::DezoVobs vobs;
  tbs_dbid_t version = 0;
  tbs_oid_t version_oid{};
  explicit World(const std::string &root) : driver(root), views(driver), vobs(driver) {}
};

World &world() {
  static World *w = [] {
    setenv("ORVEX_NO_WS", "TRUE", 1);
    // The drive map is read when the host layer starts, so it goes first.
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/mdrive/t/a");
    std::ofstream(root + "/mdrive/t/a/f.c") << "x";
    std::ofstream(root + "/host.conf", std::ios::app) << "drive.m = " << root << "/mdrive\n";
    // The driver too: whether one serves is settled once per process.
    auto *p = new World(root);
    if (!p->driver.start(DEZO_VIEW_ROOT_TYPE)) abort();
    tbs_status_t status = 0;
    if (dezo_view_root_open(&status) == nullptr) abort();
    qlbench::VobdbSetup &s = qlbench::vobdb_setup(7);
    {
      auto g = s.db.lock();
      vobdb::Object o;
      o.mtype = 8;
      db_dbid_t id = 0;
      s.vob->create(o, &id, true);
      p->version = id;
      p->version_oid = s.vob->find(id)->oid;
    }
    p->vobs.with([&](testbed::DezoVobModel &m) {
      testbed::DezoVob a;
      a.tag = "\\a";
      a.root = kRoot;
      a.stg_path = "\\\\hostA\\a";
      a.host = "hostA";
      a.host_path = "/vobs/a";
      a.vob_oid = s.vob_oid;
      a.replica_uuid.time_low = 0x77;
      a.value = 5;
      m.vobs = {a};
      return 0;
    });
    p->views.with([&](testbed::DezoModel &m) {
      testbed::DezoObject file;
      file.oid = p->version_oid;
      file.vstat.obj_oid = p->version_oid;
      m.objects[kFile] = file;
      return 0;
    });
    if (map_all_cache_action(nullptr, VOB_CACHE_PUSH_ENABLE, 1) != 0) abort();
    return p;
  }();
  return *w;
}

void BM_ResolveVobObj(benchmark::State &state) {
  World &w = world();
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(7);
  int64_t n = 0;
  for (auto _ : state) {
    vobh_t v = nullptr;
    tbs_dbid_t dbid = 0;
    if (vob_resolve_vob_obj(kFile, 0, 1, &v, &dbid) != 0 || dbid != w.version) {
      state.SkipWithError("resolution failed");
      break;
    }
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_ResolveVobObj)->UseRealTime();


void BM_BareXstat(benchmark::State &state) {
  world();
  qlbench::bare_xstat(state, kFile);
}
BENCHMARK(BM_BareXstat)->UseRealTime();

void BM_BareCallOf18(benchmark::State &state) {
  World &w = world();
  qlbench::VobdbSetup &s = qlbench::vobdb_setup(7);
  CLIENT *client = s.vobh->dbh->server->client;
  const timeval tv = {60, 0};
  int64_t n = 0;
  for (auto _ : state) {
    db_obj_oid_to_dbid_V3_over over{};
    over.handle = s.vobh->dbh;
    over.oid = &w.version_oid;
    db_obj_oid_to_dbid_V3_back back{};
    if (clnt_call(client, 18, reinterpret_cast<xdrproc_t>(xdr_db_obj_oid_to_dbid_V3_over),
                  reinterpret_cast<caddr_t>(&over),
                  reinterpret_cast<xdrproc_t>(xdr_db_obj_oid_to_dbid_V3_back),
                  reinterpret_cast<caddr_t>(&back), tv) != RPC_SUCCESS ||
        back.status != 0) {
      state.SkipWithError("call failed");
      break;
    }
    clnt_freeres(client, reinterpret_cast<xdrproc_t>(xdr_db_obj_oid_to_dbid_V3_back),
                 reinterpret_cast<caddr_t>(&back));
    if (++n % 1024 == 0) s.db.server().clear_requests();
  }
}
BENCHMARK(BM_BareCallOf18)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
