// libFuzzer target of the text-mode conversions: arbitrary bytes are written into each text
// mode with ver_format_cltxt, and the result read back with ver_unformat_cltxt in the same
// mode.  Both outputs must equal the byte-by-byte rules, the count must be the LFs (the CRs in
// mac) of what was read back, and a text without CR must come back unchanged through msdos and
// mac.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_root.h"
#include "nt/unixemu.h"
#include "vob/version/ver_n.h"

namespace {

const std::string &root() {
  static const std::string *const dir = [] {
    const char *d = qlfuzz::scratch_dir("ql_vob_cltxt_fuzz").c_str();
    setenv("QUILLON_HOST_ROOT", d, 1);
    setenv("TMP", "C:\\t", 1);
    std::filesystem::create_directories(std::string(d) + "/drive_c/t");
    return new std::string(std::string(d) + "/drive_c");
  }();
  return *dir;
}

std::string read_linux(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string linux_of(const char *host_name) {
  std::string rel = host_name + 2;  // after "C:"
  for (char &c : rel)
    if (c == '\\') c = '/';
  return root() + rel;
}

std::string formatted(const std::string &in, int mode) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (mode == 1 && c == '\n') out += "\r\n";
    else if (mode == 2 && c == '\n') out += '\r';
    else if (mode == 3 && c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    else out += c;
  }
  return out;
}

std::string unformatted(const std::string &in, int mode, uint64_t *count) {
  std::string out;
  *count = 0;
  for (char c : in) {
    if (c == (mode == 2 ? '\r' : '\n')) ++*count;
    if (mode == 1 && c == '\r') continue;
    if (mode == 2 && c == '\r') out += '\n';
    else if (mode == 3 && c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string in(reinterpret_cast<const char *>(data), size);
  {
    std::ofstream f(root() + "/src", std::ios::binary | std::ios::trunc);
    f.write(in.data(), std::streamsize(in.size()));
  }
  const bool has_cr = in.find('\r') != std::string::npos;
  for (int mode = 0; mode <= 3; ++mode) {
    if (ver_format_cltxt("C:\\", "C:\\src", "C:\\dst", mode, nullptr) != 0) abort();
    const std::string out = read_linux(root() + "/dst");
    if (out != formatted(in, mode)) abort();
    uint64_t count = 0, want = 0;
    char *tmp = nullptr;
    if (ver_unformat_cltxt("C:\\dst", mode, &count, &tmp) != 0) abort();
    const std::string back = unformatted(out, mode, &want);
    if (count != want) abort();
    if (mode == 0) {
      if (tmp != nullptr) abort();
      continue;
    }
    if (tmp == nullptr) abort();
    const std::string got = read_linux(linux_of(tmp));
    (void)unix_nt_unlink(tmp);
    free(tmp);
    if (got != back) abort();
    if (!has_cr && (mode == 1 || mode == 2) && got != in) abort();
  }
  return 0;
}
