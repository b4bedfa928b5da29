// Files: handles, status, attributes, deleting, directories and moving, with Windows' rules on
// Linux files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/host_sec.h"
#include "host/host_time.h"
#include "host_file_priv.h"
#include "host_io_priv.h"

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

// Runs fn when the scope is left, unwinding included, unless dismissed: the way back out of a
// step that a later failure (running out of memory above all) must not leave behind.
template <class Fn>
class OnExit {
 public:
  explicit OnExit(Fn fn) : fn_(std::move(fn)) {}
  ~OnExit() {
    if (armed_) fn_();
  }
  OnExit(const OnExit &) = delete;
  OnExit &operator=(const OnExit &) = delete;
  void dismiss() { armed_ = false; }

 private:
  Fn fn_;
  bool armed_ = true;
};

uint32_t errno_error(int err, const std::string &host_path) {
  if (err == ENOENT) return missing_error(host_path);
  return host_errno_to_win32(err);
}

// Copies a file's data, mode, times and recorded attributes to a new file beside `to`, then
// puts it in place of `to` in one step.  The attribute record's line of the copy is made ready
// in `change` (begun here, with room for it) before the copy takes the name: the caller adds
// its own lines and commits.  0 or the Win32 error; nothing is left behind on failure.
uint32_t copy_into_place(const std::string &from, const FileStat &src, const std::string &to,
                         AttributeChange *change) {
  std::string dir = parent_of(to);
  std::string name = to.substr(to.rfind('/') + 1);
  std::string tmp_text = (dir == "/" ? std::string() : dir) + "/." + name + ".mv.XXXXXX";
  std::vector<char> tmpl(tmp_text.begin(), tmp_text.end());
  tmpl.push_back('\0');
  std::vector<char> buf(1 << 16);
  uint32_t bits = recorded_attributes(src.st);
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_error(errno, from);
  OnExit close_in([in] { close(in); });
  int out = mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) return errno_error(errno, to);
  bool placed = false;
  OnExit drop_copy([&] {
    if (out >= 0) close(out);
    if (!placed) unlink(tmpl.data());
  });
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return host_errno_to_win32(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return host_errno_to_win32(errno);
      done += w;
    }
  }
  if (fchmod(out, src.st.st_mode & 07777) != 0) return host_errno_to_win32(errno);
  struct timespec times[2] = {src.st.st_atim, src.st.st_mtim};
  if (futimens(out, times) != 0) return host_errno_to_win32(errno);
  struct stat made;
  if (fstat(out, &made) != 0) return host_errno_to_win32(errno);
  if (uint32_t rc = change->begin(1)) return rc;
  change->set(made, bits);
  int fd = out;
  out = -1;
  if (close(fd) != 0) return host_errno_to_win32(errno);
  if (rename(tmpl.data(), to.c_str()) != 0) return host_errno_to_win32(errno);
  placed = true;
  return NT_ERROR_SUCCESS;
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

