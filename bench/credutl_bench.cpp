// The passwd entry of a user id: credutl_getpwuid answered from the host-wide "Uid->Passwd info"
// table (cached), credutl_getpwuid going to the account layer every time (uncached: the
// current user's home directory, taken from HOME, is longer than the table's field, so the
// entry is never stored), and the C library's getpwuid_r on the Linux account database.  The
// tables live in the areas of a host root made for the run.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ks/ntcreds.h"
#include "nt/ntaccount.h"
#include "nt/ntphash.h"
#include "bench_root.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"

namespace {


// The current user's numeric id in the system's terms.
credutl_uid_t current_uid() {
  qlbench::host_root();
  nt_sid_t *user = nullptr;
  if (!nt_get_user_sid(&user)) abort();
  credutl_uid_t uid = nt_sid_to_uid(user);
  if (uid == -1) abort();
  return uid;
}

void BM_GetpwuidCached(benchmark::State &state) {
  setenv("HOME", "C:\\users\\me", 1);
  const credutl_uid_t uid = current_uid();
  phash_flush_global_tables();
  if (!credutl_getpwuid(uid)) abort();  // now in the table
  for (auto _ : state) benchmark::DoNotOptimize(credutl_getpwuid(uid));
}
BENCHMARK(BM_GetpwuidCached);

void BM_GetpwuidUncached(benchmark::State &state) {
  const std::string home = "C:\\" + std::string(60, 'h');
  setenv("HOME", home.c_str(), 1);
  const credutl_uid_t uid = current_uid();
  phash_flush_global_tables();
  phash_flush_private_tables();
  if (!credutl_getpwuid(uid)) abort();
  for (auto _ : state) benchmark::DoNotOptimize(credutl_getpwuid(uid));
}
BENCHMARK(BM_GetpwuidUncached);

void BM_LibcGetpwuidR(benchmark::State &state) {
  const uid_t uid = getuid();
  std::vector<char> buf(16384);
  struct passwd pw, *result = nullptr;
  for (auto _ : state) {
    getpwuid_r(uid, &pw, buf.data(), buf.size(), &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_LibcGetpwuidR);

}  // namespace

BENCHMARK_MAIN();
