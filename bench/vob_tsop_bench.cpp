// The type-manager and pool-upkeep hot paths beside their natural baselines: the reader of a
// manager's container description over 10,000 record lines beside a plain fgets and strtok
// scan converting the same fields, and a whole pool_next_containers scan of 10,000 files in
// batches of 100 beside a bare walk of the same tree.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "ks/fileutl_walk.h"
#include "ks/sysutl.h"
#include "ks/stg.h"
#include "tbs/tbs_uuid.h"
#include "tsop_cont_info.h"
#include "vob/session/map.h"
#include "vob/session/pool_maint.h"
#include "vobdb_setup.h"

namespace {

// Counts every record, the single element record included, so branches and versions together make
// 9,999.
constexpr int kLines = 10000;
constexpr int kFiles = 10000;
constexpr int32_t kBatch = 100;

// Gives a distinct oid text for each n, since only time_low varies. The returned string is a copy,
// so the local buffer may go out of scope.
std::string oid_text(uint32_t n) {
  tbs_oid_t oid{};
  oid.time_low = n;
  oid.node[5] = 3;
  char buf[64];
  return tbs_oid_to_str(&oid, buf);
}

// The description file: one element record, 100 branch records, the rest version records.
const std::string &info_file() {
  static const std::string path = [] {
    const std::string dir = qlbench::host_root() + "/drive_c/tsop";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir + "/info");
    out << "E " << oid_text(1) << " NIL 1f\n";
    // Line i carries oid i + 1, as oid 1 is the element. Branches take oids 2 to 101 and name the
    // element; versions start at oid 102 and all name oid 2, the first branch. For i = 101 the
    // version number is written as 65 and the size, 1616, as 650, both in hex.
    for (int i = 1; i < kLines; ++i) {
      if (i <= 100)
        out << "B " << oid_text(uint32_t(i + 1)) << " " << oid_text(1) << " NIL " << std::hex << i
            << std::dec << " 200\n";
      else
        out << "V " << oid_text(uint32_t(i + 1)) << " " << std::hex << i << std::dec << " "
            << oid_text(2) << " " << std::hex << (i * 16) << std::dec << "\n";
    }
    return dir + "/info";
  }();
  return path;
}

void BM_ContInfoRead10000(benchmark::State &state) {
  info_file();
  for (auto _ : state) {
    tsop_cont_info_t *info = nullptr;
    // A read that stops early must not pass as a fast one: 100 branches and 9,899 versions are
    // expected, and the element record is in neither count.
    if (vob::tsop::cont_info_new("C:\\c", &info) != 0 ||
        vob::tsop::cont_info_read("tm", "C:\\tsop\\info", info) != 0 ||
        info->ver_count + info->branch_count != kLines - 1) {
      state.SkipWithError("read failed");
      return;
    }
    // A new description is built in each round, so making and freeing it are part of the measured
    // time.
    tsop_info_free(&info);
  }
}
BENCHMARK(BM_ContInfoRead10000)->Unit(benchmark::kMillisecond);

// The hand-written reader: fgets, strtok, and the same conversions into plain vectors.
void BM_FgetsStrtok10000(benchmark::State &state) {
  const std::string &path = info_file();
  struct Rec {
    tbs_oid_t a, b;
    uint64_t n, size;
  };
  std::vector<Rec> recs;
  // Together with clear(), which keeps the capacity, this means the vector does not grow inside
  // the timed loop.
  recs.reserve(kLines);
  for (auto _ : state) {
    recs.clear();
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
      state.SkipWithError("open failed");
      return;
    }
    char line[1026];
    while (fgets(line, sizeof line, f) != nullptr) {
      Rec r{};
      char *save = nullptr;
      const char *kind = strtok_r(line, " \t\n", &save);
      const char *f1 = strtok_r(nullptr, " \t\n", &save);
      const char *f2 = strtok_r(nullptr, " \t\n", &save);
      const char *f3 = strtok_r(nullptr, " \t\n", &save);
      const char *f4 = strtok_r(nullptr, " \t\n", &save);
      const char *f5 = strtok_r(nullptr, " \t\n", &save);
      // The element record is the shortest, with a kind and three fields. A shorter line ends the
      // scan, and the record count below then reports the failure.
      if (kind == nullptr || f1 == nullptr || f2 == nullptr || f3 == nullptr) break;
      tbs_str_to_oid(f1, &r.a);
      // Field positions differ by kind. A version has its number in f2, its branch in f3 and its
      // size in f4; a branch has its parent in f2, its number in f4 and its size in f5. NIL leaves
      // the oid zeroed by the initializer.
      if (kind[0] == 'V') {
        r.n = strtoull(f2, nullptr, 16);
        if (strcmp(f3, "NIL") != 0) tbs_str_to_oid(f3, &r.b);
        if (f4 != nullptr) r.size = strtoull(f4, nullptr, 16);
      } else if (kind[0] == 'B') {
        if (strcmp(f2, "NIL") != 0) tbs_str_to_oid(f2, &r.b);
        if (f4 != nullptr) r.n = strtoull(f4, nullptr, 16);
        if (f5 != nullptr) r.size = strtoull(f5, nullptr, 16);
      } else {
        // The element record has its size in f3: 1f becomes 31.
        r.size = strtoull(f3, nullptr, 16);
      }
      recs.push_back(r);
    }
    fclose(f);
    if (recs.size() != size_t(kLines)) {
      state.SkipWithError("scan failed");
      return;
    }
    benchmark::DoNotOptimize(recs.data());
  }
}
BENCHMARK(BM_FgetsStrtok10000)->Unit(benchmark::kMillisecond);