namespace {

// The Linux path of the drive path a thread converted last.  A status and an open of one file,
// the commonest pair of calls, convert the same name one after the other; a drive path's Linux
// form depends on nothing but its text and the drive map, so the second conversion is a copy
// while the settings are the same.  It is kept for a second at most (on the clock that times
// the drive directories made on demand), so that such a directory is still made sure of about
// once a second.  Plain arrays, zero at the start of every thread and never destroyed:
// statuses are taken at exit too.
struct LastLinuxPath {
  static constexpr size_t kChars = 520;
  bool valid;
  uint64_t generation;
  int64_t at;  // coarse monotonic ns
  size_t path_len;
  char16_t path[kChars];
  size_t host_len;
  char host_path[3 * kChars];
};

thread_local LastLinuxPath last_linux_path;

constexpr int64_t kKeptNs = 1000000000;

bool drive_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// "X:\..." or "\\?\X:\...": a path whose Linux form no current directory changes.
bool drive_path(std::u16string_view path) {
  if (path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
  return path.size() >= 3 && drive_letter(path[0]) && path[1] == u':' &&
         (path[2] == u'\\' || path[2] == u'/');
}

}  // namespace

uint32_t file_path(const char16_t *path, std::string *host_path, uint64_t *generation_out) {
  if (generation_out) *generation_out = 0;
  if (!path) return NT_ERROR_INVALID_PARAMETER;
  if (!*path) return NT_ERROR_PATH_NOT_FOUND;
  LastLinuxPath &last = last_linux_path;
  const std::u16string_view text(path);
  // Without memory to look at the settings nothing kept is trusted; the conversion below then
  // answers as it does without memory.
  bool known = true;
  uint64_t generation = 0;
  try {
    generation = settings_generation();
  } catch (const std::bad_alloc &) {
    known = false;
  }
  if (generation_out) *generation_out = generation;
  const int64_t now = coarse_monotonic_ns();
  if (known && last.valid && last.generation == generation && now >= last.at &&
      now - last.at < kKeptNs && last.path_len == text.size() &&
      std::memcmp(last.path, text.data(), text.size() * sizeof(char16_t)) == 0) {
    host_path->assign(last.host_path, last.host_len);
    return NT_ERROR_SUCCESS;
  }
  if (invalid_name(path)) return NT_ERROR_INVALID_NAME;
  const uint32_t rc = known ? linux_path_at(path, generation, host_path)
                            : host_to_linux_path(path, host_path);
  if (rc == NT_ERROR_SUCCESS && known && drive_path(text) && text.size() <= LastLinuxPath::kChars &&
      host_path->size() <= sizeof last.host_path) {
    text.copy(last.path, text.size());
    last.path_len = text.size();
    host_path->copy(last.host_path, host_path->size());
    last.host_len = host_path->size();
    last.generation = generation;
    last.at = now;
    last.valid = true;
  }
  return rc;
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
  bool want_read = req.access & HOST_GENERIC_READ;
  bool want_write = req.access & HOST_GENERIC_WRITE;
  int rw = want_read && want_write ? O_RDWR : want_write ? O_WRONLY : O_RDONLY;
  // The way of nearly every open: the data of a file that is there.  It is opened first and its
  // status taken from the descriptor, which spares a second walk of the path and the change of
  // the descriptor's flags; a directory, or an open that fails, takes the way below, which
  // decides as for any other request.
  if (req.disposition == HOST_OPEN_EXISTING && (want_read || want_write)) {
    int fd = open(host_path.c_str(), rw | req.extra_flags);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (want_write && is_read_only(st)) {
          close(fd);
          return NT_ERROR_ACCESS_DENIED;
        }
        out->fd = fd;
        return NT_ERROR_SUCCESS;
      }
      close(fd);
    }
  }
  FileStat fs;
  int e = stat_path(host_path, &fs);
  if (e != 0 && e != ENOENT) return errno_error(e, host_path);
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
    bool replacing = disp == HOST_CREATE_ALWAYS;
    // Replacing a file keeps nothing of it, and Windows will not silently drop these two.
    if (replacing &&
        (recorded_attributes(fs.st) & (HOST_FILE_ATTRIBUTE_HIDDEN | HOST_FILE_ATTRIBUTE_SYSTEM)))
      return NT_ERROR_ACCESS_DENIED;
    if (disp == HOST_TRUNCATE_EXISTING && !want_write) return NT_ERROR_INVALID_PARAMETER;
    bool data = want_read || want_write;
    int flags = data ? rw | req.extra_flags : O_PATH;
    if (disp == HOST_TRUNCATE_EXISTING) flags |= O_TRUNC;
    fd = open(host_path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno_error(errno, host_path);
    if (replacing) {
      // The file is emptied only once the record has forgotten it, so that running out of
      // memory on the way leaves the file whole.
      OnExit close_fd([fd] { close(fd); });
      forget_stale(fd);
      int rc = want_write ? ftruncate(fd, 0) : truncate(host_path.c_str(), 0);
      if (rc != 0) return errno_error(errno, host_path);
      close_fd.dismiss();
    }
    out->attributes_only = !data;
  } else {
    if (disp == HOST_OPEN_EXISTING || disp == HOST_TRUNCATE_EXISTING)
      return missing_error(host_path);
    fd = open(host_path.c_str(), rw | req.extra_flags | O_CREAT | O_EXCL | O_CLOEXEC, req.mode);
    if (fd < 0) return errno_error(errno, host_path);
    // A file made here goes again when the record cannot forget its inode's stale line, so
    // that running out of memory creates nothing.
    OnExit remove_file([&] {
      close(fd);
      unlink(host_path.c_str());
    });
    forget_stale(fd);
    remove_file.dismiss();
  }
  // The caller decides about inheritance: O_CLOEXEC stays only where it was asked for.
  if (!(req.extra_flags & O_CLOEXEC)) fcntl(fd, F_SETFD, 0);
  out->fd = fd;
  return NT_ERROR_SUCCESS;
}

}  // namespace nthost

