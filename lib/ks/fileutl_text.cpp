// Path-name text, search lists and pattern lists.  The text functions work on std::string and
// copy into the caller's buffer once, at the end, so a result that does not fit leaves the
// buffer's earlier contents alone only where the call says so and never writes past it.
#include "ks/fileutl_text.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "ks/fileutl.h"
#include "ks/fileutl_name.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/wild.h"
#include "nt/unixemu.h"
#include "strutl_priv.h"

namespace {

// Texts are tested with >= against this, so the longest one accepted has 1023 bytes plus its
// terminator.
constexpr size_t kWork = 1024;  // work buffers of the relative-name and program lookups

bool fileutl_text_is_sep(char c) { return c == '\\' || c == '/'; }

// Whole characters; only called inside the text.
using ks::char_step;

// Offsets of the characters of text that are separators.
std::vector<size_t> separators(std::string_view text) {
  // The text is walked character by character, not byte by byte, because a trail byte of a
  // multi-byte character can have the value of a backslash and must not count as a separator.
  std::vector<size_t> out;
  std::string s(text);
  for (size_t i = 0; i < s.size(); i += char_step(s.c_str() + i))
    if (fileutl_text_is_sep(s[i])) out.push_back(i);
  return out;
}

// The offset of the last separator character, or npos.
size_t last_sep(const std::string &text) {
  // The scan runs forward from the start, since a look at the bytes from the end could not tell a
  // separator from the trail byte of a character.
  size_t found = std::string::npos;
  for (size_t i = 0; i < text.size(); i += char_step(text.c_str() + i))
    if (fileutl_text_is_sep(text[i])) found = i;
  return found;
}

bool fileutl_text_put(const std::string &text, char *out, size_t size) {
  // size counts the terminator: a text of 4 bytes needs a size of 5, and a size of 0 fails even
  // for an empty text. On failure out is not touched and errno is ENAMETOOLONG.
  if (text.size() >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool accessible(const std::string &path, int mode) {
  // FILEUTL_ACCESS_ANY accepts the path without asking the file system, so a caller that tries
  // several candidates takes the first one.
  return mode == FILEUTL_ACCESS_ANY || unix_nt_access(path.c_str(), mode) == 0;
}

// The ';'-separated entries of a list.
std::vector<std::string> fileutl_text_entries(const char *list) {
  // Empty entries are kept, so that positions in the vector can serve as list indexes: "a;;b"
  // gives "a", "" and "b", with "b" at 2. An empty list gives one empty entry, a null list none.
  std::vector<std::string> out;
  if (list == nullptr) return out;
  const char *p = list;
  for (;;) {
    const char *end = strchr(p, ';');
    out.emplace_back(p, end != nullptr ? size_t(end - p) : strlen(p));
    if (end == nullptr) break;
    p = end + 1;
  }
  return out;
}

std::string in_directory(const std::string &dir, const std::string &name) {
  // An empty directory gives the bare name, so an empty entry of a search list stands for the name
  // as it was passed in.
  if (dir.empty() || dir.back() == '\\') return dir + name;
  return dir + "\\" + name;
}

// Removal of embedded dots on a string; false when the input is not text of a path.
std::string remove_dots(const char *in) {
  // Each separator is looked at together with the dots that follow it. "a\.\b" becomes "a\b" and
  // "a\b\..\c" becomes "a\c", while a name that merely starts with dots, such as "\...x", is
  // copied.
  std::string out;
  const char *p = in;
  while (*p != '\0') {
    if (!fileutl_text_is_sep(*p)) {
      size_t n = char_step(p);
      out.append(p, n);
      p += n;
      continue;
    }
    const char *q = p + 1;
    while (*q == '.') ++q;
    // A run of dots counts as a component of its own when a separator or the end follows it; "\.x"
    // has one dot but ends is false, so it stays.
    const size_t dots = size_t(q - p - 1);
    const bool ends = *q == '\0' || fileutl_text_is_sep(*q);
    if (dots == 1 && ends) {
      // p moves to the separator after the dot, which the next round handles, so "\.\.\x" shrinks
      // to "\x".
      p = q;
      continue;
    }
    if (dots == 2 && ends) {
      size_t at = last_sep(out);
      std::string previous = at == std::string::npos ? out : out.substr(at + 1);
      // With no separator in out, or with ".." as its last component, there is nothing to take
      // back and the ".." is kept. "..\..\x" thus stays as it is, and so does "a\..", since "a"
      // has no separator before it.
      if (at == std::string::npos || previous == "..") {
        out += "\\..";
      } else {
        out.erase(at);
      }
      p = q;
      continue;
    }
    out += *p++;
  }
  // Both "\." and an empty input end up here with nothing in out and give a single backslash.
  if (out.empty()) out = "\\";
  return out;
}

// The rest of path behind base when path lies under base (components byte for byte, runs of
// separators as one); npos otherwise.  An empty base holds nothing.
size_t under(const std::string &path, const std::string &base) {
  // With path "c:\a\\b" and base "c:\a" the result is 6, the offset of "b". A result equal to
  // path.size() means that both name the same place. The base should come without a trailing
  // separator: "c:\" would take in the separator of "c:\a" and then fail the test for one after
  // the loop.
  if (base.empty()) return std::string::npos;
  size_t i = 0, j = 0;
  while (j < base.size()) {
    if (i >= path.size()) return std::string::npos;
    if (fileutl_text_is_sep(base[j])) {
      // A run may differ in length but has to begin with the same separator character, so mixed
      // styles must be evened out beforehand.
      if (path[i] != base[j]) return std::string::npos;
      while (j < base.size() && fileutl_text_is_sep(base[j])) ++j;
      while (i < path.size() && fileutl_text_is_sep(path[i])) ++i;
      continue;
    }
    size_t n = char_step(base.c_str() + j);
    if (path.compare(i, n, base, j, n) != 0) return std::string::npos;
    i += n;
    j += n;
  }
  if (i == path.size()) return i;
  // The base has to end at a component border; without this test "c:\ab" would lie under "c:\a".
  if (!fileutl_text_is_sep(path[i])) return std::string::npos;
  while (i < path.size() && fileutl_text_is_sep(path[i])) ++i;
  return i;
}

// fits is cleared but never set here, so one flag that starts as true can collect the outcome of
// several calls. The length is tested before trailing separators are removed. One character is
// left in any case, so "/" survives while "c:\" becomes "c:".
std::string work_copy(const char *text, bool slashes, bool *fits) {
  std::string s = text != nullptr ? text : "";
  if (s.size() >= kWork) *fits = false;
  if (slashes)
    for (size_t i = 0; i < s.size(); i += char_step(s.c_str() + i))
      if (s[i] == '\\') s[i] = '/';
  while (s.size() > 1 && fileutl_text_is_sep(s.back())) s.pop_back();
  return s;
}

// The PATH entries in their Windows form.
std::vector<std::string> system_search_path() {
  std::vector<std::string> out;
  const char *path = getenv("PATH");
  if (path == nullptr) return out;
  std::string_view all(path);
  size_t at = 0;
  // at may equal the size, which gives a last empty entry that the test below drops; then at
  // passes the size and the loop ends. Entries that do not start with '/' are left out, so
  // "/bin::x:/usr" yields two directories.
  while (at <= all.size()) {
    size_t end = all.find(':', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view entry = all.substr(at, end - at);
    if (!entry.empty() && entry[0] == '/') out.push_back(host_utf8(host_from_linux_path(entry)));
    at = end + 1;
  }
  return out;
}

// The first directory in PATH order that has the leaf wins. A candidate that is too long is passed
// over instead of ending the search, and found is left alone on a miss.
bool search_system_path(const std::string &leaf, std::string *found) {
  for (const std::string &dir : system_search_path()) {
    std::string candidate = in_directory(dir, leaf);
    if (candidate.size() >= kWork) continue;
    if (fileutl_exists(candidate.c_str())) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

// Keeps an allocation failure from leaving the public functions: it becomes errno ENOMEM and the
// caller's failure value. Other exceptions pass through. failure is converted to the body's return
// type, which is why the bodies that return nullptr spell out char * as theirs.
template <typename F>
auto fileutl_text_no_throw(F body, decltype(body()) failure) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return failure;
  }
}

}  // namespace

// --- Path-name text ---

char *fileutl_make_abs_pn(char *out, size_t size, const char *path, const char *base) {
  // A path that is already absolute is copied as it stands, dots included. Otherwise its
  // components are applied one by one to the base: "c:\a" with "..\x\.\y" goes through "c:\" and
  // "c:\x" to "c:\x\y". The result is complete before out is written, so out may be the buffer of
  // path or base.
  return fileutl_text_no_throw(
      [&]() -> char * {
        if (fileutl_is_abspn(path)) return fileutl_text_put(path, out, size) ? out : nullptr;
        std::string result = base != nullptr ? base : "";
        size_t root_len = 0;
        // Splitting off the root gives its length, below which ".." must not cut. The two extra
        // bytes leave room for a terminator and one added character. When the split fails, the
        // base is used as text with a root length of 0.
        if (fileutl_is_abspn(result.c_str())) {
          std::vector<char> root(result.size() + 2), rest(result.size() + 2);
          if (fileutl_root_split(result.c_str(), root.data(), root.size(), rest.data(),
                                 rest.size()) == 0) {
            result = std::string(root.data()) + rest.data();
            root_len = strlen(root.data());
          }
        }
        const char *p = path;
        while (*p != '\0') {
          const char *end = p;
          while (*end != '\0' && !fileutl_text_is_sep(*end)) end += char_step(end);
          std::string component(p, size_t(end - p));
          p = *end != '\0' ? end + 1 : end;
          if (component.empty() || component == ".") continue;
          if (component == "..") {
            size_t at = last_sep(result);
            // A relative base can run out of components: ".." applied to "a" finds no separator,
            // and the call fails.
            if (at == std::string::npos) return nullptr;
            // A separator that belongs to the root is kept. With the root "c:\" of length 3, ".."
            // on "c:\a" finds the separator at 2 and leaves "c:\"; another ".." changes nothing.
            // On "c:\a\b" it is at 4, and "c:\a" remains.
            result.erase(at < root_len ? at + 1 : at);
            continue;
          }
          if (!result.empty() && !fileutl_text_is_sep(result.back())) result += '\\';
          result += component;
          // The length is tested after each component, so a path that is too long on the way fails
          // even if a later ".." would have shortened it.
          if (result.size() >= size) {
            errno = ENAMETOOLONG;
            return nullptr;
          }
        }
        return fileutl_text_put(result, out, size) ? out : nullptr;
      },
      nullptr);
}

// The result is built in a string of its own first, so in and out may be the same buffer.
char *fileutl_remove_embedded_dots(const char *in, char *out, size_t size) {
  return fileutl_text_no_throw(
      [&]() -> char * { return fileutl_text_put(remove_dots(in), out, size) ? out : nullptr; },
      nullptr);
}

// Tries path under the base itself, then under up to max_up of its parents, adding one ".." for
// each step. Path "c:\a\x\f" with base "c:\a\b" fails at the base, fits under "c:\a" and gives
// "..\x\f". When no relative form is found or it does not fit, the path itself is handed back, so
// the return value is out in every case and does not tell which form was made.
char *fileutl_make_rel_pn(char *out, size_t size, const char *path, const char *base,
                          int dot_for_same, int slashes, int max_up) {
  return fileutl_text_no_throw(
      [&]() -> char * {
        bool fits = true;
        const std::string p = work_copy(path, slashes != 0, &fits);
        std::string b = work_copy(base, slashes != 0, &fits);
        // The fallback text: with slashes it is the converted copy without trailing separators,
        // otherwise the caller's path unchanged.
        const std::string plain = slashes ? p : std::string(path != nullptr ? path : "");
        auto give_plain = [&]() -> char * {
          if (size > 0) strutl_cpy_buf(out, plain.c_str(), size);
          return out;
        };
        if (!fits) return give_plain();
        // Dots are removed from the base alone, so that each component cut off below is a real
        // directory level. Those in path are compared as they stand.
        b = remove_dots(b.c_str());
        if (slashes)
          for (char &c : b)
            if (c == '\\') c = '/';
        // Trailing separators are gone, so a root shows as "c:" or "\\host\share".
        if (b.empty() || fileutl_is_root_pn(b.c_str()) || fileutl_is_root_pn((b + "\\").c_str()))
          b.clear();
        // A root base was emptied above; under() then reports no match, the loop below finds no
        // separator to cut at, and the plain path is the answer.
        size_t rest = under(p, b);
        if (rest != std::string::npos) {
          if (rest == p.size())
            return dot_for_same ? (fileutl_text_put(".", out, size), out) : give_plain();
          return fileutl_text_put(p.substr(rest), out, size) ? out : give_plain();
        }
        const char sep = slashes ? '/' : '\\';
        std::string chain;
        // The base loses its last component in each round. It can shrink to "c:", so with max_up
        // of 2 or more "c:\z" seen from "c:\a\b" becomes "..\..\z".
        for (int up = 0; up < max_up; ++up) {
          size_t at = last_sep(b);
          if (at == std::string::npos) break;
          b.erase(at);
          chain += chain.empty() ? ".." : std::string(1, sep) + "..";
          rest = under(p, b);
          if (rest != std::string::npos) {
            std::string result = rest == p.size() ? chain : chain + sep + p.substr(rest);
            return fileutl_text_put(result, out, size) ? out : give_plain();
          }
        }
        return give_plain();
      },
      out);
}

// Gives the index of the first entry that equals path or is a parent of it, so the order of the
// list decides between nested entries. Null entries are skipped but still count in the index.
int fileutl_pname_scoped_by_list(const char *const *list, int count, const char *path) {
  for (int i = 0; i < count; ++i)
    if (list[i] != nullptr && fileutl_pname_equal_or_parent(list[i], path)) return i;
  return -1;
}

int fileutl_strip_suffix(const char *path, size_t base_size, char *base, size_t suffix_size,
                         char *suffix) {
  // The suffix begins at the last dot of the last component and includes it: "d.x\f.tar.gz" splits
  // into "d.x\f.tar" and ".gz". Trailing separators are dropped from the result.
  return fileutl_text_no_throw(
      [&]() -> int {
        std::string s = path;
        size_t end = s.size();
        while (end > 0 && fileutl_text_is_sep(s[end - 1])) --end;
        std::string b, x;
        if (end == 0 && !s.empty()) {
          b = s.substr(0, 1);  // only separators: the first one is the base
        } else {
          std::string head = s.substr(0, end);
          size_t at = last_sep(head);
          // The search for the dot starts behind the last separator, so a dot in a directory name,
          // as in "d.x\f", is not taken for a suffix. A name such as ".rc" has an empty last
          // component in base and is all suffix.
          size_t start = at == std::string::npos ? 0 : at + 1;
          size_t dot = std::string::npos;
          for (size_t i = start; i < end; i += char_step(head.c_str() + i))
            if (head[i] == '.') dot = i;
          if (dot == std::string::npos) {
            b = head;
          } else {
            b = head.substr(0, dot);
            x = head.substr(dot);
          }
        }
        // Both sizes are tested before either copy, so a failure leaves both buffers as they were.
        if (b.size() >= base_size || x.size() >= suffix_size) {
          errno = ENAMETOOLONG;
          return 1;
        }
        memcpy(base, b.c_str(), b.size() + 1);
        memcpy(suffix, x.c_str(), x.size() + 1);
        return 0;
      },
      1);
}

char *fileutl_find_pname_sep_left(const char *text) {
  if (text == nullptr) return nullptr;
  for (const char *p = text; *p != '\0'; p += char_step(p))
    if (fileutl_text_is_sep(*p)) return const_cast<char *>(p);
  return nullptr;
}

char *fileutl_match_trailing_sep(const char *text) {
  if (text == nullptr || *text == '\0') return nullptr;
  const char *last = text;
  // Walks to the start of the last whole character, so a trail byte that looks like a backslash is
  // not reported.
  for (const char *p = text; *p != '\0'; p += char_step(p)) last = p;
  return fileutl_text_is_sep(*last) ? const_cast<char *>(last) : nullptr;
}

int fileutl_ends_with_slash_dot(const char *text, int length) {
  if (text == nullptr) return 0;
  // A negative length means the whole text; a length beyond the terminator is cut back to it by
  // strnlen.
  size_t n = length < 0 ? strlen(text) : strnlen(text, size_t(length));
  if (n < 2 || text[n - 1] != '.') return 0;
  // The separator must be a character of its own, not the trail byte of one.
  const char *before = nullptr;
  // Leaves before at the character in front of the dot. For "a\." n is 3 and before ends at offset
  // 1, which is n - 2, so that character is a single byte and can be tested as a separator.
  for (const char *p = text; size_t(p - text) < n - 1; p += char_step(p)) before = p;
  return before != nullptr && size_t(before - text) == n - 2 && fileutl_text_is_sep(*before) ? 1
                                                                                             : 0;
}

void fileutl_strip_pname_sep(char *path) {
  size_t n = strlen(path);
  if (n == 0 || path[n - 1] != '\\') return;
  size_t keep = n;
  while (keep > 0 && path[keep - 1] == '\\') --keep;
  // The directory part with one separator: a root stays as it is.
  std::string dir(path, keep);
  dir += '\\';
  // A root needs its separator: "c:\\" has keep 2 and is cut after index 2 to "c:\", and a path of
  // backslashes alone becomes a single one. At least one backslash was counted, so keep + 1 is
  // never beyond the old terminator.
  if (keep == 0 || fileutl_is_root_pn(dir.c_str())) {
    path[keep + 1] = '\0';
    return;
  }
  path[keep] = '\0';
}

// --- Search lists ---

int fileutl_resolve_pathname_by_ext(const char *path, int access_mode, const char *extensions,
                                    size_t size, char *out) {
  // Returns 0 when a candidate was found and copied, 1 when it did not fit or memory ran out, and
  // 2 when none was accessible. The bare path is tried before the extensions, which are appended
  // as written and so must bring their own dot.
  return fileutl_text_no_throw(
      [&]() -> int {
        std::string candidate = path;
        bool found = accessible(candidate, access_mode);
        if (!found)
          for (const std::string &ext : fileutl_text_entries(extensions)) {
            if (ext.empty()) continue;
            candidate = std::string(path) + ext;
            if ((found = accessible(candidate, access_mode))) break;
          }
        if (!found) return 2;
        return fileutl_text_put(candidate, out, size) ? 0 : 1;
      },
      1);
}

int fileutl_resolve_pathname_index_with_ext(const char *search_list, const char *name, int start,
                                            int access_mode, const char *extensions,
                                            size_t size, char *out, int *index) {
  // A negative start counts as 0. A result of 1 ends the search at once: the file was found but
  // could not be delivered, and going on would return a later match in its place. index is written
  // on success alone.
  return fileutl_text_no_throw(
      [&]() -> int {
        std::vector<std::string> dirs = fileutl_text_entries(search_list);
        for (size_t i = size_t(std::max(start, 0)); i < dirs.size(); ++i) {
          std::string candidate = in_directory(dirs[i], name);
          if (candidate.size() >= kWork) continue;  // no such path on this platform
          int r = fileutl_resolve_pathname_by_ext(candidate.c_str(), access_mode, extensions,
                                                  size, out);
          if (r == 2) continue;
          if (r == 0) *index = int(i);
          return r;
        }
        return 2;
      },
      1);
}

int fileutl_resolve_pathname(const char *search_list, const char *name, int access_mode,
                             size_t size, char *out) {
  int index;
  // Null extensions yield no entries, so the name is tried just as given.
  return fileutl_resolve_pathname_index_with_ext(search_list, name, 0, access_mode, nullptr,
                                                 size, out, &index);
}

int fileutl_resolve_pathname_index(const char *search_list, const char *name, int start,
                                   int access_mode, size_t size, char *out, int *index) {
  // The index found is that of the list entry; passing it plus one as start carries the search on
  // behind that entry.
  return fileutl_resolve_pathname_index_with_ext(search_list, name, start, access_mode, nullptr,
                                                 size, out, index);
}

int fileutl_resolve_pattern_index(const char *search_list, const char *pattern, int start,
                                  int access_mode, stg_area_t area, int sorted, char ***names,
                                  int *index) {
  // Collects all matches of the first list entry that has any, and returns 0, 1 for an error or 2
  // for no match. The array ends with a null pointer, and it and its strings come from the storage
  // area that the caller names.
  return fileutl_text_no_throw(
      [&]() -> int {
        char compiled[FILEUTL_PATTERN_SIZE];
        int wild = 0;
        if (wild_compile_pattern(pattern, sizeof compiled, compiled, &wild) < 0) {
          errno = EINVAL;
          return 1;
        }
        auto matches = [&](const char *leaf) {
          // A pattern without wildcards is compared byte for byte with the leaf, and the compiled
          // form is not used.
          return wild ? wild_match(compiled, leaf, 0) != 0 : strcmp(leaf, pattern) == 0;
        };
        std::vector<std::string> found;
        std::vector<std::string> dirs = fileutl_text_entries(search_list);
        size_t i = size_t(std::max(start, 0));
        // The step to the next entry runs before found is tested again, so i is one past the entry
        // that matched: a match in entry 0 leaves i at 1, and i - 1 is the index to report.
        for (; i < dirs.size() && found.empty(); ++i) {
          const std::string &dir = dirs[i];
          struct stat st;
          // A list entry may name a regular file instead of a directory; its own leaf is then
          // matched, and the entry itself is the result.
          if (fileutl_stat(dir.c_str(), 0, &st) == 0 && S_ISREG(st.st_mode)) {
            size_t at = last_sep(dir);
            std::string leaf = at == std::string::npos ? dir : dir.substr(at + 1);
            if (matches(leaf.c_str()) && accessible(dir, access_mode)) found.push_back(dir);
            continue;
          }
          fileutl_dir_t *d = fileutl_opendir(dir.c_str());
          if (d == nullptr) continue;
          while (fileutl_dirent_t *e = fileutl_readdir(d, 1)) {
            if (!matches(e->d_name)) continue;
            std::string candidate = in_directory(dir, e->d_name);
            if (accessible(candidate, access_mode)) found.push_back(std::move(candidate));
          }
          fileutl_closedir(d);
        }
        if (found.empty()) return 2;
        *index = int(i - 1);
        // Without sorting, the names keep the order in which fileutl_readdir gave them; with it,
        // they follow the collating order of the current locale.
        if (sorted)
          std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
            return strcoll(a.c_str(), b.c_str()) < 0;
          });
        auto **array = static_cast<char **>(stg_alloc(area, (found.size() + 1) * sizeof(char *)));
        if (array == nullptr) return 1;
        for (size_t k = 0; k < found.size(); ++k) {
          array[k] = area == STG_AREA_HEAP ? stg_strdup(found[k].c_str())
                                           : stg_area_strdup(area, found[k].c_str());
          if (array[k] == nullptr) {
            // The null just stored at k ends the array, so the free function releases the k
            // strings before it and then the array.
            if (area == STG_AREA_HEAP) fileutl_resolve_pattern_free(array);  // ends at k
            return 1;
          }
        }
        array[found.size()] = nullptr;
        *names = array;
        return 0;
      },
      1);
}

// Meant for arrays made with STG_AREA_HEAP, whose strings were allocated one by one. The
// terminating null is what stops the loop.
void fileutl_resolve_pattern_free(char **names) {
  if (names == nullptr) return;
  for (char **p = names; *p != nullptr; ++p) stg_free(*p);
  stg_free(names);
}

int fileutl_expand_prog_pn(const char *program, int *not_found, char *out, size_t size) {
  return fileutl_text_no_throw(
      [&]() -> int {
        // Every way of giving up leaves the program name as passed in out, so the caller has a
        // name to use in either case.
        auto give_up = [&] {
          *not_found = 1;
          if (size > 0) strutl_cpy_buf(out, program, size);
          return 1;
        };
        char dir[kWork], leaf[256];
        if (fileutl_strip_leaf(program, sizeof dir, dir, sizeof leaf, leaf) != 0) return give_up();
        std::string found;
        if (strchr(leaf, '.') != nullptr) {
          // A leaf with a dot is taken as complete: it is looked up along PATH if it has no
          // directory part, and given up otherwise.
          if (dir[0] != '\0' || !search_system_path(leaf, &found)) return give_up();
        } else {
          bool ok = false;
          // The extension is the outer loop and PATH the inner one, so a ".com" in the last
          // directory is preferred to an ".exe" in the first. The name without an extension is not
          // tried.
          for (const char *ext : {".com", ".exe", ".bat", ".cmd"}) {
            if (dir[0] != '\0') {
              std::string candidate = std::string(program) + ext;
              ok = candidate.size() < kWork && fileutl_exists(candidate.c_str());
              if (ok) found = candidate;
            } else {
              ok = search_system_path(std::string(leaf) + ext, &found);
            }
            if (ok) break;
          }
          if (!ok) return give_up();
        }
        if (found.size() >= kWork || !fileutl_text_put(found, out, size)) return give_up();
        *not_found = 0;
        return 0;
      },
      1);
}

// --- Pattern lists ---

namespace {

// '/' and '\' count as equal here; all other bytes must be the same, case included.
bool same_with_separators(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && !(fileutl_text_is_sep(a[i]) && fileutl_text_is_sep(b[i]))) return false;
  return true;
}

}  // namespace

