// libFuzzer target of the wild-card compiler and matcher and of the path-name text functions,
// whose patterns and paths come from config specs, file-typing rules and users.  The input is
// split at its first NUL into a pattern and a text; every function must answer without an
// access outside its buffers, and a pattern's compiled form must match its own literal texts.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ks/fileutl_text.h"
#include "ks/wild.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string all(reinterpret_cast<const char *>(data), size);
  const size_t cut = all.find('\0');
  const std::string pattern = all.substr(0, cut);
  const std::string text = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  const char *t = text.c_str();  // up to its first NUL

  for (int size_limit : {0, 3, 4, 16, 512}) {
    std::vector<char> compiled(size_t(size_limit) + 1, '\x7f');
    int wild = -1;
    const int n = wild_compile_pattern(pattern.c_str(), size_limit, compiled.data(), &wild);
    if (n > size_limit) abort();
    if (n > 0) {
      if (strlen(compiled.data()) + 1 != size_t(n)) abort();
      wild_match(compiled.data(), t, 0);
      wild_match(compiled.data(), t, 1);
      wild_is_any_pat(compiled.data());
      // A pattern without special characters matches itself.
      if (!wild && strpbrk(pattern.c_str(), "^\\/") == nullptr &&
          wild_match(compiled.data(), pattern.c_str(), 0) != 1)
        abort();
    }
  }
  wild_contains_wildcard_symbols(t);

  char out[256];
  fileutl_make_abs_pn(out, sizeof out, pattern.c_str(), t);
  fileutl_make_rel_pn(out, sizeof out, pattern.c_str(), t, 1, 0, 3);
  fileutl_make_rel_pn(out, sizeof out, pattern.c_str(), t, 0, 1, 3);
  fileutl_remove_embedded_dots(pattern.c_str(), out, sizeof out);
  char base[64], suffix[64];
  fileutl_strip_suffix(pattern.c_str(), sizeof base, base, sizeof suffix, suffix);
  fileutl_find_pname_sep_left(t);
  fileutl_match_trailing_sep(t);
  fileutl_ends_with_slash_dot(t, -1);
  std::string strip = pattern;
  fileutl_strip_pname_sep(strip.data());

  list_hdr_t *list = list_create(STG_AREA_HEAP, 0);
  std::string p = pattern;
  list_append(list, p.data());
  int exact = 0;
  fileutl_patt_list_match(list, t, &exact);
  list_destroy(list);
  return 0;
}