using namespace nthost;

// --- Handles ---

namespace {

host_handle_t create_file(const char16_t *path, uint32_t access, uint32_t disposition,
                          uint32_t flags) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, host_handle_t(nullptr));
  if (disposition < HOST_CREATE_NEW || disposition > HOST_TRUNCATE_EXISTING)
    return fail(NT_ERROR_INVALID_PARAMETER, host_handle_t(nullptr));
  Volume volume;
  rc = volume_of(path, &volume);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, host_handle_t(nullptr));
  // The handle is made whole before the file is opened, so that running out of memory never
  // leaves a file created or emptied without a handle to it.
  auto h = std::make_unique<host_file_s>();
  h->access = access;
  h->fat_root = volume.root && fs_is_fat(volume_fs_name(volume));
  h->serial = volume_serial(volume);
  OpenRequest req;
  req.access = access;
  req.disposition = disposition;
  req.backup = flags & HOST_FILE_FLAG_BACKUP_SEMANTICS;
  req.extra_flags = O_CLOEXEC;
  Opened opened;
  rc = open_file(host_path, req, &opened);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, host_handle_t(nullptr));
  h->fd = opened.fd;
  h->host_path = std::move(host_path);
  h->directory = opened.directory;
  h->attributes_only = opened.attributes_only;
  host_set_last_error(NT_ERROR_SUCCESS);
  return h.release();
}

}  // namespace

host_handle_t host_create_file(const char16_t *path, uint32_t access, uint32_t share,
                               uint32_t disposition, uint32_t flags) {
  (void)share;
  return host_no_throw(host_handle_t(nullptr),
                       [&] { return create_file(path, access, disposition, flags); });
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
  // The record is asked first: a call that runs out of memory leaves *out untouched.
  uint32_t attributes = 0;
  if (!host_no_throw(false, [&] {
        attributes = attributes_of(fs.st);
        return true;
      }))
    return false;
  *out = host_file_info_t();
  out->attributes = attributes;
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

namespace {

uint32_t get_file_attributes(const char16_t *path) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, uint32_t(HOST_INVALID_FILE_ATTRIBUTES));
  FileStat fs;
  int e = stat_path(host_path, &fs);
  if (e != 0) return fail(errno_error(e, host_path), uint32_t(HOST_INVALID_FILE_ATTRIBUTES));
  return attributes_of(fs.st);
}

// Gives the file at `host_path`, whose status is `fs`, the attributes `attributes`.
bool set_attributes_of(const std::string &host_path, const FileStat &fs, uint32_t attributes) {
  uint32_t rc = NT_ERROR_SUCCESS;
  if (!record_attributes(fs.st, attributes, &rc)) return fail(rc, false);
  mode_t mode = fs.st.st_mode & 07777;
  mode_t want = (attributes & HOST_FILE_ATTRIBUTE_READONLY) ? mode & ~mode_t(S_IWUSR)
                                                            : mode | S_IWUSR;
  if (want != mode && chmod(host_path.c_str(), want) != 0)
    return fail(host_errno_to_win32(errno), false);
  return true;
}

