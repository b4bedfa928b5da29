// Benchmark support: the bare extended-status command of the view driver for one pathname, the
// baseline of every benchmark whose call asks the driver for a file's extended status.
#ifndef QL_BENCH_BARE_XSTAT_H
#define QL_BENCH_BARE_XSTAT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "dezo/dezo_ioctl.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "view/clnt/view_mfs.h"

namespace qlbench {

// XSTAT of `pathname` sent straight to the driver, its pathname pair formed once beforehand.
inline void bare_xstat(benchmark::State &state, const char *pathname) {
  tbs_status_t status = 0;
  dezo_view_root_t *root = dezo_view_root_open(&status);
  if (root == nullptr) {
    state.SkipWithError("no driver");
    return;
  }
  char abs[1024], obj[1024];
  fileutl_abspn(pathname, abs, sizeof abs);
  fileutl_absobjpn(pathname, obj, sizeof obj);
  const dezo_pname_t pair[2] = {{abs, uint32_t(strlen(abs)), uint32_t(strlen(abs) + 1)},
                                {obj, uint32_t(strlen(obj)), uint32_t(strlen(obj) + 1)}};
  alignas(view_vstat_t) uint8_t buffer[VIEW_MFS_VSTAT_SIZE];
  const uint32_t handle = dezo_buffer_enter(buffer, sizeof buffer);
  for (auto _ : state) {
    view_mfs_xstat_t rec{};
    rec.vstat_addr = handle;
    uint32_t win = 0, result = 0;
    dezo_cmd(root, &win, &result, VIEW_MFS_XSTAT, 3, pair, &rec, sizeof rec);
    if (win != 0 || result != 0) {
      state.SkipWithError("xstat failed");
      break;
    }
    benchmark::DoNotOptimize(rec);
  }
  dezo_buffer_release(handle);
  dezo_view_root_close(root);
}

}  // namespace qlbench

#endif
