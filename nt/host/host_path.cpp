// Windows paths: the drive map, this host's shares, the current directory and full paths.
//
// Drives: Z: is the Linux root "/" and cannot be moved; C: is <root>/drive_c, made on first use;
// host.conf's "drive.<letter> = /linux/path" maps another letter or moves C:.  Shares: host.conf's
// "share.<name> = /linux/path" makes \\<this host>\<name>.  Letters and share names compare
// without regard to case; file names keep Linux's case rules.  A drive of the network-connection
// table (host_wnet.h) stands on its share's directory under the host root.
#include "host/host.h"
#include "host/host_tape.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "host_io_priv.h"
#include "host_wnet_priv.h"

namespace {

constexpr char16_t kHostPathSep = u'\\';

struct Share {
  std::u16string name;  // upper case
  std::string host_path;
};

struct Config {
  std::string host_path[26];       // the drive's Linux directory; empty when not mapped
  std::string real_path[26];       // the same through realpath, when it differs
  bool c_default = false;          // C: is <root>/drive_c and is made on demand
  bool connected[26] = {};         // a network drive, whose directory is made on demand
  std::vector<Share> shares;
  // When each directory made on demand was last made sure of (coarse monotonic ns, 0 never):
  // once a second at most, so that a conversion seldom pays a mkdir.
  mutable std::atomic<int64_t> made_at[26] = {};
};

// The maps are built again only when the settings were read again (host.conf or the host root
// changed), so that a path conversion makes no system call for them.
struct ConfigCache {
  std::mutex mutex;
  uint64_t generation = 0;
  std::shared_ptr<const Config> config;
};

ConfigCache &config_cache() {
  static ConfigCache cache;
  return cache;
}

// Process-wide current directory: the Windows form last set, valid while the Linux working
// directory is still the one it named, and the last directory set on each drive.
struct CwdState {
  std::mutex mutex;
  std::u16string path;
  std::string host_path;
  std::u16string per_drive[26];
};

CwdState &cwd_state() {
  static CwdState state;
  return state;
}

bool host_path_is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

int host_path_drive_index(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - u'a';
  if (c >= u'A' && c <= u'Z') return c - u'A';
  return -1;
}

char16_t upper16(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

std::u16string upper16(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t &c : out) c = upper16(c);
  return out;
}

bool host_path_starts_with(std::u16string_view s, std::u16string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "/a//b/./c/../d/" -> "/a/b/d"; relative paths are taken against the working directory.
std::string normalize_linux(std::string_view path) {
  std::string full;
  if (path.empty() || path.front() != '/') {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) full = buf;
    full += '/';
  }
  full += path;
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::shared_ptr<const Config> load_config() {
  auto config = std::make_shared<Config>();
  std::string root = host_root();
  config->host_path['Z' - 'A'].assign(1, '/');
  config->host_path['C' - 'A'] = root + "/drive_c";
  config->c_default = true;
  for (const auto &[key, value] : host_settings("drive.")) {
    std::u16string letter = host_utf16(std::string_view(key).substr(6));
    int d = letter.size() == 1 ? host_path_drive_index(letter[0]) : -1;
    // Z: stays the Linux root, so that every Linux path has a Windows name.
    if (d < 0 || d == 'Z' - 'A' || value.empty() || value.front() != '/') continue;
    config->host_path[d] = normalize_linux(value);
    if (d == 'C' - 'A') config->c_default = false;
  }
  for (const nthost::NetConnection &c : nthost::net_connections()) {
    config->host_path[c.drive] = c.host_path;
    config->connected[c.drive] = true;
    if (c.drive == 'C' - 'A') config->c_default = false;
  }
  for (const auto &[key, value] : host_settings("share.")) {
    std::u16string name = upper16(host_utf16(std::string_view(key).substr(6)));
    if (name.empty() || value.empty() || value.front() != '/') continue;
    std::string host_path = normalize_linux(value);
    bool replaced = false;
    for (Share &s : config->shares)
      if (s.name == name) {
        s.host_path = host_path;
        replaced = true;
      }
    if (!replaced) config->shares.push_back({name, host_path});
  }
  for (int d = 0; d < 26; ++d) {
    if (config->host_path[d].empty()) continue;
    char buf[PATH_MAX];
    if (realpath(config->host_path[d].c_str(), buf) && config->host_path[d] != buf)
      config->real_path[d] = buf;
  }
  return config;
}

// `known`: the settings' generation as the caller has just asked for it, 0 to ask here.
std::shared_ptr<const Config> current_config(uint64_t known = 0) {
  ConfigCache &cache = config_cache();
  const uint64_t generation = known != 0 ? known : nthost::settings_generation();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (!cache.config || cache.generation != generation) {
    cache.config = load_config();
    cache.generation = generation;
  }
  return cache.config;
}

// GetFullPathName's clean-up of an absolute path (separators already backslashes): `root` is
// the part that ".." cannot climb above ("C:", "\\.", "\\srv\shr"), `rest` what follows the
// separator behind it.  A name that ends in one period loses it; the last name loses all its
// trailing periods and spaces unless the path ends with a separator, and when nothing is left
// of it (a name of periods and spaces other than "." and "..") the separator before it stays.
// A drive or device root always keeps its separator, a share root only when the path ended
// there with one.
// Built in place, name by name: each name is cut as a name inside the path, and the one left
// last is cut again as the last (which takes off all that the first cut would).
std::u16string normalize_tail(std::u16string_view root, std::u16string_view rest,
                              bool share_root) {
  bool trailing = !rest.empty() && rest.back() == kHostPathSep;
  const bool nothing_after = rest.empty();
  std::u16string out;
  out.reserve(root.size() + rest.size() + 2);
  out.assign(root);
  if (!share_root) out += kHostPathSep;
  const size_t base = out.size();
  size_t names = 0;
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && !host_path_is_sep(rest[n])) ++n;
    std::u16string_view part = rest.substr(0, n);
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (names > 0) {
        const size_t sep = out.rfind(kHostPathSep);
        out.resize(sep == std::u16string::npos || sep < base ? base : sep);
        --names;
      }
      continue;
    }
    if (part.size() >= 2 && part.back() == u'.' && part[part.size() - 2] != u'.')
      part.remove_suffix(1);
    if (names > 0 || share_root) out += kHostPathSep;
    out += part;
    ++names;
  }
  if (names > 0 && !trailing) {
    while (out.size() > base && (out.back() == u'.' || out.back() == u' ')) out.pop_back();
    // Only the last name can be left empty: "." and ".." are resolved already, and another
    // name loses one period only when a character other than a period stays before it.
    if (out.size() == base || out.back() == kHostPathSep) {
      if (out.size() > base) out.pop_back();
      --names;
      trailing = true;
    }
  }
  if (names == 0 ? share_root && (trailing || nothing_after) : trailing) out += kHostPathSep;
  return out;
}

