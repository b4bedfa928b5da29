// Pathname resolution on its hot path beside its natural baselines: vob_resolve_vob_obj of a
// file a dynamic view shows (caches warm) beside one bare XSTAT command to the same stand-in
// driver and one bare clnt_call of 18 (oid to dbid) on the same database stand-in, and beside
// the three driver commands the resolution cannot do without, made bare: the VOB facts of the
// pathname (GET_VOBINFO), the count of the replica's pool maps that registering the VOB reads
// (GET_POOLMAPS) and the extended status (XSTAT).  With the object cache warm the oid of the
// shown object is known and no database call goes out.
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
#include "vob/session/mfs.h"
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
  tbs_uuid_t replica{};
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
      p->replica = a.replica_uuid;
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

// One block to the driver with its further buffers; false when it fails.
bool bare_block(dezo_view_root_t *root, uint32_t cmd, uint32_t flags, const dezo_pname_t *pair,
                const uint32_t pair_handles[2], void *data, uint32_t data_handle, uint32_t size,
                const uint32_t *ext, uint32_t ext_count) {
  dezo_cmd_block_t block{};
  block.cmd = cmd;
  block.flags = flags;
  if (pair != nullptr) {
    block.pname1_addr = pair_handles[0];
    block.pname1_len = pair[0].length;
    block.pname1_size = pair[0].size;
    block.pname2_addr = pair_handles[1];
    block.pname2_len = pair[1].length;
    block.pname2_size = pair[1].size;
  }
  block.data_len = size;
  block.data_addr = data_handle;
  uint32_t win = 0;
  dezo_mcb_cmd_ext(root, &block, ext, ext_count, &win);
  benchmark::DoNotOptimize(data);
  return win == 0 && block.result == 0;
}

// The resolution's three driver commands made bare: the pathname pair formed and every buffer
// entered once beforehand, the device kept open.
void BM_BareMountPoolmapsXstat(benchmark::State &state) {
  World &w = world();
  tbs_status_t status = 0;
  dezo_view_root_t *root = dezo_view_root_open(&status);
  if (root == nullptr) {
    state.SkipWithError("no driver");
    return;
  }
  char abs[1024], obj[1024];
  fileutl_abspn(kFile, abs, sizeof abs);
  fileutl_absobjpn(kFile, obj, sizeof obj);
  const dezo_pname_t pair[2] = {{abs, uint32_t(strlen(abs)), uint32_t(strlen(abs) + 1)},
                                {obj, uint32_t(strlen(obj)), uint32_t(strlen(obj) + 1)}};
  const uint32_t pair_handles[2] = {dezo_buffer_enter(abs, sizeof abs),
                                    dezo_buffer_enter(obj, sizeof obj)};
  char tag[1024], stg[1024], host[256], local[1024];
  const uint32_t outs[4] = {dezo_buffer_enter(tag, sizeof tag), dezo_buffer_enter(stg, sizeof stg),
                            dezo_buffer_enter(host, sizeof host),
                            dezo_buffer_enter(local, sizeof local)};
  const uint32_t info_ext[6] = {pair_handles[0], pair_handles[1], outs[0], outs[1], outs[2],
                                outs[3]};
  mfs_vobinfo_t info{};
  const uint32_t info_handle = dezo_buffer_enter(&info, sizeof info);
  mfs_poolmap_req_t maps{};
  const uint32_t maps_handle = dezo_buffer_enter(&maps, sizeof maps);
  alignas(view_vstat_t) uint8_t vstat[VIEW_MFS_VSTAT_SIZE];
  const uint32_t vstat_handle = dezo_buffer_enter(vstat, sizeof vstat);
  view_mfs_xstat_t xrec{};
  const uint32_t xrec_handle = dezo_buffer_enter(&xrec, sizeof xrec);
  for (auto _ : state) {
    info = mfs_vobinfo_t{};
    info.kind = MFS_VOBINFO_BY_PNAME;
    info.pname_addr = pair_handles[0];
    info.pname_len = pair[0].length;
    info.pname_size = pair[0].size;
    info.objpn = {pair_handles[1], pair[1].length, pair[1].size};
    info.mode = MFS_MODE_FOLLOW;
    info.tag = {outs[0], 0, sizeof tag};
    info.stg = {outs[1], 0, sizeof stg};
    info.host = {outs[2], 0, sizeof host};
    info.local = {outs[3], 0, sizeof local};
    maps = mfs_poolmap_req_t{};
    maps.replica_uuid = w.replica;
    xrec = view_mfs_xstat_t{};
    xrec.vstat_addr = vstat_handle;
    if (!bare_block(root, MFS_CMD_GET_VOBINFO, VIEW_MFS_LOOKUP, nullptr, nullptr, &info,
                    info_handle, sizeof info, info_ext, 6) ||
        !bare_block(root, MFS_CMD_GET_POOLMAPS, 0, nullptr, nullptr, &maps, maps_handle,
                    sizeof maps, nullptr, 0) ||
        !bare_block(root, VIEW_MFS_XSTAT, VIEW_MFS_LOOKUP, pair, pair_handles, &xrec, xrec_handle,
                    sizeof xrec, &vstat_handle, 1)) {
      state.SkipWithError("driver command failed");
      break;
    }
  }
  for (uint32_t h : {pair_handles[0], pair_handles[1], outs[0], outs[1], outs[2], outs[3],
                     info_handle, maps_handle, vstat_handle, xrec_handle})
    dezo_buffer_release(h);
  dezo_view_root_close(root);
}
BENCHMARK(BM_BareMountPoolmapsXstat)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
