// The run-time library's wide file calls (_wopen, _wfopen, _fstati64, _wstati64, _waccess,
// _wchmod, _wmkdir, _wrmdir, _wutime) and the end-of-file call of a descriptor.  Each returns
// -1 with errno set from the Win32 error, which stays as the last error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "host/host_time.h"
#include "host_file_priv.h"

namespace nthost {
namespace {

// Seconds since 1970 of a file time; false for a time before 1970, which the run-time's
// conversion refuses.
bool seconds_of(const nt_filetime_t &ft, int64_t *out) {
  int64_t t = ticks_of(ft) - HOST_EPOCH_FILETIME;
  // Tested before the division, which rounds toward zero: half a second before 1970 is -5000000
  // ticks and would otherwise pass as second 0.
  if (t < 0) return false;
  *out = t / 10000000;
  return true;
}

// Looks for the last dot in the last path component only, so "tools.exe\readme" has no extension,
// while "a.b.EXE" gives ".exe". Only ASCII letters are folded.
bool has_exec_extension(std::u16string_view path) {
  size_t sep = path.find_last_of(u"\\/");
  std::u16string_view name = sep == std::u16string_view::npos ? path : path.substr(sep + 1);
  size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  std::u16string ext(name.substr(dot));
  for (char16_t &c : ext)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return ext == u".exe" || ext == u".cmd" || ext == u".bat" || ext == u".com";
}

// The Windows status of a Linux status: 0 or the Win32 error.
uint32_t windows_stat(const FileStat &fs, int fd, struct stat *st) {
  *st = {};
  const struct stat &ls = fs.st;
  if (S_ISREG(ls.st_mode) || S_ISDIR(ls.st_mode)) {
    // A directory gets its execute bit here; a regular file gets one only in wstati64, from its
    // name.
    mode_t mode = S_ISDIR(ls.st_mode) ? (S_IFDIR | S_IEXEC) : S_IFREG;
    mode |= S_IREAD;
    if (!is_read_only(ls)) mode |= S_IWRITE;
    st->st_mode = mode;
    st->st_nlink = ls.st_nlink;
    st->st_size = S_ISDIR(ls.st_mode) ? 0 : ls.st_size;
    int64_t a, m, c;
    if (!seconds_of(fs.access, &a) || !seconds_of(fs.write, &m) || !seconds_of(fs.creation, &c))
      return NT_ERROR_INVALID_PARAMETER;
    st->st_atim.tv_sec = time_t(a);
    st->st_mtim.tv_sec = time_t(m);
    // st_ctim carries the creation time, not Linux's time of the last inode change.
    st->st_ctim.tv_sec = time_t(c);
    return NT_ERROR_SUCCESS;
  }
  // What is neither file nor directory counts as a character device or else as a pipe, sockets
  // included. It has no times, and its device number is the descriptor, or 0 when asked by path
  // (fd -1).
  st->st_mode = S_ISCHR(ls.st_mode) ? S_IFCHR : S_IFIFO;
  st->st_mode |= S_IREAD | S_IWRITE;
  st->st_nlink = 1;
  st->st_dev = st->st_rdev = dev_t(fd < 0 ? 0 : fd);
  return NT_ERROR_SUCCESS;
}

// Spreads the owner's rights to group and others: 0600 becomes 0666, 0700 becomes 0777. It must
// run after the last owner bit is set, or that bit stays with the owner.
void copy_owner_bits(struct stat *st) {
  mode_t owner = st->st_mode & 0700;
  st->st_mode |= (owner >> 3) | (owner >> 6);
}

}  // namespace
}  // namespace nthost

using namespace nthost;

namespace {

int wopen(const char16_t *path, int flags, int mode) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return crt_fail(rc);
  OpenRequest req;
  switch (flags & O_ACCMODE) {
    case O_WRONLY: req.access = HOST_GENERIC_WRITE; break;
    case O_RDWR: req.access = HOST_GENERIC_READ | HOST_GENERIC_WRITE; break;
    default: req.access = HOST_GENERIC_READ; break;
  }
  // The order of the tests matters: O_CREAT with O_EXCL wins over O_TRUNC, so an existing file is
  // refused and not emptied. O_EXCL without O_CREAT has no effect.
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
    req.disposition = HOST_CREATE_NEW;
  else if ((flags & (O_CREAT | O_TRUNC)) == (O_CREAT | O_TRUNC))
    req.disposition = HOST_CREATE_ALWAYS;
  else if (flags & O_CREAT)
    req.disposition = HOST_OPEN_ALWAYS;
  else if (flags & O_TRUNC)
    req.disposition = HOST_TRUNCATE_EXISTING;
  else
    req.disposition = HOST_OPEN_EXISTING;
  // The creation and truncation flags are left out, since the disposition already stands for them.
  req.extra_flags =
      flags & (O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_SYNC | O_DSYNC | O_NOFOLLOW);
  req.mode = mode_t(mode);
  Opened opened;
  rc = open_file(host_path, req, &opened);
  if (rc != NT_ERROR_SUCCESS) return crt_fail(rc);
  return opened.fd;
}

