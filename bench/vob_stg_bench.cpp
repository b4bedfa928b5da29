// Storage identity and the mount table: map_get_pool_stg_id_info beside fopen, fgets and a plain
// scan of the same pool_id file; mfs_mount_pname_to_vob_info beside one bare dezo_cmd of the
// same GET_VOBINFO record on the same stand-in driver.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "dezo/dezo_ioctl.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "nt/unixemu.h"
#include "testbed/dezo_driver.h"
#include "testbed/dezo_views.h"
#include "testbed/dezo_vobs.h"
#include "vob/session/map_stg.h"
#include "vob/session/mfs.h"

namespace {

// Drive C: stands for drive_c under the benchmark's host root, so this is the directory
// pool_file() creates there.
constexpr char kPoolDir[] = "C:\\pool";
// Lies below M:\t\a, the root of the one VOB that driver() puts in the mount table, so the lookup
// has a VOB to find.
constexpr char kInside[] = "M:\\t\\a\\dir\\f";

// Declared ahead of its definition because pool_file() below must call driver() first.
struct Driver;
Driver &driver();

// The driver's drive is set up before anything reads the host settings.
const std::string &pool_file() {
  driver();
  static const std::string *path = [] {
    const std::string &root = qlbench::host_root();
    mkdir((root + "/drive_c/pool").c_str(), 0755);
    auto *p = new std::string(root + "/drive_c/pool/pool_id");
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before a reader opens it. The data is one line, split here only in the source.
    std::ofstream(*p) << "# pool identity\n"
                      << "poolkind=s pool_oid=0b0b0b0b.11112222.3333.44:55:66:77:88:99 "
                         "replica_uuid=0c0c0c0c.11112222.3333.44:55:66:77:88:99 "
                         "vob_oid=0d0d0d0d.11112222.3333.44:55:66:77:88:99\n";
    return p;
  }();
  return *path;
}

void BM_PoolStgIdInfo(benchmark::State &state) {
  pool_file();
  // Allocated once before the loop, so the handle's own cost stays out of the timing.
  vobh_t h = map_alloc_vobinfo();
  for (auto _ : state) {
    map_pool_stg_id_info_t info;
    tbs_status_t fs = 0;
    // The call's result and the separate file status must both be zero for the read to count.
    if (map_get_pool_stg_id_info(h, kPoolDir, &info, &fs) != 0 || fs != 0) {
      state.SkipWithError("pool_id read failed");
      break;
    }
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_PoolStgIdInfo);

// The floor: the same file opened through the portability layer, its lines read, the data
// line scanned with sscanf into fixed fields.
void BM_PoolIdFopenFgetsScan(benchmark::State &state) {
  pool_file();
  for (auto _ : state) {
    FILE *f = unix_nt_fopen("C:\\pool\\pool_id", "r");
    char line[1024];
    char kind[64], pool[64], replica[64], vob[64];
    // Stays 0 when the file does not open or holds no data line, so the check for four fields
    // after the loop catches those cases too.
    int n = 0;
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
      if (line[0] == '#') continue;
      // Each %63s leaves room for the terminating null in its 64-byte array; the longest value
      // here, an oid text, has 40 characters.
      n = sscanf(line, "poolkind=%63s pool_oid=%63s replica_uuid=%63s vob_oid=%63s", kind, pool,
                 replica, vob);
      break;
    }
    if (f != nullptr) unix_nt_fclose(f);
    if (n != 4) {
      state.SkipWithError("scan failed");
      break;
    }
    benchmark::DoNotOptimize(vob);
  }
}
BENCHMARK(BM_PoolIdFopenFgetsScan);

// Members are constructed in declaration order, so driver must stay first: views and vobs are both
// built from it.
struct Driver {
  testbed::DezoDriver driver;
  testbed::DezoViews views;
  testbed::DezoVobs vobs;
  explicit Driver(const std::string &root) : driver(root), views(driver), vobs(driver) {}
};

Driver &driver() {
  static Driver *d = [] {
    const std::string &root = qlbench::host_root();
    mkdir((root + "/mdrive").c_str(), 0755);
    // Appending keeps the settings already in host.conf. The line must be written before the
    // driver starts and the device is opened.
    std::ofstream(root + "/host.conf", std::ios::app) << "drive.m = " << root << "/mdrive\n";
    auto *p = new Driver(root);
    if (!p->driver.start(DEZO_VIEW_ROOT_TYPE)) abort();
    // The process holds the device, as a process that talks to the driver does.
    tbs_status_t status = 0;
    if (dezo_view_root_open(&status) == nullptr) abort();
    p->vobs.with([](testbed::DezoVobModel &m) {
      testbed::DezoVob v;
      v.tag = "\\a";
      v.root = "M:\\t\\a";
      v.stg_path = "\\\\h\\vobs\\a.vbs";
      v.host = "h";
      v.host_path = "/vobs/a.vbs";
      m.vobs = {v};
      return 0;
    });
    return p;
  }();
  return *d;
}

void BM_MountPnameToVobInfo(benchmark::State &state) {
  driver();
  for (auto _ : state) {
    tbs_oid_t oid;
    tbs_uuid_t uuid;
    char tag[1024], stg[1024], host[256], local[1024];
    int32_t by_driver = 0;
    // Each buffer's size goes just before the buffer itself.
    if (mfs_mount_pname_to_vob_info(kInside, 0, 0, &oid, &uuid, sizeof tag, tag, sizeof stg, stg,
                                    sizeof host, host, sizeof local, local, &by_driver) != 0) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(oid);
  }
}
// Wall time is used because CPU time of the benchmark thread would leave out any time spent
// waiting for the driver's answer.
BENCHMARK(BM_MountPnameToVobInfo)->UseRealTime();

// One bare exchange of the same record, its pathname pair and buffers entered once.
void BM_BareGetVobinfo(benchmark::State &state) {
  driver();
  tbs_status_t status = 0;
  dezo_view_root_t *root = dezo_view_root_open(&status);
  char abs[1024], obj[1024];
  fileutl_abspn(kInside, abs, sizeof abs);
  fileutl_absobjpn(kInside, obj, sizeof obj);
  char tag[1024], stg[1024], host[256], local[1024];
  // The order is fixed by the indexes used in the loop: 0 and 1 are the input pathnames, entered
  // with their terminating null, and 2 to 5 are the output buffers, entered at full size.
  uint32_t handles[6] = {dezo_buffer_enter(abs, uint32_t(strlen(abs) + 1)),
                         dezo_buffer_enter(obj, uint32_t(strlen(obj) + 1)),
                         dezo_buffer_enter(tag, sizeof tag),
                         dezo_buffer_enter(stg, sizeof stg),
                         dezo_buffer_enter(host, sizeof host),
                         dezo_buffer_enter(local, sizeof local)};
  for (auto _ : state) {
    // Filled afresh in each round, so nothing an earlier exchange left in the record carries over.
    mfs_vobinfo_t rec{};
    rec.kind = MFS_VOBINFO_BY_PNAME;
    rec.pname_addr = handles[0];
    // The length leaves out the terminating null and the size counts it: a 12-character pathname
    // gives 12 and 13.
    rec.pname_len = uint32_t(strlen(abs));
    rec.pname_size = rec.pname_len + 1;
    rec.objpn = {handles[1], uint32_t(strlen(obj)), uint32_t(strlen(obj) + 1)};
    rec.mode = MFS_MODE_FOLLOW;
    // Output buffers start with length 0 and their full capacity as size.
    rec.tag = {handles[2], 0, sizeof tag};
    rec.stg = {handles[3], 0, sizeof stg};
    rec.host = {handles[4], 0, sizeof host};
    rec.local = {handles[5], 0, sizeof local};
    dezo_cmd_block_t block{};
    block.cmd = MFS_CMD_GET_VOBINFO;
    block.flags = 2;
    block.data_len = sizeof rec;
    // The record is local to the round, so unlike the six buffers it is entered and released each
    // time.
    const uint32_t data = dezo_buffer_enter(&rec, sizeof rec);
    block.data_addr = data;
    uint32_t win = 0;
    dezo_mcb_cmd_ext(root, &block, handles, 6, &win);
    // Released before the results are checked, so the break below cannot leave the record entered.
    dezo_buffer_release(data);
    if (win != 0 || block.result != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(rec);
  }
  // Reached after a failed exchange as well, since the loop leaves by break and not by return.
  for (uint32_t h : handles) dezo_buffer_release(h);
  dezo_view_root_close(root);
}
BENCHMARK(BM_BareGetVobinfo)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
