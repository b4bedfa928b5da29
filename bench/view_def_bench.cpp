// The view definition file and a tag's registry information: reading a ".view" with every
// option beside a plain fgets scan of the same file, and view_rgy_getinfo beside a bare
// rgy_findbystring_entry with the rgy_getstring_from_entry / rgy_getuuid_from_entry reads of
// the same items.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_root.h"
#include "brokd/rgy.h"
#include "ks/credutl.h"
#include "nt/ntregy.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/brokd/rgy_standin.h"
#include "view/clnt/view_def.h"
#include "view/clnt/view_tag.h"
#include "bench_text.h"

namespace {

constexpr const char kUuid[] = "11112222.33334444.5555.66:66:77:77:88:88";

// Writes the definition file on the first call and returns the same host path afterwards. The
// string is never deleted, so the reference stays good until the process ends; the stream closes
// as the lambda returns, so the file is complete before a benchmark opens it.
const std::string &def_file() {
  static const std::string *path = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/drive_c/vws/b");
    auto *p = new std::string(root + "/drive_c/vws/b/.view");
    std::ofstream f(*p);
    // Three head lines come first and 13 option lines follow. The plain scan relies on that order.
    f << "hostA:/vws/b.vws\n" << kUuid << "\nhostA\n-readonly\n-textmode msdos\n-cache 16\n"
      << "-vmode 0775\n-snapshot\n-snapshot_uses_slinks\n-snapshot_uses_hardlinks\n-ptime\n"
      << "-qsmview\n-webview\n-automatic\n-nshareable_dos\n-snapshot_hijacked_mode 2\n";
    return p;
  }();
  return *path;
}

void BM_ReadDefinition(benchmark::State &state) {
  // Called for the file alone: the reader names it by its drive form, with C: standing for the
  // root's drive_c.
  def_file();
  for (auto _ : state) {
    view_definition_info_t info;
    if (view_read_definition_info_file("C:\\vws\\b\\.view", &info) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(info.snapshot);
    view_free_definition_info(&info);
  }
}
BENCHMARK(BM_ReadDefinition);

// The baseline: the same file's lines through fgets, the three heads kept.
void BM_PlainScan(benchmark::State &state) {
  const std::string path = def_file();
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "r");
    char line[1024];
    std::string heads[3];
    int n = 0, options = 0;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      line[std::strcspn(line, "\n")] = '\0';
      // With this file n stops at 3, and the remaining lines, which all start with '-', bring
      // options to 13.
      if (n < 3) heads[n++] = line;
      else options += line[0] == '-';
    }
    if (f != nullptr) std::fclose(f);
    benchmark::DoNotOptimize(options);
  }
}
BENCHMARK(BM_PlainScan);

// Sets up the registry once per process: the hosts file gives rgyhost the address the broker
// listens on, the broker's port is published under the root, and the client parameter then names
// rgyhost. Broker and registry are never deleted, as lookups need them until the end.
testbed::Brokd &site() {
  static testbed::Brokd *b = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/drive_c/qlhost/var/config");
    std::ofstream(root + "/etc/hosts") << "127.0.1.1 rgyhost\n";
    auto *brokd = new testbed::Brokd;
    if (!brokd->start("127.0.1.1") || !testbed::publish_brokd(root, brokd->port())) abort();
    auto *registry = new testbed::Registry(*brokd);
    // This one entry carries the hostname, global path and uuid that both registry benchmarks read
    // back under tag "t".
    registry->put(RGY_DB_VIEW_TAG, qlbench::join({"-tag=t;-hostname=hostA;-global_path=\\\\hostA\\t;"
                                                  "-view_uuid=",
                                                  kUuid, ";"}));
    if (ntregy_set_param(NTREGY_PARAM_ORVEX_RGY, "rgyhost", nullptr) != 0) abort();
    return brokd;
  }();
  return *b;
}

void BM_RgyGetinfo(benchmark::State &state) {
  site();
  int64_t n = 0;
  for (auto _ : state) {
    tbs_uuid_t u;
    char host[64], path[1024];
    if (view_rgy_getinfo("t", nullptr, nullptr, &u, sizeof host, host, 0, nullptr, sizeof path,
                         path) != 0) {
      state.SkipWithError("getinfo failed");
      break;
    }
    if (++n % 1024 == 0) site().server().clear_requests();
  }
}
BENCHMARK(BM_RgyGetinfo);

void BM_BareFind(benchmark::State &state) {
  site();
  int64_t n = 0;
  for (auto _ : state) {
    rgy_cursor_t *cur = nullptr;
    rgy_entry_t *e[1] = {nullptr};
    int32_t count = 0;
    tbs_uuid_t u;
    char host[64], path[1024];
    // Room is given for one entry, and the chain tests the count before it touches e[0], so a find
    // that returns nothing does not reach the item reads with a null entry.
    if (rgy_findbystring_entry(RGY_DB_VIEW_TAG, nullptr, nullptr, RGY_ITEM_TAG, "t", &cur, 1, e,
                               &count) != 0 ||
        count != 1 || rgy_getstring_from_entry(e[0], RGY_ITEM_HOSTNAME, sizeof host, host) != 0 ||
        rgy_getstring_from_entry(e[0], RGY_ITEM_GLOBAL_PATH, sizeof path, path) != 0 ||
        rgy_getuuid_from_entry(e[0], RGY_ITEM_VIEW_UUID, &u) != 0) {
      state.SkipWithError("find failed");
      break;
    }
    rgy_delete_entry(&e[0]);
    // The find can leave the cursor null, and then there is nothing to close.
    if (cur != nullptr) rgy_close_cursor(&cur);
    if (++n % 1024 == 0) site().server().clear_requests();
  }
}
BENCHMARK(BM_BareFind);

}  // namespace

BENCHMARK_MAIN();