int wstati64(const char16_t *path, struct stat *st) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  // The run-time refuses wild cards itself, as names that cannot exist.
  if (rc == NT_ERROR_INVALID_NAME) rc = NT_ERROR_FILE_NOT_FOUND;
  if (rc != NT_ERROR_SUCCESS) return crt_fail(rc);
  FileStat fs;
  int e = stat_path(host_path, &fs);
  if (e != 0) return crt_fail(e == ENOENT ? missing_error(host_path) : host_errno_to_win32(e));
  // The name is judged as the caller wrote it, not by the host path. The bit is added after
  // windows_stat, which clears *st first, and before copy_owner_bits, so a writable "run.exe" ends
  // with 0777.
  bool exec = S_ISREG(fs.st.st_mode) && has_exec_extension(path);
  rc = windows_stat(fs, -1, st);
  if (rc != NT_ERROR_SUCCESS) return crt_fail(rc);
  if (exec) st->st_mode |= S_IEXEC;
  copy_owner_bits(st);
  return 0;
}

}  // namespace

int host_wopen(const char16_t *path, int flags, int mode) {
  return host_no_throw_errno(-1, [&] {
    const int fd = wopen(path, flags, mode);
    // A scripted full disk: the file is opened (and made), its writes go to the full device.
    if (fd >= 0 && (flags & (O_WRONLY | O_RDWR)) != 0 && host_injected_disk_full(path)) {
      // Read before dup2, which leaves close-on-exec off on the descriptor it replaces; the saved
      // flags are put back afterwards.
      const int fd_flags = fcntl(fd, F_GETFD);
      const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (full >= 0) {
        // The full device takes over the same descriptor number, so the caller notices nothing
        // until a write fails with ENOSPC. When the device cannot be opened, the real file stays
        // in place.
        if (dup2(full, fd) >= 0 && fd_flags >= 0) (void)fcntl(fd, F_SETFD, fd_flags);
        close(full);
      }
    }
    return fd;
  });
}

FILE *host_wfopen(const char16_t *path, const char *mode) {
  if (!mode) {
    errno = EINVAL;
    return nullptr;
  }
  // The first letter and a '+' anywhere decide the open flags, so "r+b" and "rb+" both give
  // O_RDWR; other letters matter only to fdopen.
  bool plus = std::strchr(mode, '+') != nullptr;
  int flags;
  switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  int fd = host_wopen(path, flags, 0666);
  if (fd < 0) return nullptr;
  // host_fdopen owns fd from here and closes it on failure, so nothing is left to release.
  return host_fdopen(fd, mode);
}

// Takes ownership of fd: the stream closes it later, or it is closed here when no stream can be
// made. errno is kept across close, which may change it.
FILE *host_fdopen(int fd, const char *mode) {
  FILE *f = fdopen(fd, mode);
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

int host_fstati64(int fd, struct stat *st) {
  FileStat fs;
  int e = stat_fd(fd, &fs);
  if (e != 0) return crt_fail(host_errno_to_win32(e));
  // Without a path no execute bit can come from the name: a writable .exe file shows 0666 here and
  // 0777 through host_wstati64.
  uint32_t rc = windows_stat(fs, fd, st);
  if (rc != NT_ERROR_SUCCESS) return crt_fail(rc);
  copy_owner_bits(st);
  return 0;
}

namespace {

// Returns 1 with the results filled, 0 for something that is neither file nor directory, with the
// outputs untouched, and -1 on failure.
int file_status(const char16_t *path, host_file_info_t *info, struct stat *st, int *st_errno,
                std::string *fs_name) {
  std::string host_path;
  uint64_t generation = 0;
  uint32_t rc = file_path(path, &host_path, &generation);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, -1);
  Volume volume;
  rc = volume_of(path, &volume);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, -1);
  FileStat fs{};
  int e = stat_path(host_path, &fs);
  if (e == ENOENT) return fail(missing_error(host_path), -1);
  if (e != 0) return fail(host_errno_to_win32(e), -1);
  if (!S_ISREG(fs.st.st_mode) && !S_ISDIR(fs.st.st_mode)) return 0;
  const uint32_t attributes = attributes_of(fs.st);
  std::string kind = volume_fs_name(volume, generation);
  const bool fat_root = volume.root && fs_is_fat(kind);
  *info = host_file_info_t();
  info->attributes = attributes;
  // The root of a FAT volume has no times of its own, so they stay as the fresh record has them.
  if (!fat_root) {
    info->creation_time = fs.creation;
    info->last_access_time = fs.access;
    info->last_write_time = fs.write;
  }
  info->volume_serial = volume_serial(volume);
  info->size = S_ISDIR(fs.st.st_mode) ? 0 : uint64_t(fs.st.st_size);
  info->links = uint32_t(fs.st.st_nlink);
  info->file_index = uint64_t(fs.st.st_ino);
  *st_errno = 0;
  // A time before 1970 fails only the run-time status: *st_errno becomes EINVAL, while info stays
  // valid and the call still returns 1.
  if (windows_stat(fs, -1, st) != NT_ERROR_SUCCESS) *st_errno = EINVAL;
  else copy_owner_bits(st);
  if (fs_name) fs_name->swap(kind);
  host_set_last_error(NT_ERROR_SUCCESS);
  return 1;
}

}  // namespace

