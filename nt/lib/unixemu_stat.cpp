// File status and file times, with the corrections that volumes keeping local times need.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_time.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "unixemu_priv.h"

using namespace unixemu;

namespace {

// The three file times the status is built from, and the attributes that came with them.
struct Times {
  int64_t access = 0;
  int64_t write = 0;
  int64_t creation = 0;
  uint32_t attributes = 0;
};

bool unixemu_stat_is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// A drive root of three characters, or a network share root ("\\server\share" with at most a
// trailing separator), in a path without its long-path prefix.
bool is_root(std::u16string_view p) {
  if (p.size() == 3 && is_letter(p[0]) && p[1] == u':' && unixemu_stat_is_sep(p[2])) return true;
  if (p.size() < 2 || !unixemu_stat_is_sep(p[0]) || !unixemu_stat_is_sep(p[1])) return false;
  size_t i = 2, server = i;
  while (i < p.size() && !unixemu_stat_is_sep(p[i])) ++i;
  if (i == server || i == p.size()) return false;
  size_t share = ++i;
  while (i < p.size() && !unixemu_stat_is_sep(p[i])) ++i;
  if (i == share) return false;
  return i == p.size() || i + 1 == p.size();
}

// Ends a share root or drive root path (in a buffer of kWideChars) with a separator, as
// GetDriveType takes it; in place, so that a status never needs memory.
void end_with_separator(char16_t *p) {
  size_t n = std::char_traits<char16_t>::length(p);
  if (n > 0 && !unixemu_stat_is_sep(p[n - 1]) && n + 1 < kWideChars) {
    p[n] = u'\\';
    p[n + 1] = u'\0';
  }
}

bool has_exec_extension(const char *path) {
  const char *dot = std::strrchr(path, '.');
  if (!dot) return false;
  static const char *const kExec[] = {".exe", ".cmd", ".bat", ".com"};
  for (const char *e : kExec)
    if (unix_nt_strcasecmp(dot, e) == 0) return true;
  return false;
}

int64_t seconds_of(int64_t ticks) { return (ticks - kEpochTicks) / kTicksPerSecond; }

// The status that a directory search gives: 0, or -1 with errno.
int search_status(const char *path, const char16_t *wide, struct stat *st) {
  for (size_t i = 3; path[0] && path[1] && path[2] && path[i]; ++i)
    if (path[i] == '?' || path[i] == '*') {
      errno = ENOENT;
      return -1;
    }
  host_find_data_t data = {};
  bool root = false;
  host_find_t find = host_find_first_file(wide, &data);
  if (find) {
    host_find_close(find);
  } else {
    uint32_t err = host_get_last_error();
    // Lack of memory says nothing about the path: it is the answer, never "no such file".
    if (err == NT_ERROR_NOT_ENOUGH_MEMORY) return fail_with(err);
    char16_t stripped[kWideChars];
    bool accepted = false;
    if (std::strpbrk(path, "./\\") != nullptr) {
      if (nt_strip_prefix_from_wide_path(wide, stripped, sizeof stripped) != 0) {
        if (host_get_last_error() == NT_ERROR_NOT_ENOUGH_MEMORY) return -1;
      } else if (is_root(stripped)) {
        end_with_separator(stripped);
        uint32_t kind = host_get_drive_type(stripped);
        if (kind == HOST_DRIVE_UNKNOWN) return fail_with(host_get_last_error());
        accepted = kind != HOST_DRIVE_NO_ROOT_DIR;
      }
    }
    if (!accepted) return fail_with(err);
    root = true;
    data = {};
    data.attributes = HOST_FILE_ATTRIBUTE_DIRECTORY;
    nt_filetime_t t = filetime_of(ticks_1980_local());
    data.creation_time = data.last_access_time = data.last_write_time = t;
  }
  *st = {};
  // The name after a drive letter decides, as the run-time's status does.
  const char *name = path;
  if (name[0] && name[1] == ':') name += 2;
  bool dir = root || (data.attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) || !*name;
  mode_t mode = dir ? (S_IFDIR | S_IEXEC) : S_IFREG;
  mode |= S_IREAD;
  if (!(data.attributes & HOST_FILE_ATTRIBUTE_READONLY)) mode |= S_IWRITE;
  if (has_exec_extension(path)) mode |= S_IEXEC;
  mode |= ((mode & 0700) >> 3) | ((mode & 0700) >> 6);
  st->st_mode = mode;
  st->st_nlink = 1;
  st->st_size = off_t(data.size);
  st->st_atim.tv_sec = time_t(seconds_of(ticks_of(data.last_access_time)));
  st->st_mtim.tv_sec = time_t(seconds_of(ticks_of(data.last_write_time)));
  st->st_ctim.tv_sec = time_t(seconds_of(ticks_of(data.creation_time)));
  return 0;
}

// Puts the file times in place of the status's own, leaving those the platform gives when it
// has no time (0, or 1 January 1980 local time).
void replace_times(struct stat *st, const Times &t, bool local_times) {
  if (t.access == 0 && t.write == 0 && t.creation == 0) return;
  // 1 January 1980 local time lies within hours of that midnight in UTC in every zone: only a
  // time within two days of it needs the zone's answer.
  constexpr int64_t kDay1980 = kEpochTicks + int64_t(315532800) * kTicksPerSecond;
  constexpr int64_t kZoneSpan = int64_t(2 * 86400) * kTicksPerSecond;
  auto near_1980 = [&](int64_t ticks) {
    return ticks > kDay1980 - kZoneSpan && ticks < kDay1980 + kZoneSpan;
  };
  const int64_t none = near_1980(t.write) || near_1980(t.access) || near_1980(t.creation)
                           ? ticks_1980_local()
                           : 0;
  auto convert = [&](int64_t ticks) {
    int64_t correction = local_times ? dst_correction(ticks) : 0;
    return time_t((ticks - kEpochTicks + correction) / kTicksPerSecond);
  };
  if (t.write != 0 && t.write != none) st->st_mtim = {convert(t.write), 0};
  auto other = [&](int64_t ticks, struct timespec *field) {
    if (ticks == 0)
      *field = st->st_mtim;
    else if (ticks != none)
      *field = {convert(ticks), 0};
  };
  other(t.access, &st->st_atim);
  other(t.creation, &st->st_ctim);
}

int stat_outside_nt(const char16_t *wide, struct stat *st) {
  int fd = host_wopen(wide, O_RDONLY, 0);
  if (fd < 0) {
    if (errno == EACCES || errno == EINVAL || errno == ENOENT) return host_wstati64(wide, st);
    return -1;
  }
  int rc = host_fstati64(fd, st);
  int e = errno;
  close(fd);
  if (rc != 0 && e == EINVAL) return host_wstati64(wide, st);
  errno = e;
  return rc;
}

// Outside the NT family: the run-time's call, retried once without a read-only attribute.
int utime_outside_nt(const char16_t *wide, const struct utimbuf *times) {
  if (host_wutime(wide, times) == 0) return 0;
  uint32_t err = host_get_last_error();
  uint32_t attrs = host_get_file_attributes(wide);
  if (err != NT_ERROR_ACCESS_DENIED || attrs == HOST_INVALID_FILE_ATTRIBUTES ||
      !(attrs & HOST_FILE_ATTRIBUTE_READONLY))
    return fail_with(err);
  attrs &= ~uint32_t(HOST_FILE_ATTRIBUTE_DIRECTORY);
  if (!host_set_file_attributes(wide, attrs & ~uint32_t(HOST_FILE_ATTRIBUTE_READONLY)))
    return fail_with(err);
  int rc = host_wutime(wide, times);
  err = host_get_last_error();
  host_set_file_attributes(wide, attrs);
  return rc == 0 ? 0 : fail_with(err);
}

// The status from the handle's calls, for files that are neither regular files nor
// directories (devices, pipes): 0, or -1 with errno.
int handle_status(const char *path, const char16_t *wide, const Times &given, bool have,
                  bool local_times, struct stat *st) {
  host_handle_t h = host_create_file(wide, HOST_FILE_READ_ATTRIBUTES, HOST_FILE_SHARE_ALL,
                                     HOST_OPEN_EXISTING, HOST_FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) {
    uint32_t err = host_get_last_error();
    if (err == NT_ERROR_INVALID_NAME) {
      errno = ENOENT;
      return -1;
    }
    return fail_with(err);
  }
  Times t = given;
  if (!have) {
    host_file_info_t info;
    if (!host_get_file_information_by_handle(h, &info)) {
      uint32_t err = host_get_last_error();
      host_close_handle(h);
      return fail_with(err);
    }
    t = {ticks_of(info.last_access_time), ticks_of(info.last_write_time),
         ticks_of(info.creation_time), info.attributes};
  }
  if (t.attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) {
    host_close_handle(h);
    if (search_status(path, wide, st) != 0) return -1;
  } else {
    int fd = host_open_osfhandle(h, O_RDONLY);
    int rc = host_fstati64(fd, st);
    int e = errno;
    close(fd);
    // A file whose times the run-time cannot express still has a status.
    if (rc != 0 && e == EINVAL) rc = search_status(path, wide, st);
    else errno = e;
    if (rc != 0) return -1;
  }
  replace_times(st, t, local_times);
  return 0;
}

}  // namespace

