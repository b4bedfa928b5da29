// File calls on Windows paths: open, streams, access, directories, deleting, renaming, file
// lengths and stream positions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "host/host.h"
#include "host/host_file.h"
#include "host/host_time.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"
#include "unixemu_priv.h"

using unixemu::WidePath;
using unixemu::fail_with;
using unixemu::wide_path;

namespace {

// Retries of a move that meets a sharing violation, and the pause between them.
constexpr int kShareRetries = 10;
constexpr uint32_t kShareRetryMs = 200;

// unlink's mapping of the last Windows error.
int delete_errno(uint32_t code) {
  switch (code) {
    case NT_ERROR_FILE_NOT_FOUND:
    case NT_ERROR_PATH_NOT_FOUND: return ENOENT;
    case NT_ERROR_ACCESS_DENIED:
    case NT_ERROR_SHARING_VIOLATION: return EACCES;
    case NT_ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    default: return EINVAL;
  }
}

// True when the host call that just failed ran out of memory.  Such a failure tells nothing
// about the file, so a call answers with it instead of going on as if the file had answered.
bool unixemu_file_out_of_memory() { return host_get_last_error() == NT_ERROR_NOT_ENOUGH_MEMORY; }

}  // namespace

int unix_nt_open(const char *path, int flags, ...) {
  int mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, int);
    va_end(args);
  }
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  return host_wopen(wide, flags, mode);
}

int unix_nt_close(int fd) { return close(fd); }

int unix_nt_fclose(FILE *f) { return std::fclose(f); }

int unix_nt_fstati64(int fd, struct stat *st) { return host_fstati64(fd, st); }

int unix_nt_access(const char *path, int mode) {
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  return host_waccess(wide, mode);
}

int unix_nt_chmod(const char *path, int mode) {
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  return host_wchmod(wide, mode);
}

int unix_nt_mkdir(const char *path) {
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  return host_wmkdir(wide);
}

int unix_nt_rmdir(const char *path) {
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  if (int e = host_injected_file_errno("file.fail.remove", wide)) return errno = e, -1;
  return host_wrmdir(wide);
}

FILE *unix_nt_fopen(const char *path, const char *mode) {
  WidePath wide;
  if (!wide_path(path, wide)) return nullptr;
  if (!mode) {
    errno = EINVAL;
    return nullptr;
  }
  if (mode[0] != 'w') {
    if (std::strlen(mode) > 9) {
      errno = EINVAL;
      return nullptr;
    }
    return host_wfopen(wide, mode);
  }
  // Opened without truncation and emptied through the descriptor: replacing the file would
  // fail on a hidden or system file, and would lose what the file carries besides its data.
  // Text and binary modes are one on this platform.
  int flags = (std::strchr(mode, '+') ? O_RDWR : O_WRONLY) | O_CREAT;
  int fd = host_wopen(wide, flags, 0600);
  if (fd < 0) return nullptr;
  // The stream is made before the file is emptied, so that a stream without memory leaves the
  // data as it was.
  FILE *f = host_fdopen(fd, mode);
  if (!f) return nullptr;
  if (host_fd_set_end(fd, 0) != 0) {
    int e = errno;
    std::fclose(f);
    errno = e;
    return nullptr;
  }
  return f;
}

FILE *unix_nt_fdopen(int fd, const char *mode) {
  if (!mode) {
    errno = EINVAL;
    return nullptr;
  }
  return host_fdopen(fd, mode);
}

int unix_nt_unlink(const char *path) {
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  if (int e = host_injected_file_errno("file.fail.remove", wide)) return errno = e, -1;
  if (host_delete_file(wide)) return 0;
  uint32_t err = host_get_last_error();
  uint32_t attrs = unixemu_file_out_of_memory() ? uint32_t(HOST_INVALID_FILE_ATTRIBUTES)
                                   : host_get_file_attributes(wide);
  if (attrs == HOST_INVALID_FILE_ATTRIBUTES) {
    if (unixemu_file_out_of_memory()) err = NT_ERROR_NOT_ENOUGH_MEMORY;
  } else {
    // Cleared so that a read-only file can go; given back when it still cannot.
    if (!host_set_file_attributes(wide, HOST_FILE_ATTRIBUTE_NORMAL)) {
      err = host_get_last_error();
    } else if (host_delete_file(wide)) {
      return 0;
    } else {
      err = host_get_last_error();
      host_set_file_attributes(wide, attrs & ~uint32_t(HOST_FILE_ATTRIBUTE_DIRECTORY));
    }
  }
  host_set_last_error(err);
  errno = delete_errno(err);
  return -1;
}