// An absolute path: drive ("C:\.."), device ("\\.\.." or "\\?\.." written with slashes) or
// UNC ("\\server\share\..").
std::u16string normalize_absolute(const std::u16string &p) {
  if (p.size() >= 3 && p[1] == u':' && p[2] == kHostPathSep)
    return normalize_tail(p.substr(0, 2), std::u16string_view(p).substr(3), false);
  if (p.size() >= 3 && (p[2] == u'.' || p[2] == u'?') && (p.size() == 3 || p[3] == kHostPathSep)) {
    std::u16string_view rest = p.size() > 4 ? std::u16string_view(p).substr(4) : u"";
    return normalize_tail(p.substr(0, 3), rest, false);
  }
  size_t server_end = p.find(kHostPathSep, 2);
  if (server_end == std::u16string::npos) return p;
  size_t share_end = p.find(kHostPathSep, server_end + 1);
  if (share_end == std::u16string::npos) return p;
  return normalize_tail(p.substr(0, share_end), std::u16string_view(p).substr(share_end + 1),
                        true);
}

// The root of a full path that a rooted path ("\x") is taken against: "C:" or "\\srv\shr".
std::u16string root_of(const std::u16string &full) {
  if (full.size() >= 2 && full[1] == u':') return full.substr(0, 2);
  if (host_path_starts_with(full, u"\\\\")) {
    size_t server_end = full.find(kHostPathSep, 2);
    if (server_end == std::u16string::npos) return full;
    size_t share_end = full.find(kHostPathSep, server_end + 1);
    return share_end == std::u16string::npos ? full : full.substr(0, share_end);
  }
  return full.substr(0, 2);
}

