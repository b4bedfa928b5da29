// Wild-card patterns: the compiler, the matcher and globbing.
//
// The matcher backtracks only at "*" and "...".  Each such retry is a pure question about a
// pattern offset and a text offset, so failed retries are remembered: a pattern such as
// "*a*a*a*b" against a long text of "a"s costs the product of the lengths, not an exponential
// number of tries.
#include "ks/wild.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"
#include "strutl_priv.h"

namespace {

constexpr char kCode = 0x01;
constexpr char kLiteral01 = 0x01;
constexpr char kStar = 0x02;
constexpr char kQuestion = 0x03;
constexpr char kClass = 0x04;
constexpr char kDots = 0x05;
constexpr int kReserve = 4;

bool wild_is_sep(char c) { return c == '\\' || c == '/'; }

// Whole characters; only called inside the text.
using ks::char_step;

// "..." followed by the end or a separator.
bool dots_at(const char *p) {
  return p[0] == '.' && p[1] == '.' && p[2] == '.' && (p[3] == '\0' || wild_is_sep(p[3]));
}

// --- Compiling ---

class Emitter {
 public:
  Emitter(char *out, int size) : out_(out), limit_(size - kReserve) {}
  bool put(const char *bytes, size_t n) {
    if (limit_ < 0 || used_ + n > size_t(limit_)) return false;
    memcpy(out_ + used_, bytes, n);
    used_ += n;
    return true;
  }
  bool code(char c) {
    const char pair[2] = {kCode, c};
    return put(pair, 2);
  }
  bool byte(char c) { return put(&c, 1); }
  int finish() {
    out_[used_] = '\0';  // the reserve holds it
    return int(used_ + 1);
  }

 private:
  char *out_;
  int limit_;
  size_t used_ = 0;
};

// --- Matching ---

class Matcher {
 public:
  Matcher(const char *pattern, const char *text, bool path)
      : pattern_(pattern), text_(text), path_(path), mb_(ks::mb_locale()) {}

  bool run() { return match(pattern_, text_); }

 private:
  bool match(const char *p, const char *t);
  // A retry of the rest of the pattern at p against the text at t, remembered when it fails.
  bool retry(const char *p, const char *t);
  bool text_ended(const char *p);
  bool class_matches(const char **p, const char *t, size_t tlen);
  // char_step with the locale's kind asked once per match rather than at every character.
  size_t step(const char *p) const { return mb_ ? ks::mb_step(p) : 1; }

