// The native queries that answer from the host root's tables, beside what a Linux program does
// for the same question: an object-manager name with its links expanded (two chained
// substituted drives) against realpath() of the Linux path it stands for; a kernel device path
// back to a drive path against the same realpath(); the hardware addresses of two adapters
// against reading two /sys/class/net address files; and the host layer's clock read (the
// system time as a file time, with host.conf's clock offset, and the C-style time() over it)
// against the Linux clock read it stands on.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "host/host_reg.h"
#include "host/host_time.h"
#include "nt/ntunpub.h"
#include "nt/unixemu.h"
#include "nt/ntwin.h"
#include "bench_text.h"

namespace {

// The run's host root, with drive C: holding a directory behind two substituted drives, and two
// adapters in the registry that host.conf describes.
const std::string &root() {
  static const std::string dir = [] {
    const std::string &dir = qlbench::host_root();
    std::filesystem::create_directories(dir + "/drive_c/work/sub/dir");
    std::ofstream(dir + "/host.conf") << "subst.D = \\??\\C:\\work\n"
                                         "subst.E = \\??\\D:\\sub\n"
                                         "adapter.Eth9 = 0 02:00:4c:4f:4f:50\n"
                                         "adapter.Tr0 = 1 10:00:5a:01:02:03\n";
    const char *cards = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";
    const char *services[] = {"Eth9", "Tr0"};
    for (int i = 0; i < 2; ++i) {
      std::string key = qlbench::join({cards, "\\", std::to_string(i + 1)});
      HKEY k = nullptr;
      if (host_reg_create_key(NT_HKEY_LOCAL_MACHINE, key.c_str(), NT_KEY_ALL_ACCESS, &k,
                              nullptr) != 0)
        continue;
      host_reg_set_value(k, "ServiceName", NT_REG_SZ, services[i],
                         uint32_t(strlen(services[i]) + 1));
      host_reg_close_key(k);
    }
    return dir;
  }();
  return dir;
}

void BM_CvtToObPnameExpanded(benchmark::State &state) {
  root();
  char out[2048];
  for (auto _ : state) {
    if (ntx_cvt_to_ob_pname("E:\\dir\\file.txt", 1, out, sizeof out) != 0)
      state.SkipWithError("ntx_cvt_to_ob_pname failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CvtToObPnameExpanded);

void BM_CvtToObPnamePlain(benchmark::State &state) {
  root();
  char out[2048];
  for (auto _ : state) {
    if (ntx_cvt_to_ob_pname("C:\\work\\sub\\dir\\file.txt", 0, out, sizeof out) != 0)
      state.SkipWithError("ntx_cvt_to_ob_pname failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CvtToObPnamePlain);

void BM_KernelToDosPath(benchmark::State &state) {
  root();
  for (auto _ : state) {
    char *path = nullptr;
    if (nt_kernel_to_dosdevice_user_path("\\Device\\HarddiskVolume1\\work\\sub\\dir", &path) != 0)
      state.SkipWithError("nt_kernel_to_dosdevice_user_path failed");
    benchmark::DoNotOptimize(path);
    free(path);
  }
}
BENCHMARK(BM_KernelToDosPath);

// The baseline of both: the kernel resolving the Linux path the names stand for.
void BM_Realpath(benchmark::State &state) {
  std::string linux_path = root() + "/drive_c/work/sub/dir";
  char out[PATH_MAX];
  for (auto _ : state) {
    if (!realpath(linux_path.c_str(), out)) state.SkipWithError("realpath failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Realpath);

void BM_MacAddresses(benchmark::State &state) {
  root();
  for (auto _ : state) {
    uint8_t *addresses = nullptr;
    if (ntx_my_mac_addresses(&addresses) != 2) state.SkipWithError("not two addresses");
    benchmark::DoNotOptimize(addresses);
    free(addresses);
  }
}
BENCHMARK(BM_MacAddresses);

// The baseline: two adapters' address files read the way a Linux program reads them.
void BM_SysClassNetAddresses(benchmark::State &state) {
  char buf[64];
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      int fd = open("/sys/class/net/lo/address", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        state.SkipWithError("no /sys/class/net/lo/address");
        break;
      }
      benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
      close(fd);
    }
  }
}
BENCHMARK(BM_SysClassNetAddresses);

// The clock as every time stamp of the system reads it: the Linux clock, the offset of the host
// root's settings and the virtual sleeps.
void BM_HostSystemTimeAsFileTime(benchmark::State &state) {
  root();
  for (auto _ : state) {
    nt_filetime_t now;
    host_get_system_time_as_file_time(&now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_HostSystemTimeAsFileTime);

// The environment the program started with, before the run's root was set.
char **const kStartingEnvironment = environ;

// The same clock read in a program started without QUILLON_HOST_ROOT, as a user's programs
// run: the default root under $HOME (one of the run's, its HOME changed in place).
void BM_HostSystemTimeAsFileTimeDefaultRoot(benchmark::State &state) {
  char **const saved = environ;
  environ = kStartingEnvironment;
  const char *home = getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  const bool in_place = getenv("QUILLON_HOST_ROOT") == nullptr && home != nullptr;
  if (in_place) setenv("HOME", (root() + "/home").c_str(), 1);
  if (!in_place || environ != kStartingEnvironment) {
    environ = saved;
    state.SkipWithError("the starting environment cannot be used");
    return;
  }
  for (auto _ : state) {
    nt_filetime_t now;
    host_get_system_time_as_file_time(&now);
    benchmark::DoNotOptimize(now);
  }
  setenv("HOME", saved_home.c_str(), 1);
  environ = saved;
}
BENCHMARK(BM_HostSystemTimeAsFileTimeDefaultRoot);

void BM_UnixNtTime(benchmark::State &state) {
  root();
  for (auto _ : state) benchmark::DoNotOptimize(unix_nt_time(nullptr));
}
BENCHMARK(BM_UnixNtTime);

// The baseline of both: the Linux clock read alone.
void BM_ClockGettimeRealtime(benchmark::State &state) {
  for (auto _ : state) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockGettimeRealtime);

// The run-time file calls the workspace load makes on each file, beside the Linux calls they
// stand on: a mode change, a time change and a rename to a name that is not there.
std::string bench_file(const char *name) {
  const std::string path = root() + "/drive_c/work/" + name;
  std::ofstream(path) << "x";
  return path;
}

void BM_UnixNtChmod(benchmark::State &state) {
  bench_file("mode.txt");
  int flip = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(unix_nt_chmod("C:\\work\\mode.txt", (flip ^= 1) ? 0400 : 0600));
}
BENCHMARK(BM_UnixNtChmod);

void BM_LinuxChmod(benchmark::State &state) {
  const std::string path = bench_file("mode.txt");
  int flip = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(chmod(path.c_str(), (flip ^= 1) ? 0400 : 0600));
}
BENCHMARK(BM_LinuxChmod);

void BM_UnixNtUtime(benchmark::State &state) {
  bench_file("time.txt");
  struct utimbuf t = {1600000000, 1600000000};
  for (auto _ : state) benchmark::DoNotOptimize(unix_nt_utime("C:\\work\\time.txt", &t));
}
BENCHMARK(BM_UnixNtUtime);

void BM_LinuxUtimensat(benchmark::State &state) {
  const std::string path = bench_file("time.txt");
  const struct timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
  for (auto _ : state) benchmark::DoNotOptimize(utimensat(AT_FDCWD, path.c_str(), t, 0));
}
BENCHMARK(BM_LinuxUtimensat);

void BM_UnixNtRename(benchmark::State &state) {
  bench_file("r0");
  const char *names[2] = {"C:\\work\\r0", "C:\\work\\r1"};
  int at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(unix_nt_rename(names[at], names[at ^ 1]));
    at ^= 1;
  }
}
BENCHMARK(BM_UnixNtRename);

void BM_LinuxRename(benchmark::State &state) {
  const std::string names[2] = {bench_file("r0"), root() + "/drive_c/work/r1"};
  std::filesystem::remove(names[1]);
  int at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rename(names[at].c_str(), names[at ^ 1].c_str()));
    at ^= 1;
  }
}
BENCHMARK(BM_LinuxRename);

}  // namespace

BENCHMARK_MAIN();
