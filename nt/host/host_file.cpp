// Files: handles, status, attributes, deleting, directories and moving, with Windows' rules on
// Linux files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host/host_time.h"
#include "host_file_priv.h"

struct host_file_s {
  int fd = -1;
  std::string host_path;
  uint32_t access = 0;
  bool directory = false;
  bool attributes_only = false;
  bool fat_root = false;
  uint32_t serial = 0;
};

namespace nthost {
namespace {

void fill_stat(const struct statx &sx, FileStat *out) {
  struct stat &st = out->st;
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_size = off_t(sx.stx_size);
  st.st_blksize = blksize_t(sx.stx_blksize);
  st.st_blocks = blkcnt_t(sx.stx_blocks);
  st.st_atim = {sx.stx_atime.tv_sec, long(sx.stx_atime.tv_nsec)};
  st.st_mtim = {sx.stx_mtime.tv_sec, long(sx.stx_mtime.tv_nsec)};
  st.st_ctim = {sx.stx_ctime.tv_sec, long(sx.stx_ctime.tv_nsec)};
  out->access = filetime_of(st.st_atim);
  out->write = filetime_of(st.st_mtim);
  // Windows' creation time is the birth time; file systems without one give the write time.
  out->creation = (sx.stx_mask & STATX_BTIME)
                      ? filetime_of(timespec{sx.stx_btime.tv_sec, long(sx.stx_btime.tv_nsec)})
                      : out->write;
}

// Clears what the attribute record may still hold for an inode that a Linux program freed.
void forget_stale(int fd) {
  struct stat st;
  uint32_t err;
  if (fstat(fd, &st) == 0) record_attributes(st, 0, &err);
}

uint32_t errno_error(int err, const std::string &host_path) {
  if (err == ENOENT) return missing_error(host_path);
  return host_errno_to_win32(err);
}

// Copies a file's data, mode, times and recorded attributes to a new file beside `to`, then
// puts it in place of `to` in one step.  0 or the Win32 error; nothing is left behind on failure.
uint32_t copy_into_place(const std::string &from, const FileStat &src, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_error(errno, from);
  std::string dir = parent_of(to);
  std::string name = to.substr(to.rfind('/') + 1);
  std::string tmp_text = (dir == "/" ? std::string() : dir) + "/." + name + ".mv.XXXXXX";
  std::vector<char> tmpl(tmp_text.begin(), tmp_text.end());
  tmpl.push_back('\0');
  int out = mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) {
    int e = errno;
    close(in);
    return errno_error(e, to);
  }
  uint32_t rc = NT_ERROR_SUCCESS;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = host_errno_to_win32(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        rc = host_errno_to_win32(errno);
        break;
      }
      done += w;
    }
    if (rc != NT_ERROR_SUCCESS) break;
  }
  close(in);
  if (rc == NT_ERROR_SUCCESS && fchmod(out, src.st.st_mode & 07777) != 0)
    rc = host_errno_to_win32(errno);
  struct timespec times[2] = {src.st.st_atim, src.st.st_mtim};
  if (rc == NT_ERROR_SUCCESS && futimens(out, times) != 0) rc = host_errno_to_win32(errno);
  struct stat made;
  if (rc == NT_ERROR_SUCCESS && fstat(out, &made) == 0)
    record_attributes(made, recorded_attributes(src.st), &rc);
  if (close(out) != 0 && rc == NT_ERROR_SUCCESS) rc = host_errno_to_win32(errno);
  if (rc == NT_ERROR_SUCCESS && rename(tmpl.data(), to.c_str()) != 0)
    rc = host_errno_to_win32(errno);
  if (rc != NT_ERROR_SUCCESS) unlink(tmpl.data());
  return rc;
}

}  // namespace

bool invalid_name(std::u16string_view path) {
  size_t i = 0;
  if (path.substr(0, 4) == u"\\\\?\\" || path.substr(0, 4) == u"\\\\.\\") i = 4;
  if (path.size() >= i + 2 && path[i + 1] == u':' &&
      ((path[i] >= u'a' && path[i] <= u'z') || (path[i] >= u'A' && path[i] <= u'Z')))
    i += 2;
  for (; i < path.size(); ++i) {
    char16_t c = path[i];
    if (c < 32 || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u'"' ||
        c == u':')
      return true;
  }
  return false;
}

uint32_t file_path(const char16_t *path, std::string *host_path) {
  if (!path) return NT_ERROR_INVALID_PARAMETER;
  if (!*path) return NT_ERROR_PATH_NOT_FOUND;
  if (invalid_name(path)) return NT_ERROR_INVALID_NAME;
  return host_to_linux_path(path, host_path);
}

