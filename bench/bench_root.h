// The host root of a benchmark run: a temporary directory made once per process, whose
// host-data directory (C:\qlhost) holds the shared memory areas' backing files; removed at exit.
#ifndef QL_BENCH_BENCH_ROOT_H
#define QL_BENCH_BENCH_ROOT_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "nt/ntregy.h"

namespace qlbench {

// Kept for the whole process (never destroyed), so that the exit handler still has it.
inline const std::string &host_root() {
  static const std::string *const root = [] {
    char tmpl[] = "/tmp/ql_bench.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) abort();
    auto *path = new std::string(dir);
    setenv("QUILLON_HOST_ROOT", dir, 1);
    std::filesystem::create_directories(*path + "/drive_c/qlhost/var/cache");
    if (ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qlhost", nullptr) != 0) abort();
    return path;
  }();
  static const bool removed_at_exit = atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(*root, ec);
  }) == 0;
  (void)removed_at_exit;
  return *root;
}

}  // namespace qlbench

#endif
