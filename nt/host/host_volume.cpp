// Volumes: which drive or share a path lies on, the kind of each volume (host.conf's volume
// table, "volume.<letter>" or "volume.<share>" = FAT | FAT32 | CDFS | NTFS | DEZO, NTFS by
// default), drive kinds and volume information.  A drive of the network-connection table is
// remote.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host_file_priv.h"
#include "host_io_priv.h"
#include "host_wnet_priv.h"

namespace nthost {
namespace {

constexpr char16_t kHostVolumeSep = u'\\';

bool host_volume_is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

int host_volume_drive_index(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - u'a';
  if (c >= u'A' && c <= u'Z') return c - u'A';
  return -1;
}

bool host_volume_starts_with(std::u16string_view s, std::u16string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Whether s begins with prefix, where a backslash of the prefix stands for either separator.
bool starts_with_seps(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] == kHostVolumeSep ? !host_volume_is_sep(s[i]) : s[i] != prefix[i]) return false;
  return true;
}

bool only_separators(std::u16string_view s) {
  for (char16_t c : s)
    if (!host_volume_is_sep(c)) return false;
  return true;
}

bool same_text_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The full path in backslash form; the long form is taken as it stands.
uint32_t full_form(const char16_t *path, std::u16string *out) {
  if (!path || !*path) return NT_ERROR_INVALID_NAME;
  std::u16string full;
  if (host_volume_starts_with(path, u"\\\\?\\") || host_volume_starts_with(path, u"\\\\.\\")) {
    full = path;
  } else {
    std::vector<char16_t> buf(1024);
    uint32_t n = host_get_full_path_name(path, uint32_t(buf.size()), buf.data());
    if (n >= buf.size()) {
      buf.resize(n);
      n = host_get_full_path_name(path, uint32_t(buf.size()), buf.data());
    }
    if (n == 0 || n >= buf.size()) return host_get_last_error();
    full.assign(buf.data(), n);
  }
  for (char16_t &c : full)
    if (c == u'/') c = kHostVolumeSep;
  *out = std::move(full);
  return NT_ERROR_SUCCESS;
}

// The root of a drive: "C:\".
std::u16string root_text(const Volume &v) {
  return std::u16string(1, char16_t(u'A' + v.drive)) + u":\\";
}

// A path that names a root the way GetDriveType also takes it: "C:" alone.
std::u16string as_root(const char16_t *root) {
  std::u16string r(root);
  if (r.size() == 2 && host_volume_drive_index(r[0]) >= 0 && r[1] == u':') r += kHostVolumeSep;
  return r;
}

// The volume table, built again only when the settings were read again, so that asking a
// volume's kind makes no system call for it; `known` as for volume_fs_name.
using HostVolumeTable = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<const HostVolumeTable> volume_table(uint64_t known) {
  static std::mutex mutex;
  static uint64_t cached_generation = 0;
  static std::shared_ptr<const HostVolumeTable> table;
  const uint64_t generation = known != 0 ? known : nthost::settings_generation();
  std::lock_guard<std::mutex> lock(mutex);
  if (!table || cached_generation != generation) {
    table = std::make_shared<const HostVolumeTable>(host_settings("volume."));
    cached_generation = generation;
  }
  return table;
}

}  // namespace