std::string parent_of(const std::string &host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

uint32_t missing_error(const std::string &host_path) {
  struct stat st;
  if (stat(parent_of(host_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return NT_ERROR_FILE_NOT_FOUND;
  return NT_ERROR_PATH_NOT_FOUND;
}

int stat_path(const std::string &host_path, FileStat *out, bool follow) {
  struct statx sx;
  int how = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(AT_FDCWD, host_path.c_str(), how,
            STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return errno;
  fill_stat(sx, out);
  return 0;
}

int stat_fd(int fd, FileStat *out) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
            &sx) != 0)
    return errno;
  fill_stat(sx, out);
  return 0;
}

int64_t ticks_of(const nt_filetime_t &ft) {
  return int64_t((uint64_t(ft.high) << 32) | ft.low);
}

nt_filetime_t filetime_of(int64_t ticks) {
  uint64_t u = uint64_t(ticks);
  return nt_filetime_t{uint32_t(u & 0xFFFFFFFFu), uint32_t(u >> 32)};
}

nt_filetime_t filetime_of(const struct timespec &ts) {
  return filetime_of(int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + HOST_EPOCH_FILETIME);
}

struct timespec timespec_of(const nt_filetime_t &ft) {
  int64_t t = ticks_of(ft) - HOST_EPOCH_FILETIME;
  int64_t sec = t / 10000000, rem = t % 10000000;
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  return timespec{time_t(sec), long(rem * 100)};
}

int crt_fail(uint32_t code) {
  host_set_last_error(code);
  errno = host_dosmaperr(code);
  return -1;
}

uint32_t open_file(const std::string &host_path, const OpenRequest &req, Opened *out) {
  *out = Opened();
  FileStat fs;
  int e = stat_path(host_path, &fs);
  if (e != 0 && e != ENOENT) return errno_error(e, host_path);
  bool want_read = req.access & HOST_GENERIC_READ;
  bool want_write = req.access & HOST_GENERIC_WRITE;
  int rw = want_read && want_write ? O_RDWR : want_write ? O_WRONLY : O_RDONLY;
  uint32_t disp = req.disposition;
  bool truncating = disp == HOST_CREATE_ALWAYS || disp == HOST_TRUNCATE_EXISTING;
  int fd;
  if (e == 0) {
    if (disp == HOST_CREATE_NEW) return NT_ERROR_FILE_EXISTS;
    if (S_ISDIR(fs.st.st_mode)) {
      if (!req.backup || truncating) return NT_ERROR_ACCESS_DENIED;
      fd = open(host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return errno_error(errno, host_path);
      out->directory = true;
      out->attributes_only = true;
      out->fd = fd;
      return NT_ERROR_SUCCESS;
    }
    if (is_read_only(fs.st) && (want_write || truncating)) return NT_ERROR_ACCESS_DENIED;
    // Replacing a file keeps nothing of it, and Windows will not silently drop these two.
    if (disp == HOST_CREATE_ALWAYS &&
        (recorded_attributes(fs.st) & (HOST_FILE_ATTRIBUTE_HIDDEN | HOST_FILE_ATTRIBUTE_SYSTEM)))
      return NT_ERROR_ACCESS_DENIED;
    if (disp == HOST_TRUNCATE_EXISTING && !want_write) return NT_ERROR_INVALID_PARAMETER;
    bool data = want_read || want_write;
    if (truncating && !want_write && truncate(host_path.c_str(), 0) != 0)
      return errno_error(errno, host_path);
    int flags = data ? rw | req.extra_flags : O_PATH;
    if (truncating && want_write) flags |= O_TRUNC;
    fd = open(host_path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno_error(errno, host_path);
    if (disp == HOST_CREATE_ALWAYS) forget_stale(fd);
    out->attributes_only = !data;
  } else {
    if (disp == HOST_OPEN_EXISTING || disp == HOST_TRUNCATE_EXISTING)
      return missing_error(host_path);
    fd = open(host_path.c_str(), rw | req.extra_flags | O_CREAT | O_EXCL | O_CLOEXEC, req.mode);
    if (fd < 0) return errno_error(errno, host_path);
    forget_stale(fd);
  }
  // The caller decides about inheritance: O_CLOEXEC stays only where it was asked for.
  if (!(req.extra_flags & O_CLOEXEC)) fcntl(fd, F_SETFD, 0);
  out->fd = fd;
  return NT_ERROR_SUCCESS;
}

}  // namespace nthost

using namespace nthost;

// --- Handles ---

host_handle_t host_create_file(const char16_t *path, uint32_t access, uint32_t share,
                               uint32_t disposition, uint32_t flags) {
  (void)share;
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, host_handle_t(nullptr));
  if (disposition < HOST_CREATE_NEW || disposition > HOST_TRUNCATE_EXISTING)
    return fail(NT_ERROR_INVALID_PARAMETER, host_handle_t(nullptr));
  Volume volume;
  rc = volume_of(path, &volume);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, host_handle_t(nullptr));
  OpenRequest req;
  req.access = access;
  req.disposition = disposition;
  req.backup = flags & HOST_FILE_FLAG_BACKUP_SEMANTICS;
  req.extra_flags = O_CLOEXEC;
  Opened opened;
  rc = open_file(host_path, req, &opened);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, host_handle_t(nullptr));
  auto *h = new (std::nothrow) host_file_s;
  if (!h) {
    close(opened.fd);
    return fail(NT_ERROR_NOT_ENOUGH_MEMORY, host_handle_t(nullptr));
  }
  h->fd = opened.fd;
  h->host_path = std::move(host_path);
  h->access = access;
  h->directory = opened.directory;
  h->attributes_only = opened.attributes_only;
  h->fat_root = volume.root && fs_is_fat(volume_fs_name(volume));
  h->serial = volume_serial(volume);
  host_set_last_error(NT_ERROR_SUCCESS);
  return h;
}