int unix_nt_rename(const char *from, const char *to) {
  WidePath wfrom, wto;
  if (!wide_path(from, wfrom) || !wide_path(to, wto)) return -1;
  if (int e = host_injected_file_errno("file.fail.rename", wfrom)) return errno = e, -1;
  uint32_t flags = HOST_MOVEFILE_COPY_ALLOWED;
  auto move = [&] { return host_move_file(wfrom, wto, flags); };
  if (move()) return 0;
  uint32_t err = host_get_last_error();
  // 1. The target exists: it is replaced in the same step as the move, so that a move that
  //    fails leaves it as it was.  A read-only target has its attribute cleared until then.
  uint32_t target_attrs = HOST_INVALID_FILE_ATTRIBUTES;
  if (err == NT_ERROR_ALREADY_EXISTS || err == NT_ERROR_FILE_EXISTS) {
    flags |= HOST_MOVEFILE_REPLACE_EXISTING;
    uint32_t t = host_get_file_attributes(wto);
    if (t == HOST_INVALID_FILE_ATTRIBUTES && unixemu_file_out_of_memory())
      return fail_with(NT_ERROR_NOT_ENOUGH_MEMORY);
    if (t != HOST_INVALID_FILE_ATTRIBUTES && (t & HOST_FILE_ATTRIBUTE_READONLY) &&
        !(t & HOST_FILE_ATTRIBUTE_DIRECTORY)) {
      if (host_set_file_attributes(wto, t & ~uint32_t(HOST_FILE_ATTRIBUTE_READONLY)))
        target_attrs = t;
      else if (unixemu_file_out_of_memory())
        return fail_with(NT_ERROR_NOT_ENOUGH_MEMORY);
    }
    if (move()) return 0;
    err = host_get_last_error();
  }
  // 2. Access denied: a read-only source moves without its attribute, which the new name then
  //    gets back.
  if (err == NT_ERROR_ACCESS_DENIED) {
    uint32_t s = host_get_file_attributes(wfrom);
    if (s == HOST_INVALID_FILE_ATTRIBUTES && unixemu_file_out_of_memory()) {
      err = NT_ERROR_NOT_ENOUGH_MEMORY;
    } else if (s != HOST_INVALID_FILE_ATTRIBUTES && (s & HOST_FILE_ATTRIBUTE_READONLY)) {
      s &= ~uint32_t(HOST_FILE_ATTRIBUTE_DIRECTORY);
      if (host_set_file_attributes(wfrom, s & ~uint32_t(HOST_FILE_ATTRIBUTE_READONLY))) {
        if (move()) {
          // ### Without memory for giving the attribute back the new name stays writable:
          // the move is done, and undoing it would need memory too.
          host_set_file_attributes(wto, s);
          return 0;
        }
        err = host_get_last_error();
        host_set_file_attributes(wfrom, s);
      } else if (unixemu_file_out_of_memory()) {
        err = NT_ERROR_NOT_ENOUGH_MEMORY;
      }
    }
  }
  // 3. A file in use is often free again a moment later.
  for (int i = 0; i < kShareRetries && err == NT_ERROR_SHARING_VIOLATION; ++i) {
    host_sleep(kShareRetryMs);
    if (move()) return 0;
    err = host_get_last_error();
  }
  if (target_attrs != HOST_INVALID_FILE_ATTRIBUTES)
    host_set_file_attributes(wto, target_attrs & ~uint32_t(HOST_FILE_ATTRIBUTE_DIRECTORY));
  return fail_with(err);
}

int unix_nt_truncate64(const char *path, int64_t length) {
  WidePath wide;
  if (!wide_path(path, wide)) return -1;
  int fd = host_wopen(wide, O_RDWR, 0);
  if (fd < 0) return -1;
  int rc = unix_nt_ftruncate64(fd, length);
  int e = errno;
  close(fd);
  errno = e;
  return rc;
}

int unix_nt_ftruncate64(int fd, int64_t length) { return host_fd_set_end(fd, length); }

int unix_nt_fgetpos64(FILE *f, int64_t *pos) {
  off_t p = ftello(f);
  if (p < 0) return -1;
  *pos = int64_t(p);
  return 0;
}

int unix_nt_fsetpos64(FILE *f, const int64_t *pos) { return fseeko(f, off_t(*pos), SEEK_SET); }

int64_t unix_nt_ftello64(FILE *f) { return int64_t(ftello(f)); }

int unix_nt_fseeko64(FILE *f, int64_t offset, int whence) {
  switch (whence) {
    case 0: return fseeko(f, off_t(offset), SEEK_SET) == 0 ? 0 : -1;
    case 1: {
      off_t cur = ftello(f);
      if (cur < 0) return -1;
      return fseeko(f, off_t(cur + offset), SEEK_SET) == 0 ? 0 : -1;
    }
    case 2:
      // The stream and its descriptor move together, so the stream's idea of its position stays
      // right.
      std::fflush(f);
      std::rewind(f);
      return fseeko(f, off_t(offset), SEEK_END) == 0 ? 0 : -1;
    default: errno = EINVAL; return -1;
  }
}