uint32_t current_directory(std::u16string *out);

// A drive path that is its own full form ("C:\dir\name"): backslashes only, each name there,
// none of them "." or "..", and none ending in a period or a space, which the clean-up would
// take off.  Most paths the system passes are written so; they need no copy and no clean-up.
bool already_full(std::u16string_view p) {
  if (p.size() < 4 || host_path_drive_index(p[0]) < 0 || p[1] != u':' || p[2] != kHostPathSep)
    return false;
  size_t start = 3;
  for (size_t i = 3; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != kHostPathSep) {
      if (p[i] == u'/') return false;
      continue;
    }
    const std::u16string_view name = p.substr(start, i - start);
    if (name.empty() || name == u"." || name == u".." || name.back() == u'.' ||
        name.back() == u' ')
      return false;
    start = i + 1;
  }
  return true;
}

// ### Reserved device names (NUL, CON, COM1 ...) are ordinary file names here, and names keep
// Linux's case rules: no Windows program of the system relies on either.
uint32_t full_path(std::u16string_view in, std::u16string *out) {
  if (in.empty()) return NT_ERROR_INVALID_NAME;
  // The long-path form is the one the system passes through untouched.
  if (host_path_starts_with(in, u"\\\\?\\")) {
    *out = in;
    return NT_ERROR_SUCCESS;
  }
  std::u16string p(in);
  for (char16_t &c : p)
    if (c == u'/') c = kHostPathSep;
  if (p.size() >= 2 && p[0] == kHostPathSep && p[1] == kHostPathSep) {
    *out = normalize_absolute(p);
    return NT_ERROR_SUCCESS;
  }
  if (p.size() >= 2 && p[1] == u':' && host_path_drive_index(p[0]) >= 0) {
    if (p.size() >= 3 && p[2] == kHostPathSep) {
      *out = normalize_absolute(p);
      return NT_ERROR_SUCCESS;
    }
    // Drive-relative: against the drive's own current directory.
    int d = host_path_drive_index(p[0]);
    std::u16string base;
    uint32_t rc = current_directory(&base);
    if (rc != NT_ERROR_SUCCESS) return rc;
    if (!(base.size() >= 2 && base[1] == u':' && host_path_drive_index(base[0]) == d)) {
      CwdState &state = cwd_state();
      std::lock_guard<std::mutex> lock(state.mutex);
      base = state.per_drive[d];
    }
    if (base.empty()) base = std::u16string(1, upper16(p[0])) + u":\\";
    *out = normalize_absolute(p.size() == 2 ? base : base + kHostPathSep + p.substr(2));
    return NT_ERROR_SUCCESS;
  }
  std::u16string cwd;
  uint32_t rc = current_directory(&cwd);
  if (rc != NT_ERROR_SUCCESS) return rc;
  std::u16string joined = p[0] == kHostPathSep ? root_of(cwd) + p : cwd + kHostPathSep + p;
  *out = normalize_absolute(joined);
  return NT_ERROR_SUCCESS;
}

// The Windows form of a Linux path through the drive map (longest drive directory wins).
std::u16string windows_name(const Config &config, const std::string &linux_path) {
  int best = 'Z' - 'A';
  size_t best_len = 0;
  for (int d = 0; d < 26; ++d) {
    for (const std::string *dir : {&config.host_path[d], &config.real_path[d]}) {
      if (dir->empty() || *dir == "/") continue;
      bool under = linux_path == *dir ||
                   (linux_path.size() > dir->size() &&
                    linux_path.compare(0, dir->size(), *dir) == 0 && linux_path[dir->size()] == '/');
      if (under && dir->size() > best_len) {
        best = d;
        best_len = dir->size();
      }
    }
  }
  std::u16string out(1, char16_t(u'A' + best));
  out += u":\\";
  std::string_view rest = std::string_view(linux_path).substr(best_len);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // ### A Linux name holding a backslash reads back as two names.
  for (char16_t c : host_utf16(rest)) out += c == u'/' ? kHostPathSep : c;
  return out;
}

