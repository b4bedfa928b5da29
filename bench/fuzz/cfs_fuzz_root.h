// The world of the config spec fuzz targets, made once per process: the scratch directory as
// the host root, an installed product there (so that -config rules reach the host-data
// directory), and the working directory <scratch>/w.  With `file_limit` the process may open
// 64 files at most, so that a self-including spec ends after about 60 levels.
#ifndef QL_BENCH_FUZZ_CFS_FUZZ_ROOT_H
#define QL_BENCH_FUZZ_CFS_FUZZ_ROOT_H

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_root.h"
#include "nt/ntregy.h"

namespace qlfuzz {

inline void cfs_world(const char *name, bool file_limit) {
  static const bool done = [name, file_limit] {
    const std::string &root = scratch_dir(name);
    setenv("QUILLON_HOST_ROOT", root.c_str(), 1);
    std::error_code ec;
    std::filesystem::create_directories(root + "/drive_c/P/var", ec);
    if (ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr) != 0) abort();
    const std::string work = root + "/w";
    if (mkdir(work.c_str(), 0755) != 0 || chdir(work.c_str()) != 0) abort();
    struct rlimit rl{};
    if (file_limit && getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur > 64) {
      rl.rlim_cur = 64;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    return true;
  }();
  (void)done;
}

}  // namespace qlfuzz

#endif
