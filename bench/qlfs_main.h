// The main of a benchmark program that transfers files: the file copy stand-in is forked on
// hostA (127.0.1.1) before the first thread of any other stand-in exists, serving a directory
// of the benchmark host root, and the benchmarks then run.
#ifndef QL_BENCH_QLFS_MAIN_H
#define QL_BENCH_QLFS_MAIN_H

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_root.h"
#include "qlfs/qlfs.h"
#include "testbed/qlfs/qlfs_standin.h"

namespace qlbench {

// Starts the server on `script` (its root made when absent), keeps it in `*server` for the
// benchmarks and runs them; 1 when the server cannot start.
inline int qlfs_main(int argc, char **argv, testbed::QlfsServer::Script script,
                     testbed::QlfsServer **server) {
  static testbed::QlfsServer qlfs;
  std::filesystem::create_directories(script.root);
  setenv("QUILLON_QLFS_SERVER_TYPE", "-1", 1);
  if (!qlfs.start("127.0.1.1", QLFS_PROGRAM_SHARED, script)) return 1;
  *server = &qlfs;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qlbench

#endif