// The Linux path and status of the file at `path`; false with the last error set.
bool path_status(const char16_t *path, std::string *host_path, FileStat *fs) {
  uint32_t rc = file_path(path, host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  int e = stat_path(*host_path, fs);
  if (e != 0) return fail(errno_error(e, *host_path), false);
  return true;
}

bool set_file_attributes(const char16_t *path, uint32_t attributes) {
  std::string host_path;
  FileStat fs;
  return path_status(path, &host_path, &fs) && set_attributes_of(host_path, fs, attributes);
}

// One status of the file gives the attributes kept and the mode changed.
bool set_file_writable(const char16_t *path, bool writable) {
  std::string host_path;
  FileStat fs;
  if (!path_status(path, &host_path, &fs)) return false;
  uint32_t attrs = attributes_of(fs.st) &
                   ~uint32_t(HOST_FILE_ATTRIBUTE_NORMAL | HOST_FILE_ATTRIBUTE_DIRECTORY);
  if (writable)
    attrs &= ~uint32_t(HOST_FILE_ATTRIBUTE_READONLY);
  else
    attrs |= HOST_FILE_ATTRIBUTE_READONLY;
  return set_attributes_of(host_path, fs, attrs);
}

// The line of a file's last name goes with it.  It is made ready before the name goes, so that
// running out of memory leaves the file and its line as they were; a record that cannot be
// locked keeps the line, and the call goes on without it.
void drop_line_of(const struct stat &st, AttributeChange *change) {
  if (recorded_attributes(st) != 0 && change->begin() == NT_ERROR_SUCCESS) change->set(st, 0);
}

// A stored DACL decides deletion as on Windows; the Linux rules decide the rest.
constexpr uint32_t kDeleteRight = 0x00010000;

bool delete_file(const char16_t *path) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return fail(errno_error(errno, host_path), false);
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && is_read_only(st)))
    return fail(NT_ERROR_ACCESS_DENIED, false);
  if (!S_ISLNK(st.st_mode) && !host_stored_sd_grants(host_path, kDeleteRight)) return false;
  if (take_in_use(host_path)) return fail(NT_ERROR_SHARING_VIOLATION, false);
  AttributeChange change;
  if (st.st_nlink <= 1) drop_line_of(st, &change);
  if (unlink(host_path.c_str()) != 0) return fail(errno_error(errno, host_path), false);
  change.commit();
  return true;
}

bool create_directory(const char16_t *path) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  if (mkdir(host_path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return fail(NT_ERROR_ALREADY_EXISTS, false);
    if (errno == ENOENT) return fail(NT_ERROR_PATH_NOT_FOUND, false);
    return fail(host_errno_to_win32(errno), false);
  }
  // The directory goes again when the record cannot forget its inode's stale line, so that
  // running out of memory creates nothing.
  OnExit remove_dir([&] { rmdir(host_path.c_str()); });
  struct stat st;
  if (stat(host_path.c_str(), &st) == 0) record_attributes(st, 0, &rc);
  remove_dir.dismiss();
  return true;
}

bool remove_directory(const char16_t *path) {
  std::string host_path;
  uint32_t rc = file_path(path, &host_path);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return fail(errno_error(errno, host_path), false);
  if (!S_ISDIR(st.st_mode)) return fail(NT_ERROR_DIRECTORY, false);
  if (is_read_only(st)) return fail(NT_ERROR_ACCESS_DENIED, false);
  if (!host_stored_sd_grants(host_path, kDeleteRight)) return false;
  if (take_in_use(host_path)) return fail(NT_ERROR_SHARING_VIOLATION, false);
  AttributeChange change;
  drop_line_of(st, &change);
  if (rmdir(host_path.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return fail(NT_ERROR_DIR_NOT_EMPTY, false);
    return fail(errno_error(errno, host_path), false);
  }
  change.commit();
  return true;
}

bool move_file(const char16_t *from, const char16_t *to, uint32_t flags) {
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
  // A missing target directory fails the move with 3 before anything else is tried.  rename(2)
  // finds it itself (ENOENT, told apart from a vanished source after it failed); a move by copy
  // looks first.
  auto no_target_dir = [&] {
    return !target && missing_error(dst) == NT_ERROR_PATH_NOT_FOUND;
  };
  if (target && src != dst) {
    if (!(flags & HOST_MOVEFILE_REPLACE_EXISTING)) return fail(NT_ERROR_ALREADY_EXISTS, false);
    if (S_ISDIR(ds.st_mode) || S_ISDIR(ss.st.st_mode) ||
        (!S_ISLNK(ds.st_mode) && is_read_only(ds)))
      return fail(NT_ERROR_ACCESS_DENIED, false);
    if (take_in_use(dst)) return fail(NT_ERROR_SHARING_VIOLATION, false);
  }
  bool same_file = target && ds.st_dev == ss.st.st_dev && ds.st_ino == ss.st.st_ino;
  // The replaced target's line goes with its last name.
  bool drop_target = target && !same_file && ds.st_nlink <= 1;
  if (same_volume(vs, vd)) {
    AttributeChange change;
    if (drop_target) drop_line_of(ds, &change);
    if (rename(src.c_str(), dst.c_str()) == 0) {
      change.commit();
      return true;
    }
    // One drive may span Linux file systems: such a move is a copy, as between volumes.
    if (errno != EXDEV) return fail(errno_error(errno, dst), false);
  } else if (no_target_dir()) {
    return fail(NT_ERROR_PATH_NOT_FOUND, false);
  } else if (!(flags & HOST_MOVEFILE_COPY_ALLOWED)) {
    return fail(NT_ERROR_NOT_SAME_DEVICE, false);
  }
  if (!S_ISREG(ss.st.st_mode)) return fail(NT_ERROR_NOT_SAME_DEVICE, false);
  // The copy is made only when the source can then be deleted.
  if (is_read_only(ss.st) || access(parent_of(src).c_str(), W_OK) != 0)
    return fail(NT_ERROR_ACCESS_DENIED, false);
  AttributeChange change;
  rc = copy_into_place(src, ss, dst, &change);
  if (rc != NT_ERROR_SUCCESS) return fail(rc, false);
  if (drop_target) change.set(ds, 0);
  // The copy keeps its line even when the source cannot go.
  if (unlink(src.c_str()) != 0) {
    int err = errno;
    change.commit();
    return fail(host_errno_to_win32(err), false);
  }
  if (ss.st.st_nlink <= 1) change.set(ss.st, 0);
  change.commit();
  return true;
}

}  // namespace