uint32_t current_directory(std::u16string *out) {
  char buf[PATH_MAX];
  const char *cwd = getcwd(buf, sizeof buf);
  int err = errno;
  CwdState &state = cwd_state();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.path.empty() && (!cwd || state.host_path == cwd)) {
      *out = state.path;
      return NT_ERROR_SUCCESS;
    }
  }
  if (!cwd) return host_errno_to_win32(err);
  *out = windows_name(*current_config(), normalize_linux(cwd));
  return NT_ERROR_SUCCESS;
}

// True when `rest` is ASCII names each behind one separator ("\a\b.c"), none of them "." or
// "..": its Linux form is the text itself with slashes.
bool plain_names(std::u16string_view rest) {
  if (rest.empty() || !host_path_is_sep(rest.front()) || host_path_is_sep(rest.back()))
    return false;
  size_t start = 1;
  for (size_t i = 1; i <= rest.size(); ++i) {
    if (i < rest.size() && !host_path_is_sep(rest[i])) {
      if (rest[i] >= 0x80) return false;
      continue;
    }
    const std::u16string_view name = rest.substr(start, i - start);
    if (name.empty() || name == u"." || name == u"..") return false;
    start = i + 1;
  }
  return true;
}

// Appends the Linux form of the names of `rest` ("a\b\..\c") to a drive or share directory,
// with "." dropped and ".." never above the directory; built in place, name by name.
std::string join_linux(const std::string &dir, std::u16string_view rest) {
  std::string out;
  out.reserve(dir.size() + rest.size() + 1);
  if (dir != "/") out = dir;
  if (plain_names(rest)) {
    for (char16_t c : rest) out.push_back(host_path_is_sep(c) ? '/' : char(c));
    return out;
  }
  const size_t base = out.size();
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && !host_path_is_sep(rest[n])) ++n;
    std::u16string_view part = rest.substr(0, n);
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (out.size() > base) out.resize(out.rfind('/'));
      continue;
    }
    out += '/';
    nthost::append_utf8(&out, part);
  }
  if (out.empty()) out.push_back('/');
  return out;
}

// The directory of a connected drive and the two above it (<root>/net/<host>/<share>).
void make_share_dir(const std::string &dir) {
  size_t host = dir.rfind('/');
  size_t net = host == std::string::npos || host == 0 ? std::string::npos : dir.rfind('/', host - 1);
  if (net != std::string::npos) mkdir(dir.substr(0, net).c_str(), 0755);
  if (host != std::string::npos) mkdir(dir.substr(0, host).c_str(), 0755);
  mkdir(dir.c_str(), 0755);
}

uint32_t map_drive(int d, std::u16string_view rest, std::string *host_path,
                   uint64_t generation) {
  std::shared_ptr<const Config> config = current_config(generation);
  const std::string &dir = config->host_path[d];
  if (dir.empty()) return NT_ERROR_INVALID_DRIVE;
  if ((d == 'C' - 'A' && config->c_default) || config->connected[d]) {
    const int64_t now = nthost::coarse_monotonic_ns();
    const int64_t made = config->made_at[d].load(std::memory_order_relaxed);
    if (made == 0 || now - made >= 1000000000) {
      if (config->connected[d]) make_share_dir(dir);
      else mkdir(dir.c_str(), 0755);
      config->made_at[d].store(now, std::memory_order_relaxed);
    }
  }
  *host_path = join_linux(dir, rest);
  return NT_ERROR_SUCCESS;
}