uint32_t volume_of(const char16_t *path, Volume *out) {
  *out = Volume();
  // The long and device forms are read where they stand (full_form would only copy them);
  // other paths are made full.
  std::u16string full;
  std::u16string_view v = path ? std::u16string_view(path) : std::u16string_view();
  if (!(host_volume_starts_with(v, u"\\\\?\\") || host_volume_starts_with(v, u"\\\\.\\"))) {
    uint32_t rc = full_form(path, &full);
    if (rc != NT_ERROR_SUCCESS) return rc;
    v = full;
  }
  bool unc = false;
  if (starts_with_seps(v, u"\\\\?\\UNC\\")) {
    v.remove_prefix(8);
    unc = true;
  } else if (starts_with_seps(v, u"\\\\?\\") || starts_with_seps(v, u"\\\\.\\")) {
    v.remove_prefix(4);
  } else if (host_volume_starts_with(v, u"\\\\")) {
    v.remove_prefix(2);
    unc = true;
  }
  if (!unc) {
    if (v.size() < 2 || host_volume_drive_index(v[0]) < 0 || v[1] != u':')
      return NT_ERROR_PATH_NOT_FOUND;
    out->drive = host_volume_drive_index(v[0]);
    out->root = only_separators(v.substr(2));
    return NT_ERROR_SUCCESS;
  }
  size_t n = 0;
  while (n < v.size() && !host_volume_is_sep(v[n])) ++n;
  if (n == 0) return NT_ERROR_BAD_NETPATH;
  v.remove_prefix(n < v.size() ? n + 1 : n);
  n = 0;
  while (n < v.size() && !host_volume_is_sep(v[n])) ++n;
  if (n == 0) return NT_ERROR_BAD_NET_NAME;
  out->share = std::u16string(v.substr(0, n));
  out->root = only_separators(v.substr(n));
  return NT_ERROR_SUCCESS;
}

std::string volume_fs_name(const Volume &volume, uint64_t generation) {
  std::string name = volume.drive >= 0 ? std::string(1, char('A' + volume.drive))
                                       : host_utf8(volume.share);
  // A one-letter key is always a drive, so a one-letter share keeps the default.
  if (volume.drive < 0 && name.size() < 2) return "NTFS";
  std::string kind = "NTFS";
  std::shared_ptr<const HostVolumeTable> table = volume_table(generation);
  for (const auto &[key, value] : *table)
    if (same_text_nocase(std::string_view(key).substr(7), name) && !value.empty()) kind = value;
  return kind;
}

bool fs_is_fat(const std::string &fs_name) { return fs_name == "FAT" || fs_name == "FAT32"; }

bool same_volume(const Volume &a, const Volume &b) {
  if (a.drive >= 0 || b.drive >= 0) return a.drive == b.drive;
  std::string x = host_utf8(a.share), y = host_utf8(b.share);
  return same_text_nocase(x, y);
}

uint32_t volume_serial(const Volume &volume) {
  // FNV-1a of the volume's name in upper case.
  std::string name = volume.drive >= 0 ? std::string(1, char('A' + volume.drive))
                                       : host_utf8(volume.share);
  uint32_t h = 2166136261u;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    h = (h ^ uint8_t(c)) * 16777619u;
  }
  return h;
}

}  // namespace nthost

using namespace nthost;

