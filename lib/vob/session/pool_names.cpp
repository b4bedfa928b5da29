// Source container pathnames as text: their leaf tokens and their classes.  The patterns are
// compiled once per process, on first use.
#include "pool_names.h"

#include <cstring>

#include "ks/wild.h"

namespace {

constexpr const char kBogus[] = "..bogus-temporary-relocate-container..";

struct Patterns {
  char tmp[256];
  char tagged[256];
  bool ok = false;
  Patterns() {
    ok = wild_compile_pattern(".../tmp_*", sizeof tmp, tmp, nullptr) > 0 &&
         wild_compile_pattern(".../?*-????????????????????????????????*-??*", sizeof tagged,
                              tagged, nullptr) > 0;
  }
};

const Patterns &patterns() {
  static const Patterns p;
  return p;
}

}  // namespace

namespace vob {

const char *pool_leaf_of(const char *pname) {
  const char *leaf = pname;
  for (const char *p = pname; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') leaf = p + 1;
  return leaf;
}

bool pool_leaf_token(const char *pname, int index, std::string *out) {
  const char *p = pool_leaf_of(pname);
  for (int i = 0; i < index; ++i) {
    p = strchr(p, '-');
    if (p == nullptr) return false;
    ++p;
  }
  const char *end = strchr(p, '-');
  *out = end != nullptr ? std::string(p, size_t(end - p)) : std::string(p);
  return !out->empty();
}

bool pool_classify_pname(const char *pname, int *special, int *tagged) {
  const Patterns &p = patterns();
  *special = 0;
  *tagged = 0;
  if (!p.ok) return false;
  if (wild_match(p.tmp, pname, 1)) {
    *special = 1;
  } else if (wild_match(p.tagged, pname, 1) || strcmp(pool_leaf_of(pname), kBogus) == 0) {
    *special = 1;
    *tagged = 1;
  }
  return true;
}

}  // namespace vob