int unix_nt_stati64(const char *path, struct stat *st) {
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  if (!(nt_osinfo() & NT_OS_ANY_NT)) return stat_outside_nt(wide, st);
  // One look at the file gives what opening it for its attributes, asking the handle's
  // information and the descriptor's status would.
  host_file_info_t info;
  struct stat found;
  int found_errno = 0;
  std::string fs_name;
  const int kind = host_no_throw(-1, [&] {
    return host_get_file_status(wide, &info, &found, &found_errno, &fs_name);
  });
  if (kind < 0) {
    uint32_t err = host_get_last_error();
    if (err == NT_ERROR_INVALID_NAME) {
      errno = ENOENT;
      return -1;
    }
    return fail_with(err);
  }
  bool local_times;
  if (kind == 1) {
    local_times = fs_name == "FAT" || fs_name == "FAT32" ||
                  (fs_name == "CDFS" && (nt_osinfo() & (NT_OS_NT3 | NT_OS_NT4)) != 0);
  } else if (!local_time_volume(path, &local_times)) {
    return -1;
  }
  Times t;
  bool have = false;
  if (local_times) {
    host_find_data_t data;
    if (host_find_t find = host_find_first_file(wide, &data)) {
      host_find_close(find);
      t = {ticks_of(data.last_access_time), ticks_of(data.last_write_time),
           ticks_of(data.creation_time), data.attributes};
      have = true;
    }
  }
  if (kind == 0) return handle_status(path, wide, t, have, local_times, st);
  if (!have)
    t = {ticks_of(info.last_access_time), ticks_of(info.last_write_time),
         ticks_of(info.creation_time), info.attributes};
  if (t.attributes & HOST_FILE_ATTRIBUTE_DIRECTORY) {
    if (search_status(path, wide, st) != 0) return -1;
  } else if (found_errno != 0) {
    // A file whose times the run-time cannot express still has a status.
    if (search_status(path, wide, st) != 0) return -1;
  } else {
    *st = found;
  }
  replace_times(st, t, local_times);
  return 0;
}