// `unc` is "server\share\rest" (after the leading backslashes).
uint32_t map_unc(std::u16string_view unc, std::string *host_path, uint64_t generation) {
  size_t n = 0;
  while (n < unc.size() && !host_path_is_sep(unc[n])) ++n;
  std::u16string_view server = unc.substr(0, n);
  unc.remove_prefix(n < unc.size() ? n + 1 : n);
  if (server.empty() || !host_is_local_machine(host_utf8(server))) return NT_ERROR_BAD_NETPATH;
  n = 0;
  while (n < unc.size() && !host_path_is_sep(unc[n])) ++n;
  std::u16string share = upper16(unc.substr(0, n));
  unc.remove_prefix(n < unc.size() ? n + 1 : n);
  std::shared_ptr<const Config> config = current_config(generation);
  for (const Share &s : config->shares) {
    if (s.name != share) continue;
    *host_path = join_linux(s.host_path, unc);
    return NT_ERROR_SUCCESS;
  }
  return NT_ERROR_BAD_NET_NAME;
}

// "X:" or "X:\rest" after a device or long-path prefix.
bool is_drive_spec(std::u16string_view s) {
  return s.size() >= 2 && host_path_drive_index(s[0]) >= 0 && s[1] == u':' &&
         (s.size() == 2 || host_path_is_sep(s[2]));
}

// `generation` as for current_config.
uint32_t to_linux(std::u16string_view path, std::string *host_path, uint64_t generation = 0) {
  if (host_path_starts_with(path, u"\\\\?\\")) {
    std::u16string_view rest = path.substr(4);
    if (rest.size() >= 4 && upper16(rest.substr(0, 3)) == u"UNC" && host_path_is_sep(rest[3]))
      return map_unc(rest.substr(4), host_path, generation);
    if (is_drive_spec(rest))
      return map_drive(host_path_drive_index(rest[0]), rest.substr(2), host_path, generation);
    return NT_ERROR_PATH_NOT_FOUND;
  }
  if (already_full(path))
    return map_drive(host_path_drive_index(path[0]), path.substr(2), host_path, generation);
  std::u16string full;
  uint32_t rc = full_path(path, &full);
  if (rc != NT_ERROR_SUCCESS) return rc;
  if (host_path_starts_with(full, u"\\\\.\\") || host_path_starts_with(full, u"\\\\?\\")) {
    std::u16string_view rest = std::u16string_view(full).substr(4);
    if (is_drive_spec(rest))
      return map_drive(host_path_drive_index(rest[0]), rest.substr(2), host_path, generation);
    // Tape drives are files of the host root; other devices (pipes, the driver's control
    // devices) are not files.
    if (host_tape_device_path(rest, host_path)) return NT_ERROR_SUCCESS;
    return NT_ERROR_FILE_NOT_FOUND;
  }
  if (host_path_starts_with(full, u"\\\\"))
    return map_unc(std::u16string_view(full).substr(2), host_path, generation);
  if (!is_drive_spec(full)) return NT_ERROR_INVALID_NAME;
  return map_drive(host_path_drive_index(full[0]), std::u16string_view(full).substr(2), host_path,
                   generation);
}