  const char *pattern_;
  const char *text_;
  bool path_;
  bool mb_;
  static constexpr int kRetriesBeforeMemory = 256;
  std::vector<bool> failed_;
  size_t plen_ = 0, tlen_ = 0;
  int retries_ = 0;
};

bool Matcher::retry(const char *p, const char *t) {
  // Most matches need few retries: the memory is set up only for those that need many.
  if (++retries_ <= kRetriesBeforeMemory) return match(p, t);
  if (failed_.empty()) {
    plen_ = strlen(pattern_) + 1;
    tlen_ = strlen(text_) + 1;
    // A pattern and text too large to remember every pair are matched without the memory;
    // they do not arise from names, which are at most a path long.
    if (plen_ * tlen_ <= (size_t(1) << 24)) {
      try {
        failed_.assign(plen_ * tlen_, false);
      } catch (const std::bad_alloc &) {
      }
    }
  }
  const size_t key = size_t(p - pattern_) * tlen_ + size_t(t - text_);
  if (!failed_.empty() && failed_[key]) return false;
  if (match(p, t)) return true;
  if (!failed_.empty()) failed_[key] = true;
  return false;
}

bool Matcher::text_ended(const char *p) {
  for (;;) {
    if (p[0] == kCode && (p[1] == kStar || p[1] == kDots)) {
      p += 2;
      continue;
    }
    if (path_ && wild_is_sep(*p)) {
      const char *q = p;
      while (wild_is_sep(*q)) ++q;
      if (q[0] == kCode && q[1] == kDots) {
        p = q + 2;
        continue;
      }
    }
    break;
  }
  if (path_)
    while (wild_is_sep(*p)) ++p;
  return *p == '\0';
}

// One class item at *p, a whole character, with its length; false at the end of the class
// (its single 0x01: a class holds no 0x01 item, so a code right behind the class is never
// taken for one).
bool class_item(const char **p, const char **item, size_t *len) {
  if ((*p)[0] == '\0' || (*p)[0] == kCode) return false;
  *item = *p;
  *len = char_step(*p);
  *p += *len;
  return true;
}

// x <= c <= y: by collation of the characters as texts in a multibyte locale, by signed byte
// value otherwise.
bool in_range(const char *x, size_t xlen, const char *c, size_t clen, const char *y,
              size_t ylen) {
  if (MB_CUR_MAX == 1)
    return static_cast<signed char>(*x) <= static_cast<signed char>(*c) &&
           static_cast<signed char>(*c) <= static_cast<signed char>(*y);
  std::string xs(x, xlen), cs(c, clen), ys(y, ylen);
  return strcoll(xs.c_str(), cs.c_str()) <= 0 && strcoll(cs.c_str(), ys.c_str()) <= 0;
}

// *p is behind the class code; on return it is behind the class's end.
bool Matcher::class_matches(const char **p, const char *t, size_t tlen) {
  bool matched = false;
  const char *prev = nullptr;
  size_t prev_len = 0;
  const char *item;
  size_t len;
  while (class_item(p, &item, &len)) {
    if (matched) continue;
    if (len == 1 && *item == '-' && prev != nullptr) {
      const char *save = *p;
      const char *upper;
      size_t upper_len;
      if (class_item(p, &upper, &upper_len)) {
        matched = in_range(prev, prev_len, t, tlen, upper, upper_len);
        prev = nullptr;
        continue;
      }
      *p = save;  // "-" as the last item is a plain one
    }
    matched = len == tlen && memcmp(item, t, len) == 0;
    prev = item;
    prev_len = len;
  }
  if ((*p)[0] == kCode) ++*p;  // the class's end
  return matched;
}

bool Matcher::match(const char *p, const char *t) {
  for (;;) {
    if (*p == '\0') {
      if (path_)
        while (wild_is_sep(*t)) ++t;
      return *t == '\0';
    }
    if (*t == '\0') return text_ended(p);
    if (*p == kCode) {
      switch (p[1]) {
        case kStar:
          p += 2;
          for (const char *q = t;; q += step(q)) {
            if (retry(p, q)) return true;
            if (*q == '\0' || (path_ && wild_is_sep(*q))) return false;
          }
        case kQuestion:
          p += 2;
          t += step(t);
          continue;
        case kClass: {
          p += 2;
          const size_t tlen = step(t);
          if (!class_matches(&p, t, tlen)) return false;
          t += tlen;
          continue;
        }
        case kDots:
          p += 2;
          while (wild_is_sep(*p)) ++p;
          if (retry(p, t)) return true;
          for (const char *q = t; *q != '\0'; ++q)
            if (wild_is_sep(*q) && retry(p, q + 1)) return true;
          return false;
        case kLiteral01:
          if (*t != kLiteral01) return false;
          p += 2;
          ++t;
          continue;
        default:
          return false;  // not a compiled form
      }
    }
    if (path_ && wild_is_sep(*p)) {
      if (!wild_is_sep(*t)) return false;
      while (wild_is_sep(*p)) ++p;
      while (wild_is_sep(*t)) ++t;
      if (*t == '\0' && p[0] == kCode && p[1] == kStar) return false;
      continue;
    }
    const size_t n = step(p);
    if (n == 1 ? *p != *t : strncmp(p, t, n) != 0) return false;
    p += n;
    t += n;
  }
}

// --- Globbing ---

class Globber {
 public:
  int run(const char *words, const char *directory, const char *root, int split);
  std::string take() { return std::move(out_); }

 private:
  int word(std::string w);
  int expand(const std::string &base, const std::vector<std::string> &comps, size_t i, bool top);
  int dots(const std::string &base, const std::vector<std::string> &comps, size_t i);
  int join(const std::string &base, const std::string &name, std::string *out) const;
  void append(const std::string &text, bool is_match);

