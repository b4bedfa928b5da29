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

// The two patterns decided directly for a text of single-byte characters, with the matcher's
// rules: the leading "..." lets the rest begin at the text's start or behind any separator,
// "?" takes any one character (a separator too), "*" a run without separators, and the end
// takes trailing separators.  A scan runs for every file of a pool; the general matcher costs
// it more than the listing's own work per name.
bool is_sep(char c) { return c == '\\' || c == '/'; }

bool ascii(const char *t) {
  for (; *t != '\0'; ++t)
    if (static_cast<unsigned char>(*t) >= 0x80) return false;
  return true;
}

template <class Rest>
bool at_any_level(const char *t, Rest rest) {
  if (rest(t)) return true;
  for (const char *q = t; *q != '\0'; ++q)
    if (is_sep(*q) && rest(q + 1)) return true;
  return false;
}

// "*" at the pattern's end: a run without separators, then separators only.
bool last_component(const char *t) {
  while (*t != '\0' && !is_sep(*t)) ++t;
  while (is_sep(*t)) ++t;
  return *t == '\0';
}

// "tmp_*"
bool tmp_rest(const char *t) { return strncmp(t, "tmp_", 4) == 0 && last_component(t + 4); }

// "?*-", 32 "?", "*-??*"
bool tagged_rest(const char *t) {
  if (*t == '\0') return false;
  for (const char *d = t + 1; *d != '\0' && !is_sep(*d); ++d) {
    if (*d != '-') continue;
    const char *c = d + 1;
    int n = 0;
    while (n < 32 && c[n] != '\0') ++n;
    if (n < 32) break;  // a later "-" leaves fewer still
    c += 32;
    for (const char *e = c; *e != '\0' && !is_sep(*e); ++e)
      if (*e == '-' && e[1] != '\0' && e[2] != '\0' && last_component(e + 3)) return true;
  }
  return false;
}

bool is_tmp(const Patterns &p, const char *pname, bool plain) {
  return plain ? at_any_level(pname, tmp_rest) : wild_match(p.tmp, pname, 1) != 0;
}
bool is_tagged(const Patterns &p, const char *pname, bool plain) {
  return plain ? at_any_level(pname, tagged_rest) : wild_match(p.tagged, pname, 1) != 0;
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
  const bool plain = ascii(pname);
  if (is_tmp(p, pname, plain)) {
    *special = 1;
  } else if (is_tagged(p, pname, plain) || strcmp(pool_leaf_of(pname), kBogus) == 0) {
    *special = 1;
    *tagged = 1;
  }
  return true;
}

}  // namespace vob