// A pool of the benchmark's VOB reached by a global pathname of this host (a share), holding
// 10,000 files two levels down.
struct ScanSetup {
  vobh_t v = nullptr;
  tbs_dbid_t pool = 0;
  // Host path of the directory that holds the files; the benchmarks reach the same tree through
  // the share's pathname.
  std::string dir;
};

const ScanSetup &scan_setup() {
  static const ScanSetup s = [] {
    qlbench::VobdbSetup &db = qlbench::vobdb_setup();
    ScanSetup out;
    const std::string root = qlbench::host_root();
    const std::string stg = root + "/bvobs/a";
    std::ofstream(root + "/host.conf", std::ios::app) << "share.bvobs = " << root << "/bvobs\n";
    // The database setup above has already run, so the settings are read again to make the new
    // share known before the replica is registered under it.
    host_reload_settings();
    {
      // The lock is held for this block only, so the registration below runs without it.
      auto g = db.db.lock();
      vobdb::Object p;
      p.mtype = 12;
      p.name = "scan";
      p.pool_kind = 1;
      db_dbid_t id = 0;
      db.vob->create(p, &id, true);
      out.pool = id;
    }
    tbs_uuid_t replica{};
    replica.time_low = 0x78;
    const std::string global = "\\\\" + std::string(sysutl_myhostname()) + "\\bvobs\\a";
    if (map_long_register_replica(&replica, &db.vob_oid, nullptr, global.c_str(), "hostA",
                                  "/vobs/a", 1, 1, &out.v) != 0)
      abort();
    out.dir = stg + "/s/scan";
    for (int i = 0; i < kFiles; ++i) {
      // Spreads the files over 67 × 67 = 4,489 leaf directories, two or three in each. File 5000
      // goes to 42/7, since 5000 % 67 is 42 and 5000 / 67 is 74, which leaves 7.
      const std::string d = out.dir + "/" + std::to_string(i % 67) + "/" + std::to_string(i / 67 % 67);
      std::filesystem::create_directories(d);
      std::ofstream(d + "/5-" + std::to_string(i));
    }
    return out;
  }();
  return s;
}

void BM_PoolNextContainers10000(benchmark::State &state) {
  const ScanSetup &s = scan_setup();
  std::vector<pool_scan_entry_t> batch(kBatch);
  for (auto _ : state) {
    // A null cursor starts the scan, and the call sets it back to null when nothing is left, so
    // the do loop asks at least once.
    pool_scan_cursor_t *cursor = nullptr;
    int total = 0;
    do {
      int32_t n = 0;
      if (pool_next_containers(s.v, s.pool, &cursor, kBatch, batch.data(), &n) != 0) {
        state.SkipWithError("scan failed");
        return;
      }
      // Each returned pathname is the caller's to free, and must be freed before the next call
      // reuses the batch.
      for (int32_t i = 0; i < n; ++i) stg_free(batch[i].pname);
      total += n;
    } while (cursor != nullptr);
    if (total != kFiles) {
      state.SkipWithError("wrong count");
      return;
    }
  }
}
BENCHMARK(BM_PoolNextContainers10000)->Unit(benchmark::kMillisecond);

void BM_BareTreeWalk10000(benchmark::State &state) {
  // Called for its effect: it creates the tree and the share that the pathname below goes through.
  const ScanSetup &s = scan_setup();
  const std::string root = "\\\\" + std::string(sysutl_myhostname()) + "\\bvobs\\a\\s\\scan";
  for (auto _ : state) {
    fileutl_scan_cursor_t *walk = nullptr;
    int error = 0;
    if (fileutl_scan_tree_begin(root.c_str(), 6, &walk, &error) != 0) {
      state.SkipWithError("walk failed");
      return;
    }
    char path[1024];
    struct stat st {};
    int total = 0;
    // The walk ends on an error or when the cursor becomes null, and that last call is not
    // counted. Directories are reported too and must be left out to arrive at 10,000.
    while (fileutl_scan_tree_next(&walk, path, &st, &error) == 0 && walk != nullptr)
      if (!S_ISDIR(st.st_mode)) ++total;
    fileutl_scan_tree_end(&walk);
    if (total != kFiles) {
      state.SkipWithError("wrong count");
      return;
    }
  }
  (void)s;
}
BENCHMARK(BM_BareTreeWalk10000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