int host_get_file_status(const char16_t *path, host_file_info_t *info, struct stat *st,
                         int *st_errno, std::string *fs_name) {
  return host_no_throw(-1, [&] { return file_status(path, info, st, st_errno, fs_name); });
}

int host_wstati64(const char16_t *path, struct stat *st) {
  return host_no_throw_errno(-1, [&] { return wstati64(path, st); });
}

int host_waccess(const char16_t *path, int mode) {
  // Only 0, 2 (write), 4 (read) and 6 are accepted; an execute test (1) is refused.
  if (mode & ~6) return crt_fail(NT_ERROR_INVALID_PARAMETER);
  uint32_t attrs = host_get_file_attributes(path);
  if (attrs == HOST_INVALID_FILE_ATTRIBUTES) return crt_fail(host_get_last_error());
  // Reading needs no test of its own: once the attributes are found, mode 4 succeeds.
  if ((mode & 2) && (attrs & HOST_FILE_ATTRIBUTE_READONLY)) return crt_fail(NT_ERROR_ACCESS_DENIED);
  return 0;
}

int host_wchmod(const char16_t *path, int mode) {
  // Only the owner's write bit counts: 0444 makes the file read-only, 0644 writable.
  if (!host_set_file_writable(path, (mode & S_IWRITE) != 0)) return crt_fail(host_get_last_error());
  return 0;
}

int host_wmkdir(const char16_t *path) {
  if (!host_create_directory(path)) return crt_fail(host_get_last_error());
  return 0;
}

int host_wrmdir(const char16_t *path) {
  if (!host_remove_directory(path)) return crt_fail(host_get_last_error());
  return 0;
}

int host_wutime(const char16_t *path, const struct utimbuf *times) {
  host_handle_t h = host_create_file(path, HOST_GENERIC_READ | HOST_GENERIC_WRITE,
                                     HOST_FILE_SHARE_ALL, HOST_OPEN_EXISTING, 0);
  if (!h) return crt_fail(host_get_last_error());
  nt_filetime_t a, m;
  if (times) {
    a = filetime_of(timespec{times->actime, 0});
    m = filetime_of(timespec{times->modtime, 0});
  } else {
    host_get_system_time_as_file_time(&a);
    // One reading of the clock serves both times, so they come out equal.
    m = a;
  }
  bool ok = host_set_file_time(h, nullptr, &a, &m);
  // Fetched before the handle is closed, since closing may set the last error itself.
  uint32_t err = host_get_last_error();
  host_close_handle(h);
  if (!ok) return crt_fail(err);
  return 0;
}

int host_fd_set_end(int fd, int64_t length) {
  if (length < 0) return crt_fail(NT_ERROR_INVALID_PARAMETER);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return crt_fail(NT_ERROR_INVALID_HANDLE);
  // Refused up front as access denied; ftruncate would report such a descriptor as EBADF or
  // EINVAL.
  if ((flags & O_PATH) || (flags & O_ACCMODE) == O_RDONLY)
    return crt_fail(NT_ERROR_ACCESS_DENIED);
  // The seek leaves the file position at the new end. Coming first, it also makes a pipe fail with
  // ESPIPE before any length is changed.
  if (lseek(fd, off_t(length), SEEK_SET) < 0) return crt_fail(host_errno_to_win32(errno));
  if (ftruncate(fd, off_t(length)) != 0) return crt_fail(host_errno_to_win32(errno));
  return 0;
}