namespace {

uint32_t drive_type(const char16_t *root) {
  std::u16string r;
  if (root) {
    r = as_root(root);
  } else {
    char16_t cwd[1024];
    uint32_t n = host_get_current_directory(1024, cwd);
    if (n == 0 && host_get_last_error() == NT_ERROR_NOT_ENOUGH_MEMORY) return HOST_DRIVE_UNKNOWN;
    if (n == 0 || n >= 1024) return HOST_DRIVE_NO_ROOT_DIR;
    r.assign(cwd, n);
  }
  Volume v;
  uint32_t rc = volume_of(r.c_str(), &v);
  // Lack of memory is no answer about the root: it must not read as "no root here".
  if (rc == NT_ERROR_NOT_ENOUGH_MEMORY) return fail(rc, uint32_t(HOST_DRIVE_UNKNOWN));
  if (rc != NT_ERROR_SUCCESS) return HOST_DRIVE_NO_ROOT_DIR;
  // Without a root the current directory's volume is meant.
  if (root && !v.root) return HOST_DRIVE_NO_ROOT_DIR;
  std::string host_path;
  struct stat st;
  std::u16string rt = v.drive >= 0 ? root_text(v) : r;
  rc = host_to_linux_path(rt.c_str(), &host_path);
  if (rc == NT_ERROR_NOT_ENOUGH_MEMORY) return fail(rc, uint32_t(HOST_DRIVE_UNKNOWN));
  if (rc != NT_ERROR_SUCCESS || stat(host_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return HOST_DRIVE_NO_ROOT_DIR;
  if (v.drive < 0 || net_connection(v.drive, nullptr)) return HOST_DRIVE_REMOTE;
  return volume_fs_name(v) == "CDFS" ? HOST_DRIVE_CDROM : HOST_DRIVE_FIXED;
}

// The volume root last found to be a directory, kept per thread for a second at most while the
// settings stay the same: a time change asks for its volume's kind on every file it changes.
struct FoundVolumeRoot {
  static constexpr size_t kBytes = 1024;
  bool valid;
  uint64_t generation;
  int64_t at;
  size_t len;
  char host_path[kBytes];
};
thread_local FoundVolumeRoot found_volume_root;

bool volume_root_is_directory(const std::string &host_path) {
  FoundVolumeRoot &last = found_volume_root;
  const uint64_t generation = settings_generation();
  const int64_t now = coarse_monotonic_ns();
  if (last.valid && last.generation == generation && now >= last.at &&
      now - last.at < 1000000000 && last.len == host_path.size() &&
      std::memcmp(last.host_path, host_path.data(), host_path.size()) == 0)
    return true;
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (host_path.size() <= sizeof last.host_path) {
    host_path.copy(last.host_path, host_path.size());
    last.len = host_path.size();
    last.generation = generation;
    last.at = now;
    last.valid = true;
  }
  return true;
}

bool get_volume_information(const char16_t *root, char16_t *fs_name, uint32_t fs_name_chars,
                            uint32_t *serial, uint32_t *fs_flags) {
  std::u16string r;
  if (root) {
    r = root;
  } else {
    char16_t cwd[1024];
    uint32_t n = host_get_current_directory(1024, cwd);
    if (n == 0 || n >= 1024) return false;
    Volume cv;
    uint32_t rc = volume_of(cwd, &cv);
    if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
    r = cv.drive >= 0 ? root_text(cv) : std::u16string(cwd, n);
  }
  Volume v;
  uint32_t rc = volume_of(r.c_str(), &v);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  if (root && !v.root) return fail(NT_ERROR_DIR_NOT_ROOT, false);
  std::string host_path;
  rc = host_to_linux_path(r.c_str(), &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  if (!volume_root_is_directory(host_path)) return fail(NT_ERROR_PATH_NOT_FOUND, false);
  // Everything is found before anything is written, so that a call that runs out of memory
  // leaves the outputs untouched.
  std::string kind = volume_fs_name(v);
  std::u16string wide = host_utf16(kind);
  uint32_t number = volume_serial(v);
  if (fs_name) {
    if (wide.size() >= fs_name_chars) return fail(NT_ERROR_MORE_DATA, false);
    wide.copy(fs_name, wide.size());
    fs_name[wide.size()] = u'\0';
  }
  if (serial) *serial = number;
  if (fs_flags) {
    if (kind == "NTFS")
      *fs_flags = HOST_FILE_CASE_SENSITIVE_SEARCH | HOST_FILE_CASE_PRESERVED_NAMES |
                  HOST_FILE_UNICODE_ON_DISK | HOST_FILE_PERSISTENT_ACLS;
    else if (kind == "CDFS")
      *fs_flags = HOST_FILE_UNICODE_ON_DISK | HOST_FILE_READ_ONLY_VOLUME;
    else
      *fs_flags = HOST_FILE_CASE_PRESERVED_NAMES | HOST_FILE_UNICODE_ON_DISK;
  }
  return true;
}

}  // namespace

uint32_t host_get_drive_type(const char16_t *root) {
  return host_no_throw(uint32_t(HOST_DRIVE_UNKNOWN), [&] { return drive_type(root); });
}

bool host_get_volume_information(const char16_t *root, char16_t *fs_name,
                                 uint32_t fs_name_chars, uint32_t *serial,
                                 uint32_t *fs_flags) {
  return host_no_throw(false, [&] {
    return get_volume_information(root, fs_name, fs_name_chars, serial, fs_flags);
  });
}
