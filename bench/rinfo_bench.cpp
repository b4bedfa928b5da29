// The scrub of replica information files beside its natural baseline: vob_rinfo_scrub of the
// VOB space holding 1,000 files of one old month (so 999 are deleted) against a hand-written
// loop of the same directory reads and deletions through the Unix-call emulation.  The VOB is
// C:\vobs\a.vbs of this host, its vob server answering the owner (the caller).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "ks/credutl.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "tbs/tbs_uuid.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/vobsvr/vobsvr_standin.h"
#include "vob/replica/rinfo.h"
#include "vob/session/map.h"
#include "bench_text.h"

namespace {

constexpr int kFiles = 1000;
constexpr char kStg[] = "C:\\vobs\\a.vbs";
constexpr char kDir[] = "C:\\vobs\\a.vbs\\admin\\vob_space";
constexpr uint64_t kFirst = 1577880000;  // noon of 1 January 2020, UTC

std::string space_dir() { return qlbench::host_root() + "/drive_c/vobs/a.vbs/admin/vob_space"; }

// The servers, made once per process and never destroyed.
void setup() {
  static const bool done = [] {
    const std::string &root = qlbench::host_root();
    const std::string me = sysutl_myhostname();
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/hosts") << "127.0.0.1 " << me << "\n";
    std::ofstream(root + "/etc/group") << "quillon:x:72010:\n";
    std::filesystem::create_directories(root + "/drive_c/P/bin");
    std::ofstream(root + "/drive_c/P/bin/brokd_server.exe");  // this host serves
    std::filesystem::create_directories(space_dir());
    if (ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr) != 0) abort();
    pfm_init();
    const std::string stg = root + "/drive_c/vobs/a.vbs";
    tbs_uuid_t replica{};
    replica.time_low = 0x7001;
    tbs_oid_t family{};
    family.time_low = 0x9001;
    char text[64];
    std::ofstream(stg + "/vob_oid") << tbs_oid_to_str(&family, text) << "\n";
    std::ofstream(stg + "/replica_uuid") << tbs_uuid_to_str(&replica, text) << "\n";
    auto *broker = new testbed::Brokd;
    if (!broker->start("127.0.0.1") || !testbed::publish_brokd(root, broker->port())) abort();
    testbed::Brokd::Texts texts(10);
    texts[0] = me;
    texts[3] = "Windows NT";
    broker->set_hostinfo(texts);
    auto *server = new testbed::VobServer(replica, stg);
    if (!server->start("127.0.0.1")) abort();
    server->register_with(*broker, kStg);
    credutl_sid_credentials_t self{};
    if (credutl_get_sid_credentials(&self) != 0) abort();
    server->set_owner(self);
    // The handle with this host named, so that the storage pathname finds it without the
    // registry.
    vobh_t h = nullptr;
    if (map_long_register_replica(&replica, &family, nullptr, kStg, me.c_str(), kStg, 1, 1, &h) !=
        0)
      abort();
    return true;
  }();
  (void)done;
}

void fill() {
  const std::string dir = space_dir();
  for (int i = 0; i < kFiles; ++i)
    std::ofstream(dir + "/" + std::to_string(kFirst + uint64_t(i) * 60));
}

void BM_RinfoScrub(benchmark::State &state) {
  setup();
  for (auto _ : state) {
    state.PauseTiming();
    fill();
    state.ResumeTiming();
    if (vob_rinfo_scrub(kStg, &VOB_RINFO_VOB_SPACE, 30) != 0) {
      state.SkipWithError("scrub failed");
      break;
    }
  }
}
BENCHMARK(BM_RinfoScrub)->Unit(benchmark::kMillisecond);

// The directory read and the deletions alone: every file but the newest goes.
void BM_ReaddirUnlinkLoop(benchmark::State &state) {
  setup();
  const std::string newest = std::to_string(kFirst + uint64_t(kFiles - 1) * 60);
  for (auto _ : state) {
    state.PauseTiming();
    fill();
    state.ResumeTiming();
    unix_nt_DIR *d = unix_nt_opendir(kDir);
    if (d == nullptr) {
      state.SkipWithError("no directory");
      break;
    }
    while (struct unix_nt_dirent *e = unix_nt_readdir(d)) {
      if (e->d_name[0] == '.' || newest == e->d_name) continue;
      const std::string path = qlbench::join({kDir, "\\", e->d_name});
      (void)unix_nt_unlink(path.c_str());
    }
    unix_nt_closedir(d);
  }
}
BENCHMARK(BM_ReaddirUnlinkLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