  std::string out_;
  bool added_ = false;
  std::string directory_;
  std::string root_;
};

void Globber::append(const std::string &text, bool is_match) {
  if (!out_.empty()) out_ += ' ';
  added_ = true;
  if (!is_match) {
    out_ += text;
    return;
  }
  const bool blank = text.find_first_of(" \t\n") != std::string::npos;
  if (blank) out_ += '"';
  for (char c : text) {
    if (c == '"') out_ += '\\';
    out_ += c;
  }
  if (blank) out_ += '"';
}

int Globber::join(const std::string &base, const std::string &name, std::string *out) const {
  if (base == ".")
    *out = name;
  else if (!base.empty() && wild_is_sep(base.back()))
    *out = base + name;
  else if (!base.empty() && base.size() == 2 && base[1] == ':')
    *out = base + name;  // a drive alone: relative to its current directory
  else
    *out = base + "\\" + name;
  return out->size() < WILD_GLOB_PATH_MAX ? 0 : WILD_TOO_LONG;
}

bool has_wild(const std::string &component) {
  std::vector<char> compiled(component.size() * 2 + 16);
  int wild = 0;
  return wild_compile_pattern(component.c_str(), int(compiled.size()), compiled.data(), &wild) >
             0 &&
         wild != 0;
}

bool is_directory(const std::string &path) {
  struct stat st;
  return fileutl_stat(path.c_str(), 0, &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a directory that match a component, sorted by bytes; the code on failure.
int matching_entries(const std::string &dir, const std::string &component,
                     std::vector<std::string> *names) {
  std::vector<char> compiled(component.size() * 2 + 16);
  if (wild_compile_pattern(component.c_str(), int(compiled.size()), compiled.data(), nullptr) <
      0)
    return WILD_SYNTAX_ERROR;
  fileutl_dir_t *d = fileutl_opendir(dir.c_str());
  if (d == nullptr) return WILD_UNREADABLE_DIR;
  const bool dotted = component[0] == '.';
  int code = 0;
  while (fileutl_dirent_t *e = fileutl_readdir(d, 0)) {
    const char *name = e->d_name;
    if (!dotted && (strcmp(name, ".") == 0 || strncmp(name, "..", 2) == 0)) continue;
    if (!wild_match(compiled.data(), name, 1)) continue;
    if (names->size() >= WILD_GLOB_DIR_MAX) {
      code = WILD_TOO_LONG;
      break;
    }
    names->emplace_back(name);
  }
  fileutl_closedir(d);
  if (code == 0) std::sort(names->begin(), names->end());
  return code;
}

// Every directory below base (depth first, sorted), base itself first.
int subdirectories(const std::string &base, std::vector<std::string> *subs) {
  std::vector<std::string> names;
  int code = matching_entries(base, "*", &names);
  if (code == WILD_UNREADABLE_DIR) return 0;
  if (code != 0) return code;
  for (const std::string &n : names) {
    std::string path;
    if (base == ".")
      path = n;
    else if (wild_is_sep(base.back()))
      path = base + n;
    else
      path = base + "\\" + n;
    if (path.size() >= WILD_GLOB_PATH_MAX) return WILD_TOO_LONG;
    if (is_directory(path)) subs->push_back(path);
  }
  return 0;
}

int Globber::dots(const std::string &base, const std::vector<std::string> &comps, size_t i) {
  // Here: the rest of the word expanded in base itself; then "..." again in each subdirectory.
  if (i + 1 == comps.size()) {
    if (fileutl_exists(base.c_str())) append(base, true);
  } else {
    int code = expand(base, comps, i + 1, false);
    if (code != 0) return code;
  }
  std::vector<std::string> subs;
  int code = subdirectories(base, &subs);
  if (code != 0) return code;
  for (const std::string &s : subs)
    if ((code = dots(s, comps, i)) != 0) return code;
  return 0;
}

int Globber::expand(const std::string &start, const std::vector<std::string> &comps, size_t i,
                    bool top) {
  std::string base = start;
  while (i < comps.size() && !has_wild(comps[i])) {
    std::string next;
    if (join(base, comps[i], &next) != 0) return WILD_TOO_LONG;
    base = std::move(next);
    ++i;
  }
  if (i == comps.size()) {
    if (fileutl_exists(base.c_str())) append(base, true);
    return 0;
  }
  if (comps[i] == "...") {
    if (top && fileutl_exists(base.c_str()) == 0) return WILD_UNREADABLE_DIR;
    return dots(base, comps, i);
  }
  std::vector<std::string> names;
  int code = matching_entries(base, comps[i], &names);
  if (code == WILD_UNREADABLE_DIR) return top ? code : 0;
  if (code != 0) return code;
  for (const std::string &n : names) {
    std::string path;
    if (join(base, n, &path) != 0) return WILD_TOO_LONG;
    if (i + 1 == comps.size()) {
      append(path, true);
    } else if (is_directory(path)) {
      if ((code = expand(path, comps, i + 1, false)) != 0) return code;
    }
  }
  return 0;
}

std::vector<std::string> components(const std::string &rest) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < rest.size()) {
    size_t end = at;
    while (end < rest.size() && !wild_is_sep(rest[end])) end += char_step(rest.c_str() + end);
    if (end > at) out.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

int Globber::word(std::string w) {
  if (w[0] == '~') {
    size_t end = 1;
    while (end < w.size() && !wild_is_sep(w[end])) ++end;
    std::string user = w.substr(1, end - 1);
    if (user.empty()) {
      const char *me = sysutl_myloginname();
      user = me != nullptr ? me : "";
    }
    char home[WILD_GLOB_PATH_MAX];
    if (user.empty() || sysutl_get_homedir(user.c_str(), sizeof home, home) != 1)
      return WILD_NO_HOME;
    w = home + w.substr(end);
  }
  if (w[0] == '"' || w[0] == '\'') {
    append(w, false);
    return 0;
  }
  std::vector<char> compiled(w.size() * 2 + 16);
  int wild = 0;
  int n = wild_compile_pattern(w.c_str(), int(compiled.size()), compiled.data(), &wild);
  if (n < 0) return n;
  if (!wild) {
    append(w, false);
    return 0;
  }
  std::string base, rest;
  if (fileutl_is_abspn(w.c_str())) {
    std::vector<char> root(w.size() + 2), tail(w.size() + 2);
    if (fileutl_root_split(w.c_str(), root.data(), root.size(), tail.data(), tail.size()) != 0)
      return WILD_UNREADABLE_DIR;
    base = !root_.empty() ? root_ : std::string(root.data());
    rest = tail.data();
  } else {
    base = directory_.empty() ? std::string(".") : directory_;
    rest = w;
  }
  if (base.size() >= WILD_GLOB_PATH_MAX) return WILD_TOO_LONG;
  added_ = false;
  int code = expand(base, components(rest), 0, true);
  if (code != 0) return code;
  return added_ ? 0 : WILD_NO_MATCH;
}

int Globber::run(const char *words, const char *directory, const char *root, int split) {
  directory_ = directory != nullptr ? directory : "";
  root_ = root != nullptr ? root : "";
  const char *p = words != nullptr ? words : "";
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (*p == '\0') return 0;
    const char *start = p;
    char quote = 0;
    while (*p != '\0') {
      const bool escaped = p > start && p[-1] == '^';
      if (quote != 0) {
        if (*p == quote && !escaped) quote = 0;
      } else if ((*p == '"' || *p == '\'') && !escaped) {
        quote = *p;
      } else if (split && (*p == ' ' || *p == '\t' || *p == '\n')) {
        break;
      }
      p += char_step(p);
    }
    int code = word(std::string(start, size_t(p - start)));
    if (code != 0) return code;
  }
}

}  // namespace

int wild_compile_pattern(const char *pattern, int size, char *compiled, int *has_wild) {
  Emitter out(compiled, size);
  bool wild = false;
  bool in_class = false;
  const char *p = pattern;
  if (dots_at(p)) {
    if (!out.code(kDots)) return WILD_TOO_LONG;
    wild = true;
    p += 3;
  }
  while (*p != '\0') {
    const char c = *p;
    bool ok = true;
    if ((c == '*' || c == '?') && !in_class) {
      ok = out.code(c == '*' ? kStar : kQuestion);
      wild = true;
      ++p;
    } else if (c == '[') {
      if (in_class) return WILD_SYNTAX_ERROR;
      ok = out.code(kClass);
      wild = true;
      in_class = true;
      ++p;
    } else if (c == ']') {
      if (!in_class) return WILD_SYNTAX_ERROR;
      ok = out.byte(kCode);
      in_class = false;
      ++p;
    } else if (c == kCode) {
      // In a class the byte would read as the class's end.
      if (in_class) return WILD_SYNTAX_ERROR;
      ok = out.code(kLiteral01);
      ++p;
    } else if (c == '^') {
      ++p;
      if (*p == '\0') {
        ok = out.byte('^');
      } else if (*p == kCode) {
        if (in_class) return WILD_SYNTAX_ERROR;
        ok = out.code(kLiteral01);
        ++p;
      } else {
        const size_t n = char_step(p);
        ok = out.put(p, n);
        p += n;
      }
    } else if (wild_is_sep(c) && !in_class) {
      ok = out.byte(c);
      ++p;
      if (ok && dots_at(p)) {
        ok = out.code(kDots);
        wild = true;
        p += 3;
      }
    } else {
      const size_t n = char_step(p);
      ok = out.put(p, n);
      p += n;
    }
    if (!ok) return WILD_TOO_LONG;
  }
  if (in_class) return WILD_SYNTAX_ERROR;
  if (size < kReserve) return WILD_TOO_LONG;
  if (has_wild != nullptr) *has_wild = wild ? 1 : 0;
  return out.finish();
}

int wild_match(const char *compiled, const char *text, int path_mode) {
  if (compiled == nullptr || text == nullptr) return 0;
  // A star and a plain tail ("*.c"), the commonest pattern of all: outside path mode and in a
  // single-byte locale, where the star steps over any byte, a text matches when it ends with
  // the tail.
  if (!path_mode && compiled[0] == kCode && compiled[1] == kStar && compiled[2] != '\0') {
    const char *tail = compiled + 2;
    if (strchr(tail, kCode) == nullptr && !ks::mb_locale()) {
      const size_t tail_len = strlen(tail), text_len = strlen(text);
      return text_len >= tail_len && memcmp(text + text_len - tail_len, tail, tail_len) == 0;
    }
  }
  Matcher m(compiled, text, path_mode != 0);
  return m.run() ? 1 : 0;
}

int wild_is_any_pat(const char *compiled) {
  return compiled != nullptr && compiled[0] == kCode && compiled[1] == kStar &&
                 compiled[2] == '\0'
             ? 1
             : 0;
}

int wild_contains_wildcard_symbols(const char *text) {
  if (text == nullptr) return 0;
  return strpbrk(text, "[?*~") != nullptr || strstr(text, "...") != nullptr ? 1 : 0;
}

int wild_glob_ext(const char *words, const char *directory, const char *root, int split,
                  char **result) {
  *result = nullptr;
  int code;
  std::string text;
  try {
    Globber g;
    code = g.run(words, directory, root, split);
    if (code == 0) text = g.take();
  } catch (const std::bad_alloc &) {
    return WILD_TOO_LONG;
  }
  if (code != 0) return code;
  char *out = static_cast<char *>(stg_malloc(text.size() + 1));
  if (out == nullptr) return WILD_TOO_LONG;
  memcpy(out, text.c_str(), text.size() + 1);
  *result = out;
  return 0;
}

int wild_glob(const char *words, const char *directory, char **result) {
  return wild_glob_ext(words, directory, nullptr, 1, result);
}

int wild_glob_single(const char *word, const char *directory, char **result) {
  return wild_glob_ext(word, directory, nullptr, 0, result);
}