int unix_nt_utime(const char *path, const struct utimbuf *times) {
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  if (!(nt_osinfo() & NT_OS_ANY_NT)) return utime_outside_nt(wide, times);
  int64_t access, write;
  if (times) {
    access = int64_t(times->actime) * kTicksPerSecond + kEpochTicks;
    write = int64_t(times->modtime) * kTicksPerSecond + kEpochTicks;
  } else {
    nt_filetime_t now;
    host_get_system_time_as_file_time(&now);
    access = write = ticks_of(now);
  }
  host_handle_t h = host_create_file(wide, HOST_GENERIC_READ | HOST_GENERIC_WRITE,
                                     HOST_FILE_SHARE_ALL, HOST_OPEN_EXISTING, 0);
  uint32_t restore = HOST_INVALID_FILE_ATTRIBUTES;
  if (!h) {
    uint32_t err = host_get_last_error();
    if (err != NT_ERROR_ACCESS_DENIED) return fail_with(err);
    uint32_t attrs = host_get_file_attributes(wide);
    if (attrs != HOST_INVALID_FILE_ATTRIBUTES && (attrs & HOST_FILE_ATTRIBUTE_DIRECTORY))
      return 0;
    if (attrs != HOST_INVALID_FILE_ATTRIBUTES && (attrs & HOST_FILE_ATTRIBUTE_READONLY) &&
        host_set_file_attributes(wide, attrs & ~uint32_t(HOST_FILE_ATTRIBUTE_READONLY))) {
      restore = attrs;
      h = host_create_file(wide, HOST_GENERIC_READ | HOST_GENERIC_WRITE, HOST_FILE_SHARE_ALL,
                           HOST_OPEN_EXISTING, 0);
      err = h ? uint32_t(NT_ERROR_SUCCESS) : host_get_last_error();
    }
    if (!h && (err == NT_ERROR_ACCESS_DENIED || restore == HOST_INVALID_FILE_ATTRIBUTES))
      h = host_create_file(wide, HOST_FILE_WRITE_ATTRIBUTES, HOST_FILE_SHARE_ALL,
                           HOST_OPEN_EXISTING, 0);
    if (!h) {
      err = host_get_last_error();
      if (restore != HOST_INVALID_FILE_ATTRIBUTES) host_set_file_attributes(wide, restore);
      return fail_with(err);
    }
  }
  bool local_times;
  if (!local_time_volume(path, &local_times)) {
    host_close_handle(h);
    if (restore != HOST_INVALID_FILE_ATTRIBUTES) host_set_file_attributes(wide, restore);
    return fail_with(NT_ERROR_NOT_ENOUGH_MEMORY);
  }
  if (local_times) {
    access -= dst_correction(access);
    write -= dst_correction(write);
  }
  nt_filetime_t a = filetime_of(access), w = filetime_of(write);
  bool ok = host_set_file_time(h, nullptr, &a, &w);
  uint32_t err = host_get_last_error();
  host_close_handle(h);
  if (restore != HOST_INVALID_FILE_ATTRIBUTES) host_set_file_attributes(wide, restore);
  return ok ? 0 : fail_with(err);
}