// SetCurrentDirectory.  Everything the record of the directory needs is allocated before the
// Linux directory changes, so that running out of memory never leaves the two apart.
bool set_current_directory(const char16_t *path) {
  if (!path) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return false;
  }
  std::u16string full;
  uint32_t rc = full_path(path, &full);
  // The directory is kept in its plain form, without the long-path prefix.
  if (rc == NT_ERROR_SUCCESS && host_path_starts_with(full, u"\\\\?\\")) {
    std::u16string_view rest = std::u16string_view(full).substr(4);
    if (rest.size() >= 4 && upper16(rest.substr(0, 3)) == u"UNC" && host_path_is_sep(rest[3]))
      rc = full_path(u"\\\\" + std::u16string(rest.substr(4)), &full);
    else if (is_drive_spec(rest))
      rc = full_path(std::u16string(rest) + (rest.size() == 2 ? u"\\" : u""), &full);
  }
  std::string host_path;
  if (rc == NT_ERROR_SUCCESS) rc = to_linux(full, &host_path);
  if (rc != NT_ERROR_SUCCESS) {
    host_set_last_error(rc);
    return false;
  }
  struct stat st;
  if (stat(host_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    host_set_last_error(NT_ERROR_DIRECTORY);
    return false;
  }
  // Windows keeps the directory without a trailing separator except at a drive's root.
  while (full.size() > 3 && full.back() == kHostPathSep) full.pop_back();
  int drive = full.size() >= 2 && full[1] == u':' ? host_path_drive_index(full[0]) : -1;
  std::u16string drive_path = drive >= 0 ? full : std::u16string();
  std::string linux_cwd;
  linux_cwd.reserve(PATH_MAX);  // no path that chdir or getcwd takes is longer
  if (chdir(host_path.c_str()) != 0) {
    host_set_last_error(host_errno_to_win32(errno));
    return false;
  }
  char buf[PATH_MAX];
  linux_cwd.assign(getcwd(buf, sizeof buf) ? buf : host_path.c_str());
  CwdState &state = cwd_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.path.swap(full);
  state.host_path.swap(linux_cwd);
  if (drive >= 0) state.per_drive[drive].swap(drive_path);
  return true;
}

// GetFullPathName's and GetCurrentDirectory's answer for a result of `text`.
uint32_t host_path_copy_out(std::u16string_view text, uint32_t out_chars, char16_t *out) {
  if (text.size() >= out_chars) return uint32_t(text.size() + 1);
  text.copy(out, text.size());
  out[text.size()] = u'\0';
  return uint32_t(text.size());
}

}  // namespace

uint32_t host_get_full_path_name(const char16_t *path, uint32_t out_chars, char16_t *out) {
  return host_no_throw(0u, [&]() -> uint32_t {
    if (!path || (out_chars > 0 && !out)) {
      host_set_last_error(NT_ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Copied straight out unless the caller's buffer holds the path itself.
    const std::u16string_view text(path);
    const auto at = reinterpret_cast<uintptr_t>(out), from = reinterpret_cast<uintptr_t>(path);
    const bool apart = at + uintptr_t(out_chars) * 2 <= from || from + (text.size() + 1) * 2 <= at;
    if (apart && already_full(text)) return host_path_copy_out(text, out_chars, out);
    std::u16string full;
    uint32_t rc = full_path(path, &full);
    if (rc != NT_ERROR_SUCCESS) {
      host_set_last_error(rc);
      return 0;
    }
    return host_path_copy_out(full, out_chars, out);
  });
}

uint32_t host_get_current_directory(uint32_t out_chars, char16_t *out) {
  return host_no_throw(0u, [&]() -> uint32_t {
    if (out_chars > 0 && !out) {
      host_set_last_error(NT_ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::u16string cwd;
    uint32_t rc = current_directory(&cwd);
    if (rc != NT_ERROR_SUCCESS) {
      host_set_last_error(rc);
      return 0;
    }
    return host_path_copy_out(cwd, out_chars, out);
  });
}

bool host_set_current_directory(const char16_t *path) {
  return host_no_throw(false, [&] { return set_current_directory(path); });
}

uint32_t host_to_linux_path(const char16_t *path, std::string *host_path) {
  if (!path || !host_path) return NT_ERROR_INVALID_PARAMETER;
  return host_no_throw_status([&] { return to_linux(path, host_path); });
}

uint32_t nthost::linux_path_at(const char16_t *path, uint64_t generation, std::string *host_path) {
  if (!path || !host_path) return NT_ERROR_INVALID_PARAMETER;
  return host_no_throw_status([&] { return to_linux(path, host_path, generation); });
}

std::u16string host_from_linux_path(std::string_view host_path) {
  return windows_name(*current_config(), normalize_linux(host_path));
}

uint32_t host_logical_drives() {
  return host_no_throw(0u, [] {
    std::shared_ptr<const Config> config = current_config();
    uint32_t bits = 0;
    for (int d = 0; d < 26; ++d)
      if (!config->host_path[d].empty()) bits |= 1u << d;
    return bits;
  });
}
