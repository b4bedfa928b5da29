// libFuzzer target of the host root's domain file: any text must read as a directory (its
// bad lines left out) without an access outside the file, and every question answered from it
// must give a bounded answer.  The file is written into a private host root for each input.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_domain.h"
#include "host/host_sec.h"

namespace {

std::string g_root;

void remove_root() {
  std::error_code ec;
  std::filesystem::remove_all(g_root, ec);
}

std::string root() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/ql_domain_fuzz.XXXXXX";
    const char *made = mkdtemp(tmpl);
    if (made == nullptr) abort();
    setenv("QUILLON_HOST_ROOT", made, 1);
    std::ofstream(std::string(made) + "/host.conf") << "computer.name = WS1\n";
    g_root = made;
    atexit(remove_root);
    return std::string(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = root() + "/domain.conf";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

  std::string name;
  nt_sid_t sid;
  bool has_sid = false;
  host_lsa_primary_domain("", &name, &sid, &has_sid);
  if (has_sid && !host_sid_is_valid(&sid)) abort();
  uint32_t context = 0;
  std::vector<host_trust_info> trusts;
  for (int batch = 0; batch < 64; ++batch) {
    trusts.clear();
    if (host_lsa_enum_trusts("", &context, 4096, &trusts) != NT_ERROR_MORE_DATA) break;
  }
  host_dc_info dc;
  host_ds_get_dc_name("", "", &dc);
  std::string any;
  host_net_get_any_dc_name("", "", &any);
  host_domain_user user;
  host_net_user_get_info("\\\\DC1", "alice", &user);
  return 0;
}
