// Directory searches: FindFirstFile and FindNextFile over a Linux directory, with Windows'
// wild cards, case rules and 8.3 short names.
//
// A search reads its directory once, when it starts: the entries come sorted by their names in
// upper case, so the order does not depend on the Linux file system.  Short names are numbered
// in that order among the directory's names that need one, so a name's short form depends only
// on its directory's names, not on the pattern.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_file_priv.h"

struct host_find_s {
  std::vector<host_find_data_t> entries;
  size_t next = 0;
};

namespace nthost {
namespace {

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

// Windows compares names after its upper-case table; this covers ASCII and Latin-1.
char16_t host_find_fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  return c;
}

std::u16string folded(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t &c : out) c = host_find_fold(c);
  return out;
}

// Classic wild cards over folded texts: * any run, ? any one character.
bool glob(std::u16string_view name, std::u16string_view pat) {
  size_t n = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || pat[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pat.size() && pat[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  return p == pat.size();
}

bool matches(std::u16string_view name, std::u16string_view pat) {
  if (pat == u"*" || pat == u"*.*") return true;
  if (glob(name, pat)) return true;
  // "name.*" also finds "name" itself, which has no extension to match.
  if (pat.size() >= 2 && pat.substr(pat.size() - 2) == u".*" &&
      name.find(u'.') == std::u16string_view::npos)
    return glob(name, pat.substr(0, pat.size() - 2));
  return false;
}

bool short_char(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  return std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

// True when the name is already a valid 8.3 name (ignoring case): it then has no short name.
bool fits_83(std::u16string_view name) {
  size_t dot = name.find(u'.');
  std::u16string_view base = name.substr(0, dot);
  std::u16string_view ext = dot == std::u16string_view::npos ? u"" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::u16string_view::npos && ext.empty()) return false;
  for (char16_t c : base)
    if (!short_char(host_find_fold(c))) return false;
  for (char16_t c : ext)
    if (!short_char(host_find_fold(c))) return false;
  return true;
}

// The parts of a generated short name: the cleaned base (before its number) and extension.
void short_parts(std::u16string_view name, std::u16string *base, std::u16string *ext) {
  while (!name.empty() && name.front() == u'.') name.remove_prefix(1);
  size_t dot = name.rfind(u'.');
  std::u16string_view b = name.substr(0, dot);
  std::u16string_view e = dot == std::u16string_view::npos ? u"" : name.substr(dot + 1);
  auto clean = [](std::u16string_view s, size_t limit) {
    std::u16string out;
    for (char16_t c : s) {
      if (out.size() == limit) break;
      if (c == u' ' || c == u'.') continue;
      c = host_find_fold(c);
      out += short_char(c) ? c : u'_';
    }
    return out;
  };
  *base = clean(b, 6);
  if (base->empty()) *base = u"_";
  *ext = clean(e, 3);
}

// Generated short names for the names of one directory that need one.
std::map<std::u16string, std::u16string> short_names(std::vector<std::u16string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::u16string &a, const std::u16string &b) { return folded(a) < folded(b); });
  std::map<std::u16string, int> used;
  std::map<std::u16string, std::u16string> out;
  for (const std::u16string &name : names) {
    if (fits_83(name)) continue;
    std::u16string base, ext;
    short_parts(name, &base, &ext);
    int n = ++used[base + u"." + ext];
    std::u16string num = u"~" + host_utf16(std::to_string(n));
    std::u16string s = base.substr(0, std::min<size_t>(base.size(), 8 - num.size())) + num;
    if (!ext.empty()) s += u"." + ext;
    out[name] = s;
  }
  return out;
}

// The short name of one name among its directory's names (as short_names numbers them).
std::u16string short_name_among(const std::u16string &name,
                                const std::vector<std::u16string> &names) {
  if (fits_83(name)) return {};
  std::u16string base, ext;
  short_parts(name, &base, &ext);
  std::vector<std::u16string> same;
  for (const std::u16string &n : names) {
    if (fits_83(n)) continue;
    std::u16string b, e;
    short_parts(n, &b, &e);
    if (b == base && e == ext) same.push_back(n);
  }
  auto m = short_names(same);
  auto it = m.find(name);
  return it == m.end() ? std::u16string() : it->second;
}

std::vector<std::pair<std::string, std::u16string>> read_names(DIR *d) {
  std::vector<std::pair<std::string, std::u16string>> names;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n, host_utf16(n));
  }
  return names;
}

template <size_t N>
void host_find_copy_name(char16_t (&dst)[N], std::u16string_view src) {
  size_t n = std::min(src.size(), N - 1);
  src.copy(dst, n);
  dst[n] = u'\0';
}