int fileutl_patt_list_matched_cell(list_hdr_t *list, const char *name, list_elem_t **cursor,
                                   int *exact) {
  // Each pattern is compared with as many trailing components of name as it has itself, and the
  // first match in list order wins. cursor is written on a match alone. Running out of memory
  // returns 0 like a miss, with errno set to ENOMEM.
  list_elem_t **match_cursor_p = cursor;
  PFM_ASSERT(name != NULL);
  PFM_ASSERT(match_cursor_p != NULL);
  PFM_ASSERT(exact != NULL);
  *exact = 0;
  if (list == nullptr || list_is_empty(list)) return 0;
  return fileutl_text_no_throw(
      [&]() -> int {
        const std::vector<size_t> name_seps = separators(name);
        const size_t k = name_seps.size();
        void *value = nullptr;
        for (list_elem_t *e = list_next(list, nullptr, &value); e != nullptr;
             e = list_next(list, e, &value)) {
          const char *pattern = static_cast<const char *>(value);
          if (pattern == nullptr) continue;
          const size_t n = separators(pattern).size();
          // A pattern with more separators than the name has more components and cannot match.
          if (k < n) continue;
          std::string_view tail(name);
          // For "src\lib\a.c" the separators are at 3 and 7. Pattern "lib/a.c" has one, so the
          // text up to name_seps[0] goes and "lib\a.c" is left; "%.c" has none and leaves "a.c".
          if (k > n) tail.remove_prefix(name_seps[k - n - 1] + 1);
          const char *percent = strchr(pattern, '%');
          bool matched;
          if (percent != nullptr) {
            std::string_view prefix(pattern, size_t(percent - pattern));
            std::string_view suffix(percent + 1);
            // The first '%' stands for any text, even none, inside the last component, hence no
            // separator may follow it. The size test keeps prefix and suffix from sharing bytes:
            // "ab%bc" needs 4 bytes and does not match "abc". Unlike the comparison without '%',
            // separators in the prefix must be the same character.
            matched = suffix.find_first_of("\\/") == std::string_view::npos &&
                      tail.size() >= prefix.size() + suffix.size() &&
                      tail.substr(0, prefix.size()) == prefix &&
                      tail.substr(tail.size() - suffix.size()) == suffix;
          } else {
            matched = same_with_separators(pattern, tail);
            if (matched) *exact = 1;
          }
          if (matched) {
            *match_cursor_p = e;
            return 1;
          }
        }
        return 0;
      },
      0);
}

int fileutl_patt_list_match(list_hdr_t *list, const char *name, int *exact) {
  // The cell is of no interest here, but the search requires a cursor that is not null.
  list_elem_t *cursor = nullptr;
  return fileutl_patt_list_matched_cell(list, name, &cursor, exact);
}
