// libFuzzer target of the check of the names a view server hands out during a workspace load:
// the input is split at NUL bytes into a directory pathname, a leaf and a rename leaf; whatever
// the check accepts, joined below a workspace root and with its "." and ".." folded, must stay
// below that root.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "ks/fileutl_name.h"
#include "ks/fileutl_text.h"
#include "ws_load_priv.h"

namespace {

constexpr char kRoot[] = "C:\\ws";

// The pathname below the root, or "" when it does not fit.
std::string below_root(const std::string &rel) {
  const std::string whole = std::string(kRoot) + "\\" + rel;
  char folded[2048];
  if (whole.size() >= 1024 || fileutl_remove_embedded_dots(whole.c_str(), folded, sizeof folded) == nullptr)
    return "";
  return folded;
}

void must_stay(const std::string &rel) {
  const std::string p = below_root(rel);
  if (!p.empty() && !fileutl_pname_equal_or_parent(kRoot, p.c_str())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string in(reinterpret_cast<const char *>(data), size);
  const size_t a = in.find('\0');
  const size_t b = a == std::string::npos ? std::string::npos : in.find('\0', a + 1);
  const std::string dir = in.substr(0, a);
  const std::string leaf = a == std::string::npos ? "" : in.substr(a + 1, b - (a + 1));
  const std::string renamed = b == std::string::npos ? "" : in.substr(b + 1);
  const bool dir_ok = ws::rel_ok(dir.c_str());
  if (dir_ok) must_stay(dir);
  if (dir_ok && ws::leaf_ok(leaf.c_str(), true)) must_stay(dir + "\\" + leaf);
  if (dir_ok && ws::leaf_ok(renamed.c_str(), false)) must_stay(dir + "\\" + renamed);
  return 0;
}