uint32_t host_get_file_attributes(const char16_t *path) {
  return host_no_throw(uint32_t(HOST_INVALID_FILE_ATTRIBUTES),
                       [&] { return get_file_attributes(path); });
}

bool host_set_file_attributes(const char16_t *path, uint32_t attributes) {
  return host_no_throw(false, [&] { return set_file_attributes(path, attributes); });
}

bool host_set_file_writable(const char16_t *path, bool writable) {
  return host_no_throw(false, [&] { return set_file_writable(path, writable); });
}

bool host_delete_file(const char16_t *path) {
  return host_no_throw(false, [&] { return delete_file(path); });
}

bool host_create_directory(const char16_t *path) {
  return host_no_throw(false, [&] { return create_directory(path); });
}

bool host_remove_directory(const char16_t *path) {
  return host_no_throw(false, [&] { return remove_directory(path); });
}

bool host_move_file(const char16_t *from, const char16_t *to, uint32_t flags) {
  return host_no_throw(false, [&] { return move_file(from, to, flags); });
}

bool host_injected_disk_full(const char16_t *path) {
  return host_no_throw(false, [&] {
    const std::string value = host_setting("file.full");
    if (value.empty()) return false;
    std::string below, asked;
    const std::u16string wide = host_utf16(value);
    if (host_to_linux_path(wide.c_str(), &below) != 0 || host_to_linux_path(path, &asked) != 0)
      return false;
    while (below.size() > 1 && below.back() == '/') below.pop_back();
    return asked.size() > below.size() && asked.compare(0, below.size(), below) == 0 &&
           asked[below.size()] == '/';
  });
}

int host_injected_file_errno(const char *key, const char16_t *path) {
  return host_no_throw(0, [&] {
    const std::string value = host_setting(key);
    const size_t blank = value.find(' ');
    if (value.empty() || blank == std::string::npos) return 0;
    const std::string name = value.substr(0, blank);
    int code = 0;
    for (int e = 1; e < 256 && code == 0; ++e) {
      const char *n = strerrorname_np(e);
      if (n != nullptr && name == n) code = e;
    }
    if (code == 0) return 0;
    const size_t at = value.find_first_not_of(' ', blank);
    if (at == std::string::npos) return 0;
    std::string named, asked;
    const std::u16string wide = host_utf16(value.substr(at));
    if (host_to_linux_path(wide.c_str(), &named) != 0 || host_to_linux_path(path, &asked) != 0)
      return 0;
    return named == asked ? code : 0;
  });
}
