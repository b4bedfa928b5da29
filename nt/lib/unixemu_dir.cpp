// Directory streams over the platform's directory searches.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host/host.h"
#include "host/host_file.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "unixemu_priv.h"

namespace {

// A pattern of this many bytes or more, with "\*.*" added, would not fit a path buffer.
constexpr size_t kMaxDirPath = 1020;

template <size_t N>
void copy_mb(char (&dst)[N], const char16_t *src) {
  std::string mb = host_utf8(src);
  size_t n = mb.size() < N - 1 ? mb.size() : N - 1;
  std::memcpy(dst, mb.data(), n);
  dst[n] = '\0';
}

void keep(unix_nt_DIR *dir, const host_find_data_t &data) {
  unix_nt_find_data_t &f = dir->find;
  f.attributes = data.attributes;
  f.creation_time = data.creation_time;
  f.last_access_time = data.last_access_time;
  f.last_write_time = data.last_write_time;
  f.size = data.size;
  copy_mb(f.name, data.name);
  copy_mb(f.short_name, data.short_name);
}

struct unix_nt_dirent *entry_of(unix_nt_DIR *dir) {
  size_t len = std::strlen(dir->find.name);
  dir->entry.d_namlen = uint16_t(len);
  dir->entry.d_reclen = uint16_t(len + 5);
  std::memcpy(dir->entry.d_name, dir->find.name, len + 1);
  return &dir->entry;
}

// The start of the last character of a UTF-8 text.
size_t last_char(const std::string &s) {
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

namespace {

// The answer of a directory call whose conversions ran out of memory.
template <class T>
T *out_of_memory() {
  errno = ENOMEM;
  return nullptr;
}

unix_nt_DIR *open_dir(const char *path) {
  std::string pattern(path);
  if (!pattern.empty()) {
    size_t last = last_char(pattern);
    if (pattern[last] == '/' || pattern[last] == '\\') pattern.erase(last);
  }
  pattern += "\\*.*";
  unixemu::WidePath wide;
  if (!unixemu::wide_path(pattern.c_str(), wide)) return nullptr;
  // Owned until it is handed out: a name that cannot be converted must not leak the stream or
  // its search.
  std::unique_ptr<unix_nt_DIR, int (*)(unix_nt_DIR *)> dir(new (std::nothrow) unix_nt_DIR(),
                                                            unix_nt_closedir);
  if (!dir) return out_of_memory<unix_nt_DIR>();
  host_find_data_t data;
  host_find_t search = host_find_first_file(wide, &data);
  if (!search) {
    uint32_t err = host_get_last_error();
    // A directory with nothing in it is an empty stream, not an error.
    if (err == NT_ERROR_FILE_NOT_FOUND || err == NT_ERROR_NO_MORE_FILES) return dir.release();
    unixemu::fail_with(err);
    return nullptr;
  }
  dir->first_pending = 1;
  dir->search = search;
  keep(dir.get(), data);
  return dir.release();
}

}  // namespace

unix_nt_DIR *unix_nt_opendir(const char *path) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  if (std::strlen(path) >= kMaxDirPath) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return host_no_throw_with(out_of_memory<unix_nt_DIR>, [&] { return open_dir(path); });
}

struct unix_nt_dirent *unix_nt_readdir(unix_nt_DIR *dir) {
  if (!dir) {
    errno = EBADF;
    return nullptr;
  }
  if (dir->first_pending) {
    dir->first_pending = 0;
    return entry_of(dir);
  }
  if (!dir->search) return nullptr;
  host_find_data_t data;
  if (!host_find_next_file(static_cast<host_find_t>(dir->search), &data)) return nullptr;
  return host_no_throw_with(out_of_memory<struct unix_nt_dirent>, [&] {
    keep(dir, data);
    return entry_of(dir);
  });
}

int unix_nt_closedir(unix_nt_DIR *dir) {
  if (!dir) return 0;
  if (dir->search) host_find_close(static_cast<host_find_t>(dir->search));
  delete dir;
  return 0;
}
