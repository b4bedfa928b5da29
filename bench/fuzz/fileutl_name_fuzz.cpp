// libFuzzer target of the path-form functions, which take path names as users type them: the
// forms, the drive, the root split, leaf and host splitting and the name comparisons.  Any text
// must be answered without an access outside it or its buffers, and the answers must agree with
// each other: a UNC name is absolute, every name equals and is a parent of itself, the leaf
// holds no separator, and a split host and path join back into the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ks/fileutl_name.h"

namespace {

bool has_sep(const char *s) { return strchr(s, '\\') != nullptr || strchr(s, '/') != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The functions take C strings: the input up to its first NUL.
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *p = text.c_str();

  const int unc = fileutl_is_unc_pn(p);
  const int abs = fileutl_is_abspn(p);
  const int root = fileutl_is_root_pn(p);
  if (unc && !abs) abort();
  if (root && !abs && !fileutl_has_drive(p)) abort();
  if (fileutl_is_drive_style(p) && !fileutl_has_drive(p)) abort();
  if (!fileutl_pname_equal(p, p) || !fileutl_pname_equal_or_parent(p, p)) abort();
  if (fileutl_is_drive_equal(p, p) != 0) abort();
  (void)fileutl_get_drive(p);
  (void)fileutl_hostnames_equal(p, "host");

  char a[1024], b[1024];
  if (fileutl_root_split(p, a, sizeof a, b, sizeof b) == 0) {
    if (!fileutl_is_abspn(a) && !fileutl_has_drive(a)) abort();
  }
  char small[8];
  (void)fileutl_root_split(p, small, sizeof small, small, sizeof small);

  if (fileutl_strip_leaf(p, sizeof a, a, sizeof b, b) == 0) {
    if (has_sep(b)) abort();
    if (strlen(a) > strlen(p) || strlen(b) > strlen(p)) abort();
  }
  (void)fileutl_strip_leaf(p, sizeof small, small, sizeof small, small);

  if (fileutl_strip_hostname(p, sizeof a, a, sizeof b, b) == 0) {
    const std::string joined = a[0] ? std::string(a) + ":" + b : std::string(b);
    if (strlen(p) < sizeof a && joined != p) abort();
  }
  return 0;
}
