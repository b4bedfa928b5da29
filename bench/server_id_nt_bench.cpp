// Protecting one storage file (read, parse, rebuild and write its descriptor) beside the bare
// read and write of the same descriptor through the host layer; and parsing a storage
// descriptor beside only taking its parts apart.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "host/host.h"
#include "host/host_sec.h"
#include "ks/credutl.h"
#include "ks/server_id_nt.h"
#include "nt/ntsec.h"

namespace {

// 1 | 2 | 4 in Windows' security information bits. The SACL's bit, 8, is not set, so the reads
// here do not ask for it.
constexpr uint32_t kParts = 7;  // owner, group, DACL

// Returns the path of the one file that the benchmarks share. The initializer runs on the first
// call only, whichever benchmark makes it, and a failed creation aborts there, before any timing.
const char *storage_file() {
  static const bool made = [] {
    const std::string &root = qlbench::host_root();
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/group") << "quillon:x:72010:\nbuilders:x:72011:\n";
    std::ofstream(root + "/etc/passwd") << "alice:x:72001:72011::/home/alice:/bin/sh\n";
    credutl_sid_credentials_t ids{};
    nt_sid_t u, g;
    // Uid 72001 and gid 72011 are alice and her group builders in the account files written just
    // above, so those files have to be in place before this point.
    host_uid_sid(72001, &u);
    host_gid_sid(72011, &g);
    credutl_nt_sid_to_sid(&u, &ids.usid);
    credutl_nt_sid_to_sid(&g, &ids.gsid);
    return server_create_fsobj("C:\\bench.dat", &ids, 0644, 0) == 0;
  }();
  if (!made) abort();
  return "C:\\bench.dat";
}

void BM_ProtectStorageFile(benchmark::State &state) {
  const char *path = storage_file();
  int set = 0220;
  for (auto _ : state) {
    if (server_protect_fsobj(path, nullptr, 0222, set) != 0) abort();
    // 0220 ^ 0020 = 0200, and the next round turns it back to 0220, so no round repeats the set
    // argument of the one before.
    set ^= 0020;
  }
}
BENCHMARK(BM_ProtectStorageFile);

void BM_ReadAndWriteDescriptor(benchmark::State &state) {
  const char *path = storage_file();
  std::u16string w = host_utf16(path);
  std::vector<uint8_t> sd(4096);
  for (auto _ : state) {
    uint32_t needed = 0;
    // Reads all three parts but writes back only the DACL. The write passes the length the read
    // reported in needed, not the buffer's 4096.
    if (!host_get_file_security(w.c_str(), kParts, sd.data(), uint32_t(sd.size()), &needed) ||
        !host_set_file_security(w.c_str(), HOST_DACL_SECURITY_INFORMATION, sd.data(), needed))
      abort();
  }
}
BENCHMARK(BM_ReadAndWriteDescriptor);

// Reads the descriptor once for both parsing benchmarks. The vector is never freed, so the
// reference stays good until the process ends.
std::vector<uint8_t> &descriptor() {
  static std::vector<uint8_t> *sd = [] {
    auto *v = new std::vector<uint8_t>(4096);
    std::u16string w = host_utf16(storage_file());
    uint32_t needed = 0;
    if (!host_get_file_security(w.c_str(), kParts, v->data(), uint32_t(v->size()), &needed))
      abort();
    // Cut to the reported length, because the callers pass size() as the descriptor's length.
    v->resize(needed);
    return v;
  }();
  return *sd;
}

void BM_ParseStorageDescriptor(benchmark::State &state) {
  std::vector<uint8_t> &sd = descriptor();
  const nt_sid_t *pg = nt_get_enum_sid(1);
  for (auto _ : state) {
    server_protection_t record;
    int explanation;
    if (server_parse_fsobj_sd(reinterpret_cast<nt_security_descriptor_t *>(sd.data()),
                              uint32_t(sd.size()), 0, pg, &record, &explanation) != 0)
      abort();
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ParseStorageDescriptor);

void BM_DescriptorParts(benchmark::State &state) {
  std::vector<uint8_t> &sd = descriptor();
  for (auto _ : state) {
    const nt_sid_t *owner, *group;
    const nt_acl_t *dacl;
    bool present;
    uint16_t control;
    if (!host_relative_sd_parts(sd.data(), uint32_t(sd.size()), &owner, &group, &present, &dacl,
                                &control))
      abort();
    benchmark::DoNotOptimize(dacl);
  }
}
BENCHMARK(BM_DescriptorParts);

}  // namespace

BENCHMARK_MAIN();