bool host_close_handle(host_handle_t handle) {
  if (!handle) return fail(NT_ERROR_INVALID_HANDLE, false);
  int rc = close(handle->fd);
  int err = errno;
  delete handle;
  if (rc != 0) return fail(host_errno_to_win32(err), false);
  return true;
}

bool host_get_file_information_by_handle(host_handle_t handle, host_file_info_t *out) {
  if (!handle || !out) return fail(NT_ERROR_INVALID_HANDLE, false);
  FileStat fs;
  int e = stat_fd(handle->fd, &fs);
  if (e != 0) return fail(host_errno_to_win32(e), false);
  *out = host_file_info_t();
  out->attributes = attributes_of(fs.st);
  if (!handle->fat_root) {
    out->creation_time = fs.creation;
    out->last_access_time = fs.access;
    out->last_write_time = fs.write;
  }
  out->volume_serial = handle->serial;
  out->size = S_ISDIR(fs.st.st_mode) ? 0 : uint64_t(fs.st.st_size);
  out->links = uint32_t(fs.st.st_nlink);
  out->file_index = uint64_t(fs.st.st_ino);
  return true;
}

bool host_set_file_time(host_handle_t handle, const nt_filetime_t *creation,
                        const nt_filetime_t *last_access, const nt_filetime_t *last_write) {
  (void)creation;
  if (!handle) return fail(NT_ERROR_INVALID_HANDLE, false);
  if (!(handle->access & (HOST_GENERIC_WRITE | HOST_FILE_WRITE_ATTRIBUTES)))
    return fail(NT_ERROR_ACCESS_DENIED, false);
  // A time of 0 leaves that time alone, as NULL does.
  auto pick = [](const nt_filetime_t *ft) {
    if (!ft || ticks_of(*ft) == 0) return timespec{0, UTIME_OMIT};
    return timespec_of(*ft);
  };
  struct timespec times[2] = {pick(last_access), pick(last_write)};
  int rc;
  if (handle->attributes_only) {
    // An O_PATH descriptor takes no futimens; its /proc name reaches the same file.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", handle->fd);
    rc = utimensat(AT_FDCWD, proc, times, 0);
  } else {
    rc = futimens(handle->fd, times);
  }
  if (rc != 0) return fail(host_errno_to_win32(errno), false);
  return true;
}

int host_open_osfhandle(host_handle_t handle, int flags) {
  (void)flags;
  if (!handle) {
    errno = EBADF;
    return -1;
  }
  int fd = handle->fd;
  delete handle;
  return fd;
}

// --- Names ---

uint32_t host_get_file_attributes(const char16_t *path) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, uint32_t(HOST_INVALID_FILE_ATTRIBUTES));
  FileStat fs;
  int e = stat_path(host_path, &fs);
  if (e != 0) return fail(errno_error(e, host_path), uint32_t(HOST_INVALID_FILE_ATTRIBUTES));
  return attributes_of(fs.st);
}

bool host_set_file_attributes(const char16_t *path, uint32_t attributes) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  FileStat fs;
  int e = stat_path(host_path, &fs);
  if (e != 0) return fail(errno_error(e, host_path), false);
  if (!record_attributes(fs.st, attributes, &rc)) return fail(rc, false);
  mode_t mode = fs.st.st_mode & 07777;
  mode_t want = (attributes & HOST_FILE_ATTRIBUTE_READONLY) ? mode & ~mode_t(S_IWUSR)
                                                            : mode | S_IWUSR;
  if (want != mode && chmod(host_path.c_str(), want) != 0)
    return fail(host_errno_to_win32(errno), false);
  return true;
}

