// libFuzzer target of manager ids and container names.  The first byte picks the routine and
// the second the size of the output buffer (allocated to exactly that size): the id of a name
// (the rest of the input) with and without the hashed form; the installed manager of an id,
// among a few managers installed in the host root; or the cleartext container name of an oid
// (the next 16 bytes) with the rest as its suffix, on a VOB handle of an in-process database
// stand-in.  Every answer must fit its buffer and agree with its input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "nt/ntregy.h"
#include "vob/session/pool_ctr.h"
#include "vob/session/utl_mgr.h"
#include "vobdb_setup.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

const char *const kInstalled[] = {"whole_copy", "my_mgr", "_x", "binary_delta"};

void install_managers() {
  static const bool done = [] {
    const std::string &root = qlbench::host_root();
    for (const char *n : kInstalled) {
      std::filesystem::create_directories(root + "/drive_c/P/lib/mgrs/" + n);
      std::ofstream(root + "/drive_c/P/lib/mgrs/" + n + "/op") << "";
    }
    return ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr) == 0;
  }();
  check(done);
}

bool id_text(const char *id) {
  const size_t n = strlen(id);
  if (n < 1 || n > UTL_MGRID_MAX) return false;
  for (const char *p = id; *p != '\0'; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t which = data[0] % 3;
  const size_t out_size = data[1] % 48;
  std::unique_ptr<char[]> out(new char[out_size == 0 ? 1 : out_size]);
  const char *rest = reinterpret_cast<const char *>(data + 2);
  std::string text(rest, strnlen(rest, size - 2));
  if (which == 0) {
    for (int hashed = 0; hashed <= 1; ++hashed) {
      const tbs_status_t st = utl_mgr_to_mgrid_buf(text.c_str(), hashed, out_size, out.get());
      if (text.empty()) {
        check(st == TBS_ST_ERROR);
        continue;
      }
      const std::string id = utl_mgr_to_mgrid(text.c_str(), hashed);
      check(id_text(id.c_str()));
      check(id.size() == 1 || id.size() == (text[0] == '_' ? 2u : 3u));
      if (hashed) check(id.size() > 1);
      check(st == (id.size() + 1 <= out_size ? 0 : TBS_ST_ENAMETOOLONG));
      if (st == 0) check(id == out.get());
    }
  } else if (which == 1) {
    install_managers();
    for (int hashed = 0; hashed <= 1; ++hashed) {
      const tbs_status_t st =
          utl_lookup_installed_mgr(text.c_str(), hashed, out_size, out.get());
      check(st == 0 || st == TBS_ST_NOT_FOUND || st == TBS_ST_ENAMETOOLONG);
      if (st == 0) {
        check(strlen(out.get()) < out_size);
        check(text == utl_mgr_to_mgrid(out.get(), hashed));
      }
    }
  } else {
    if (size < 18) return 0;
    qlbench::VobdbSetup &s = qlbench::vobdb_setup();
    tbs_oid_t oid;
    memcpy(&oid, data + 2, sizeof oid);
    const char *suffix_at = reinterpret_cast<const char *>(data + 18);
    const std::string suffix(suffix_at, strnlen(suffix_at, size - 18));
    const tbs_status_t st =
        pool_gen_cltxt_container_pname(s.vobh, 1, &oid, suffix.c_str(), out_size, out.get());
    check(st == 0 || st == TBS_ST_ENAMETOOLONG);
    if (st == 0) {
      const std::string name = out.get();
      check(name.size() < out_size);
      // Two hexadecimal levels below 67 each, then the leaf with its suffix.
      const size_t first = name.find('\\'), second = name.find('\\', first + 1);
      check(first != std::string::npos && second != std::string::npos);
      check(strtoul(name.substr(0, first).c_str(), nullptr, 16) < 67);
      check(strtoul(name.substr(first + 1, second - first - 1).c_str(), nullptr, 16) < 67);
      if (!suffix.empty())
        check(name.size() > suffix.size() &&
              name.compare(name.size() - suffix.size() - 1, std::string::npos, "." + suffix) == 0);
    }
  }
  return 0;
}