// One search result from a Linux name; false when it vanished meanwhile.
bool entry_of(const std::string &full, const std::u16string &name,
              const std::u16string &short_name, host_find_data_t *out) {
  FileStat fs;
  if (stat_path(full, &fs) != 0 && stat_path(full, &fs, false) != 0) return false;
  *out = host_find_data_t();
  out->attributes = attributes_of(fs.st);
  out->creation_time = fs.creation;
  out->last_access_time = fs.access;
  out->last_write_time = fs.write;
  out->size = S_ISDIR(fs.st.st_mode) ? 0 : uint64_t(fs.st.st_size);
  host_find_copy_name(out->name, name);
  host_find_copy_name(out->short_name, short_name);
  return true;
}

}  // namespace
}  // namespace nthost

using namespace nthost;

namespace {

host_find_t find_first_file(const char16_t *pattern, host_find_data_t *out) {
  std::u16string p(pattern);
  Volume volume;
  uint32_t rc = volume_of(p.c_str(), &volume);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, host_find_t(nullptr));
  // A bare root, or a name ending in a separator, names no entry to find.
  if (volume.root || is_sep(p.back())) return fail(NT_ERROR_FILE_NOT_FOUND, host_find_t(nullptr));
  size_t sep = p.find_last_of(u"\\/");
  std::u16string dir, pat;
  if (sep != std::u16string::npos) {
    dir = p.substr(0, sep + 1);
    pat = p.substr(sep + 1);
  } else if (p.size() >= 2 && p[1] == u':') {
    dir = p.substr(0, 2);
    pat = p.substr(2);
  } else {
    dir = u".";
    pat = p;
  }
  if (invalid_name(dir)) return fail(NT_ERROR_INVALID_NAME, host_find_t(nullptr));
  for (char16_t c : pat)
    if (c < 32 || std::u16string_view(u"<>|\":").find(c) != std::u16string_view::npos)
      return fail(NT_ERROR_INVALID_NAME, host_find_t(nullptr));
  std::string host_dir;
  rc = host_to_linux_path(dir.c_str(), &host_dir);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, host_find_t(nullptr));
  std::string prefix = host_dir == "/" ? std::string() : host_dir;
  // Both are owned until the search is handed out, so that running out of memory on the way
  // leaks neither.
  auto find = std::make_unique<host_find_s>();
  std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(host_dir.c_str()), closedir);
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR)
      return fail(NT_ERROR_PATH_NOT_FOUND, host_find_t(nullptr));
    return fail(host_errno_to_win32(errno), host_find_t(nullptr));
  }
  // A name without wild cards that exists as written is found without going through the
  // directory: that is how a status of one file or directory asks.
  host_find_data_t data;
  if (pat.find_first_of(u"*?") == std::u16string::npos &&
      entry_of(prefix + "/" + host_utf8(pat), pat, {}, &data)) {
    if (!fits_83(pat)) {
      std::vector<std::u16string> wide;
      for (auto &n : read_names(d.get())) wide.push_back(std::move(n.second));
      host_find_copy_name(data.short_name, short_name_among(pat, wide));
    }
    d.reset();
    find->entries.push_back(data);
  } else {
    std::vector<std::pair<std::string, std::u16string>> names = read_names(d.get());
    d.reset();
    std::vector<std::u16string> wide;
    wide.reserve(names.size());
    for (const auto &n : names) wide.push_back(n.second);
    std::map<std::u16string, std::u16string> shorts = short_names(wide);
    std::u16string fpat = folded(pat);
    for (const auto &[linux_name, name] : names) {
      auto it = shorts.find(name);
      std::u16string short_name = it == shorts.end() ? std::u16string() : it->second;
      if (!matches(folded(name), fpat) && (short_name.empty() || !matches(short_name, fpat)))
        continue;
      if (entry_of(prefix + "/" + linux_name, name, short_name, &data))
        find->entries.push_back(data);
    }
  }
  std::sort(find->entries.begin(), find->entries.end(),
            [](const host_find_data_t &a, const host_find_data_t &b) {
              return folded(a.name) < folded(b.name);
            });
  if (find->entries.empty()) return fail(NT_ERROR_FILE_NOT_FOUND, host_find_t(nullptr));
  *out = find->entries[0];
  find->next = 1;
  host_set_last_error(NT_ERROR_SUCCESS);
  return find.release();
}

}  // namespace

host_find_t host_find_first_file(const char16_t *pattern, host_find_data_t *out) {
  if (!pattern || !out) return fail(NT_ERROR_INVALID_PARAMETER, host_find_t(nullptr));
  return host_no_throw(host_find_t(nullptr), [&] { return find_first_file(pattern, out); });
}

bool host_find_next_file(host_find_t find, host_find_data_t *out) {
  if (!find || !out) return fail(NT_ERROR_INVALID_HANDLE, false);
  if (find->next >= find->entries.size()) return fail(NT_ERROR_NO_MORE_FILES, false);
  *out = find->entries[find->next++];
  return true;
}

bool host_find_close(host_find_t find) {
  if (!find) return fail(NT_ERROR_INVALID_HANDLE, false);
  delete find;
  return true;
}