bool host_delete_file(const char16_t *path) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return fail(errno_error(errno, host_path), false);
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && is_read_only(st)))
    return fail(NT_ERROR_ACCESS_DENIED, false);
  if (take_in_use(host_path)) return fail(NT_ERROR_SHARING_VIOLATION, false);
  if (unlink(host_path.c_str()) != 0) return fail(errno_error(errno, host_path), false);
  if (st.st_nlink <= 1) record_attributes(st, 0, &rc);
  return true;
}

bool host_create_directory(const char16_t *path) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  if (mkdir(host_path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return fail(NT_ERROR_ALREADY_EXISTS, false);
    if (errno == ENOENT) return fail(NT_ERROR_PATH_NOT_FOUND, false);
    return fail(host_errno_to_win32(errno), false);
  }
  struct stat st;
  if (stat(host_path.c_str(), &st) == 0) record_attributes(st, 0, &rc);
  return true;
}

bool host_remove_directory(const char16_t *path) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return fail(errno_error(errno, host_path), false);
  if (!S_ISDIR(st.st_mode)) return fail(NT_ERROR_DIRECTORY, false);
  if (is_read_only(st)) return fail(NT_ERROR_ACCESS_DENIED, false);
  if (take_in_use(host_path)) return fail(NT_ERROR_SHARING_VIOLATION, false);
  if (rmdir(host_path.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return fail(NT_ERROR_DIR_NOT_EMPTY, false);
    return fail(errno_error(errno, host_path), false);
  }
  record_attributes(st, 0, &rc);
  return true;
}

bool host_move_file(const char16_t *from, const char16_t *to, uint32_t flags) {
  std::string src, dst;
  uint32_t rc = file_path(from, &src);
  if (rc == NT_ERROR_SUCCESS) rc = file_path(to, &dst);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  Volume vs, vd;
  rc = volume_of(from, &vs);
  if (rc == NT_ERROR_SUCCESS) rc = volume_of(to, &vd);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  // A symbolic link moves as the link.
  FileStat ss;
  int e = stat_path(src, &ss, false);
  if (e != 0) return fail(errno_error(e, src), false);
  if (take_in_use(src)) return fail(NT_ERROR_SHARING_VIOLATION, false);
  struct stat ds;
  bool target = lstat(dst.c_str(), &ds) == 0;
  if (!target && errno != ENOENT) return fail(host_errno_to_win32(errno), false);
  if (!target && missing_error(dst) == NT_ERROR_PATH_NOT_FOUND)
    return fail(NT_ERROR_PATH_NOT_FOUND, false);
  if (target && src != dst) {
    if (!(flags & HOST_MOVEFILE_REPLACE_EXISTING)) return fail(NT_ERROR_ALREADY_EXISTS, false);
    if (S_ISDIR(ds.st_mode) || S_ISDIR(ss.st.st_mode) ||
        (!S_ISLNK(ds.st_mode) && is_read_only(ds)))
      return fail(NT_ERROR_ACCESS_DENIED, false);
    if (take_in_use(dst)) return fail(NT_ERROR_SHARING_VIOLATION, false);
  }
  if (same_volume(vs, vd)) {
    if (rename(src.c_str(), dst.c_str()) == 0) {
      if (target && ds.st_nlink <= 1 && (ds.st_dev != ss.st.st_dev || ds.st_ino != ss.st.st_ino))
        record_attributes(ds, 0, &rc);
      return true;
    }
    // One drive may span Linux file systems: such a move is a copy, as between volumes.
    if (errno != EXDEV) return fail(errno_error(errno, dst), false);
  } else if (!(flags & HOST_MOVEFILE_COPY_ALLOWED)) {
    return fail(NT_ERROR_NOT_SAME_DEVICE, false);
  }
  if (!S_ISREG(ss.st.st_mode)) return fail(NT_ERROR_NOT_SAME_DEVICE, false);
  // The copy is made only when the source can then be deleted.
  if (is_read_only(ss.st) || access(parent_of(src).c_str(), W_OK) != 0)
    return fail(NT_ERROR_ACCESS_DENIED, false);
  rc = copy_into_place(src, ss, dst);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  if (target && ds.st_nlink <= 1) record_attributes(ds, 0, &rc);
  if (unlink(src.c_str()) != 0) return fail(host_errno_to_win32(errno), false);
  if (ss.st.st_nlink <= 1) record_attributes(ss.st, 0, &rc);
  return true;
}
