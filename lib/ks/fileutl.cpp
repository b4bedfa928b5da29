// File utilities over the Unix call emulation: status, free space, directory streams, locks,
// whole-file load and dump, comparison, the backward line reader and read-only mapping.
#include "ks/fileutl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "grow_array.h"
#include "host/host.h"
#include "host/host_file.h"
#include "host/host_fileops.h"
#include "ks/fileutl_name.h"
#include "ks/imsg.h"
#include "ks/ks_product.h"
#include "ks/strutl.h"
#include "ks_msgs.h"
#include "nt/ntutil.h"
#include "nt/unixemu.h"

namespace {

// Puts a C interface over the emulation and host calls, with failures reported by return value
// and, in many cases, errno translated from a host code. The calls build on one another: load,
// compare and path making rely on fileutl_stat, and the whole-directory read runs the directory
// stream calls from open to close. Directory streams, backward readers and located views are held
// by the caller until the matching release call. Located views also sit in one process-wide list,
// keyed by the address handed out. The failure value is -1 in some functions and 1 in others, so
// callers must check the one they use.
constexpr size_t kFileutlPathSize = 1024;
constexpr size_t kLeafSize = 256;
constexpr size_t kCmpBlock = 8192;
constexpr size_t kFirstNames = 512;
constexpr int kBlockShift = 13;  // 8192-byte blocks

// Lets a caller set errno and leave in one statement; result is for the functions whose failure
// value is not -1.
int fileutl_fail(int err, int result = -1) {
  errno = err;
  return result;
}

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. For
// example, low 5 and high 1 give 4294967301.
uint64_t join64(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

const void *fileutl_table() { return _ks_ks_msg_table_adr(); }

// The wide form of a multibyte path; false when it does not convert.
bool wide_of(const char *path, std::u16string *out) {
  // Exceptions stop here, because the callers are C functions that report through errno. Whatever
  // the conversion threw, errno becomes ENOMEM.
  try {
    *out = host_utf16(path);
    return true;
  } catch (const std::exception &) {
    errno = ENOMEM;
    return false;
  }
}

// Shared by lock and unlock. The result is 0 on success, 1 for an invalid handle, and otherwise
// the errno value itself, so callers test for non-zero and not for -1.
int lock_range(int fd, uint32_t off_lo, uint32_t off_hi, uint32_t len_lo, uint32_t len_hi,
               bool lock) {
  uint64_t length = join64(len_lo, len_hi);
  // A length of 0 in both halves stands for the whole range, so a caller cannot ask for an empty
  // lock.
  if (length == 0) length = HOST_LOCK_WHOLE_RANGE;
  const int saved = errno;
  const uint32_t rc = host_lock_fd(fd, join64(off_lo, off_hi), length, lock);
  if (rc == 0) return 0;
  if (rc == NT_ERROR_INVALID_HANDLE) {
    // An invalid handle is told by the result 1 alone; errno goes back to what it was before the
    // call.
    errno = saved;
    return 1;
  }
  errno = nt_win32error2errno(rc);
  return errno;
}

// --- Located files ---

struct Located {
  Located *next = nullptr;
  // Stays open as long as the record is listed; fileutl_unlocate closes it.
  int fd = -1;
  size_t size = 0;            // bytes of the mapped or read region
  const void *key = nullptr;  // the address handed out
  // In a listed record exactly one of base and buffer is set, and fileutl_unlocate chooses between
  // unmapping and freeing by testing base.
  void *base = nullptr;       // the mapping, or NULL
  char *buffer = nullptr;     // the heap copy when mapping failed, or NULL
};

// Head and tail are both null when the list is empty; otherwise the tail is the last record and
// its next is null. Appending and removing must keep both right.
Located *located_head = nullptr;
Located *located_tail = nullptr;

void fileutl_append(Located *rec) {
  if (located_tail) {
    located_tail->next = rec;
  } else {
    located_head = rec;
  }
  located_tail = rec;
}

// Reads up to n bytes at the descriptor's position; the count read, -1 on an error.
ssize_t read_all(int fd, char *buf, size_t n) {
  // Loops because read may return fewer bytes than asked. Reaching the end of the file early is no
  // error here: the count is just smaller than n.
  size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, buf + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += size_t(got);
  }
  return ssize_t(done);
}

}  // namespace

extern "C" {

// --- File status and links ---

int fileutl_stat(const char *path, int nofollow, struct stat *st) {
  // The file calls see through symbolic links, which the host root may hold (a workspace makes
  // them): not to follow one, look at the host path itself.  Anything else, and a path the
  // host cannot map, has the status the file calls give.
  if (nofollow) {
    std::u16string wide;
    std::string linux_path;
    struct stat own;
    const int saved = errno;
    // Only a path that converts, maps to a host path and really is a symbolic link is answered
    // from lstat. If any of these tests fails, the ordinary status below decides.
    if (wide_of(path, &wide) && host_to_linux_path(wide.c_str(), &linux_path) == 0 &&
        lstat(linux_path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      *st = own;
      return 0;
    }
    // The probe above may have changed errno, though its failure is not the caller's; the old
    // value is put back before the real call.
    errno = saved;
  }
  const int rc = unix_nt_stati64(path, st);
  // On failure the link count is cleared, so a caller that looks only at the structure does not
  // find a stale count.
  if (rc != 0) st->st_nlink = 0;
  return rc;
}

// Any failure of the status call counts as absence, not just a missing name.
int fileutl_exists(const char *path) {
  struct stat st;
  return fileutl_stat(path, 0, &st) == 0 ? 1 : 0;
}

// Free space belongs to a volume, so the path is made absolute and only its root is passed to the
// host.
int fileutl_statfs(const char *path, fileutl_statfs_t *buf, size_t length) {
  char full[kFileutlPathSize];
  if (fileutl_abspn(path, full, sizeof full) != 0) return -1;
  char root[kFileutlPathSize], rest[kFileutlPathSize];
  if (fileutl_root_split(full, root, sizeof root, rest, sizeof rest) != 0) return -1;
  std::u16string wide;
  if (!wide_of(root, &wide)) return -1;
  uint64_t available = 0, total = 0;
  const uint32_t rc = host_get_disk_free_space(wide.c_str(), &available, &total, nullptr);
  // A host that cannot tell the free space gives ENOSYS, kept apart from failures of the query
  // itself, which go through the general error mapping.
  if (rc == NT_ERROR_NOT_SUPPORTED || rc == NT_ERROR_INVALID_FUNCTION) return fileutl_fail(ENOSYS);
  if (rc != 0) return fileutl_fail(nt_win32error2errno(rc));
  fileutl_statfs_t sf;
  sf.f_bsize = FILEUTL_STATFS_BLOCK;
  sf.f_frsize = FILEUTL_STATFS_BLOCK;
  // The shift drops a partial block: 20000 bytes give 2 blocks of 8192. kBlockShift and
  // FILEUTL_STATFS_BLOCK must describe the same block size.
  sf.f_blocks = total >> kBlockShift;
  sf.f_bfree = available >> kBlockShift;
  sf.f_bavail = available >> kBlockShift;
  // No file counts or file system id are obtained, so these fields hold -1.
  sf.f_files = -1;
  sf.f_ffree = -1;
  sf.f_fsid[0] = -1;
  sf.f_fsid[1] = -1;
  // Copies no more than the caller's length, so a shorter buffer gets the leading fields only and
  // a longer one keeps its tail untouched.
  std::memcpy(buf, &sf, length < sizeof sf ? length : sizeof sf);
  return 0;
}

int fileutl_readlink(void) { return -1; }

// Must not be reached: a call ends the process.
void fileutl_resolve_symlink(void) { std::abort(); }

int fileutl_getcwd(char *buf, size_t size) {
  char16_t wide[kFileutlPathSize];
  const uint32_t n = host_get_current_directory(kFileutlPathSize, wide);
  // 0 is a failure, and a count of kFileutlPathSize or more leaves no room for the NUL, so the
  // array is not used in either case.
  if (n == 0 || n >= kFileutlPathSize) return -1;
  if (size == 0 || host_wide_to_mb(wide, -1, buf, int(size)) == 0)
    return fileutl_fail(ENAMETOOLONG);
  return 0;
}

int fileutl_getcwd_noauto(char *buf, size_t size) { return fileutl_getcwd(buf, size); }

int fileutl_abspn(const char *path, char *out, size_t size) {
  return nt_get_full_path(path, out, size) == 0 ? 0 : -1;
}

// --- Directories ---

fileutl_dir_t *fileutl_opendir(const char *path) {
  unix_nt_DIR *d = unix_nt_opendir(path);
  if (d == nullptr) return nullptr;
  bool keeps_case = true;
  // A name that passes both tests skips the volume query and is taken to preserve case.
  if (!(fileutl_is_unc_pn(path) && fileutl_is_dezo_pn(path))) {
    uint32_t flags = 0;
    bool ok;
    if (fileutl_is_abspn(path)) {
      char root[kFileutlPathSize], rest[kFileutlPathSize];
      std::u16string wide;
      ok = fileutl_root_split(path, root, sizeof root, rest, sizeof rest) == 0 &&
           wide_of(root, &wide) &&
           host_get_volume_information(wide.c_str(), nullptr, 0, nullptr, &flags);
      if (!ok && errno == 0) errno = nt_win32error2errno(host_get_last_error());
    } else {
      ok = host_get_volume_information(nullptr, nullptr, 0, nullptr, &flags);
      if (!ok) errno = nt_win32error2errno(host_get_last_error());
    }
    if (!ok) {
      // Closing the stream may change errno, so the cause of the failed query is carried over it.
      const int saved = errno;
      unix_nt_closedir(d);
      errno = saved;
      return nullptr;
    }
    keeps_case = (flags & HOST_FILE_CASE_PRESERVED_NAMES) != 0;
  }
  auto *dir = static_cast<fileutl_dir_t *>(std::calloc(1, sizeof(fileutl_dir_t)));
  if (dir == nullptr) {
    unix_nt_closedir(d);
    errno = ENOMEM;
    return nullptr;
  }
  dir->dir = d;
  dir->case_preserving = keeps_case ? 1 : 0;
  return dir;
}

// The entry returned lives inside dir and is overwritten by the next call, so a caller that keeps
// a name must copy it. Folding happens only when the caller asks for it and the volume does not
// preserve case.
fileutl_dirent_t *fileutl_readdir(fileutl_dir_t *dir, int fold) {
  struct unix_nt_dirent *e = unix_nt_readdir(dir->dir);
  if (e == nullptr) return nullptr;
  const size_t len = strnlen(e->d_name, sizeof e->d_name);
  // The entry needs room for the NUL too: a name of 255 bytes passes, one of 256 gives
  // ENAMETOOLONG.
  if (len + 1 > kLeafSize) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  if (dir->case_preserving || !fold) {
    std::memcpy(dir->entry.d_name, e->d_name, len + 1);
  } else {
    strutl_cvt_case_string(e->d_name, 0, sizeof dir->entry.d_name, dir->entry.d_name);
  }
  dir->entry.d_namlen = uint16_t(std::strlen(dir->entry.d_name));
  dir->entry.d_reclen = uint16_t(dir->entry.d_namlen + 6);
  return &dir->entry;
}

int fileutl_closedir(fileutl_dir_t *dir) {
  if (unix_nt_closedir(dir->dir) != 0) return 1;
  std::free(dir);
  return 0;
}

// Fills a growable array with copies of the names in the given area and returns their count. No
// null pointer closes the array, so the count is the only bound. A directory holding two files
// gives 4, with "." and ".." in slots 0 and 1.
int fileutl_read_whole_dir(const char *path, stg_area_t area, char ***names) {
  *names = nullptr;
  fileutl_dir_t *dir = fileutl_opendir(path);
  if (dir == nullptr) return -1;
  auto *elems = static_cast<char **>(ks::grow_array_new(kFirstNames, sizeof(char *), area));
  if (elems == nullptr) {
    fileutl_closedir(dir);
    return fileutl_fail(ENOMEM);
  }
  size_t count = 0;
  // The emulation's streams leave out "." and "..", which every directory has.
  auto add = [&](const char *name) {
    auto *grown = static_cast<char **>(ks::grow_array_reserve(elems, count + 1));
    if (grown == nullptr) return false;
    // Growing may move the array, so the old pointer must not be used after this.
    elems = grown;
    char *copy = stg_area_strdup(area, name);
    if (copy == nullptr) return false;
    elems[count++] = copy;
    return true;
  };
  bool more = add(".") && add("..");
  while (more) {
    fileutl_dirent_t *e = fileutl_readdir(dir, 0);
    if (e == nullptr) break;
    more = add(e->d_name);
  }
  *names = elems;
  if (fileutl_closedir(dir) != 0) return -1;
  return int(count);
}

// --- Locks ---

int fileutl_lockfd(int fd, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                   uint32_t length_high) {
  return lock_range(fd, offset_low, offset_high, length_low, length_high, true);
}

int fileutl_unlockfd(int fd, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                     uint32_t length_high) {
  return lock_range(fd, offset_low, offset_high, length_low, length_high, false);
}

// --- Names and moves ---

int fileutl_rename(const char *from, const char *to) {
  return unix_nt_rename(from, to) == 0 ? 0 : 1;
}

// Works from the leaf upwards by recursion and creates directories on the way back. For a/b/c with
// nothing present, a is made first, then a/b, and c only when make_leaf is set; the recursive
// calls always set it, since a missing parent is needed as a directory.
int fileutl_mkpath(const char *path, int mode, int make_leaf) {
  char dir[kFileutlPathSize];
  if (fileutl_strip_leaf(path, sizeof dir, dir, 0, nullptr) != 0) return 1;
  // A bare name has no directory part; its parent is the current directory.
  if (dir[0] == '\0') std::strcpy(dir, ".");
  if (!fileutl_exists(dir)) {
    // A missing root cannot be created, so the recursion stops with ENOENT.
    if (fileutl_is_root_pn(dir)) return fileutl_fail(ENOENT, 1);
    // A leaf that names its own directory ("c:\" strips to "c:\" again) ends here.
    if (std::strcmp(dir, path) == 0) return fileutl_fail(ENOENT, 1);
    if (fileutl_mkpath(dir, mode, 1) != 0) return 1;
  }
  if (make_leaf && unix_nt_mkdir(path) != 0) return 1;
  return 0;
}

int fileutl_chk_large_file_overflow(uint32_t size_low, uint32_t size_high, const char *path) {
  // Accepts sizes that fit a signed 32-bit integer: 2147483647 passes, while 2147483648 has the
  // top bit of the low half set and is refused, as is any size with a non-zero high half.
  if (size_high == 0 && static_cast<int32_t>(size_low) >= 0) return 0;
  // With a null or empty path the test is silent and only the result tells.
  if (path != nullptr && *path != '\0')
    imsg_print(IMSG_KIND_ERROR, fileutl_table(), ks::KS_MSG_FILE_TOO_LARGE, path);
  return 1;
}

int fileutl_dump(const void *buf, size_t length, const char *path, int *error) {
  *error = 0;
  const int fd = unix_nt_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    *error = errno;
    return 1;
  }
  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  while (done < length) {
    // A write may take only part of the data, so the loop goes on from done until all of it is
    // out.
    const ssize_t n = write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      break;
    }
    // Without this case a write that makes no progress would loop for ever.
    if (n == 0) {
      *error = ENOSPC;
      break;
    }
    done += size_t(n);
  }
  // Close can report a delayed write error, so its result counts, but it does not replace an
  // earlier error.
  if (close(fd) != 0 && *error == 0) *error = errno;
  if (*error == 0 && done < length) *error = EIO;
  if (*error != 0) {
    // The close may have changed errno; it is set again to agree with *error.
    errno = *error;
    return 1;
  }
  return 0;
}

int fileutl_load(const char *path, stg_area_t area, void **buffer, uint64_t *size, int *error) {
  *buffer = nullptr;
  *error = 0;
  // The file is opened first and its size asked of the descriptor, so that a load looks the
  // name up once.  Where that does not give a regular file's size, the status by name comes
  // first, as it decides the error.
  int fd = unix_nt_open(path, O_RDONLY);
  struct stat st;
  if (fd >= 0 && (unix_nt_fstati64(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  // Reached without a descriptor when the open failed or the file was not a regular one. If the
  // status by name succeeds, its size is used and the file is opened again further down.
  if (fd < 0 && fileutl_stat(path, 0, &st) != 0) {
    *error = errno;
    return 1;
  }
  const uint64_t n = uint64_t(st.st_size);
  *size = n;
  auto close_fd = [&] {
    if (fd >= 0) close(fd);
  };
  if (fileutl_chk_large_file_overflow(uint32_t(n), uint32_t(n >> 32), path) != 0) {
    close_fd();
    *error = EFBIG;
    return fileutl_fail(EFBIG, 1);
  }
  // The block holds exactly the file's bytes: no NUL is added, so callers must use *size.
  char *data = static_cast<char *>(stg_alloc(area, size_t(n)));
  if (data == nullptr) {
    close_fd();
    *error = ENOMEM;
    return fileutl_fail(ENOMEM, 1);
  }
  auto give_back = [&](int err) {
    // Only a heap block can be returned singly; in another area it stays with the area.
    if (area == STG_AREA_HEAP) stg_free(data);
    *error = err;
    return fileutl_fail(err, 1);
  };
  if (fd < 0) fd = unix_nt_open(path, O_RDONLY);
  if (fd < 0) return give_back(errno);
  ssize_t got;
  do {
    got = read(fd, data, size_t(n));
  } while (got < 0 && errno == EINTR);
  // Saved before the close, which may overwrite it.
  const int err = errno;
  close(fd);
  if (got < 0) return give_back(err);
  // The file must deliver the size measured earlier; if it was shortened in between, the load
  // fails and no partial buffer is handed out.
  if (uint64_t(got) != n) return give_back(EIO);
  *buffer = data;
  return 0;
}

// The result tells whether the comparison could be made, 0 or -1, and *equal tells its outcome.
// Files that differ therefore return 0 with *equal 0.
int fileutl_cmp(const char *first, const char *second, int quiet, int *equal) {
  *equal = 0;
  struct stat a, b;
  for (const char *p : {first, second}) {
    if (fileutl_stat(p, 0, p == first ? &a : &b) != 0) {
      if (!quiet)
        imsg_print(IMSG_KIND_ERROR, fileutl_table(), ks::KS_MSG_NAMED_TEXT, p,
                   std::strerror(errno));
      return -1;
    }
  }
  // Different sizes settle the matter before either file is opened.
  if (a.st_size != b.st_size) return 0;
  // An absolute path equal to the second names the same file, so nothing is read.
  if (fileutl_is_abspn(first) && fileutl_pname_equal(first, second)) {
    *equal = 1;
    return 0;
  }
  FILE *f[2] = {nullptr, nullptr};
  const char *names[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    f[i] = unix_nt_fopen(names[i], "rb");
    if (f[i] == nullptr) {
      if (!quiet)
        imsg_print(IMSG_KIND_ERROR, fileutl_table(), ks::KS_MSG_UNABLE_TO_OPEN, names[i],
                   std::strerror(errno));
      if (i == 1) std::fclose(f[0]);
      return -1;
    }
  }
  std::string blocks(2 * kCmpBlock, '\0');
  char *x = blocks.data(), *y = x + kCmpBlock;
  int result = 0;
  for (;;) {
    const size_t nx = std::fread(x, 1, kCmpBlock, f[0]);
    if (std::ferror(f[0])) {
      if (!quiet)
        imsg_print(IMSG_KIND_ERROR, fileutl_table(), ks::KS_MSG_UNABLE_TO_READ, first,
                   std::strerror(errno));
      result = -1;
      break;
    }
    const size_t ny = std::fread(y, 1, kCmpBlock, f[1]);
    if (std::ferror(f[1])) {
      if (!quiet)
        imsg_print(IMSG_KIND_ERROR, fileutl_table(), ks::KS_MSG_UNABLE_TO_READ, second,
                   std::strerror(errno));
      result = -1;
      break;
    }
    // The sizes matched at the start, so unequal counts mean that a file changed meanwhile; this
    // is a failure, not a difference.
    if (nx != ny) {
      if (!quiet)
        imsg_print(IMSG_KIND_ERROR, fileutl_table(), ks::KS_MSG_SIZE_DIFFERENCE, first, second);
      result = -1;
      break;
    }
    // Both files ended together with no differing block. Two equal files of 10000 bytes take reads
    // of 8192, 1808 and 0 to get here.
    if (nx == 0) {
      *equal = 1;
      break;
    }
    if (std::memcmp(x, y, nx) != 0) break;
  }
  std::fclose(f[0]);
  std::fclose(f[1]);
  return result;
}

int fileutl_fgets_or_timeout(FILE *stream, int timeout, int size, char *buffer, int *eof,
                             int *timed_out) {
  (void)timeout;  // reads of this platform cannot be timed
  *timed_out = 0;
  *eof = 0;
  // Returns 0 for a line and also for the end of the file, which *eof tells apart; 1 is a read
  // error. An interrupted read has its error state cleared and is tried again.
  for (;;) {
    if (std::fgets(buffer, size, stream) != nullptr) return 0;
    if (std::feof(stream)) {
      *eof = 1;
      return 0;
    }
    if (errno == EINTR) {
      std::clearerr(stream);
      continue;
    }
    return 1;
  }
}

// --- Backward reading ---

fileutl_bw_t *fileutl_bw_start(FILE *stream, int from_end) {
  if (from_end && unix_nt_fseeko64(stream, 0, 2) != 0) return nullptr;
  const int64_t pos = unix_nt_ftello64(stream);
  if (pos == -1) return nullptr;
  auto *r = static_cast<fileutl_bw_t *>(std::malloc(sizeof(fileutl_bw_t)));
  if (r == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  r->stream = stream;
  // The file offset in front of which bytes are still to be loaded; it falls towards 0 with each
  // block.
  r->before = pos;
  // Index of the next byte to hand out from the block, counting down; -1 means the block is used
  // up and must be refilled.
  r->next = -1;
  return r;
}

char *fileutl_bw_fgets(char *buffer, int size, fileutl_bw_t *r, int *truncated, int *eof) {
  *truncated = 0;
  *eof = 0;
  // Nothing is left in front of the position and nothing in the block: the start of the file was
  // reached earlier.
  if (r->before == 0 && r->next < 0) {
    *eof = 1;
    return nullptr;
  }
  // The line is built from the end of the buffer towards its front, so the pointer returned
  // usually lies inside the buffer, not at its start. For a file of "ab\ncd\n" and a large buffer,
  // the calls give "cd\n", then "ab\n", then *eof.
  char *out = buffer + size - 1;
  *out = '\0';
  int taken = 0;
  while (taken < size - 1) {
    if (r->next < 0) {
      if (r->before == 0) break;  // the start of the file
      const int64_t n = r->before < FILEUTL_BW_BLOCK - 1 ? r->before : FILEUTL_BW_BLOCK - 1;
      // Seeks to an absolute offset, so the caller may move the stream between calls.
      if (unix_nt_fseeko64(r->stream, r->before - n, 0) != 0) return nullptr;
      const size_t got = std::fread(r->block, 1, size_t(n), r->stream);
      if (got == 0) {
        if (taken == 0) {
          *eof = 1;
          return nullptr;
        }
        break;
      }
      r->before -= n;
      r->next = int32_t(got) - 1;
    }
    const char c = r->block[r->next];
    // A newline after the first byte ends this line and stays for the next call.
    if (c == '\n' && taken > 0) return out;
    *--out = c;
    --r->next;
    ++taken;
  }
  // A full buffer means a cut line unless the start of the file is reached or the next byte in the
  // block is a newline. With size 3, the line "cd\n" comes as "d\n" with *truncated set, then as
  // "c".
  if (taken == size - 1 && !(r->before == 0 && r->next < 0) &&
      !(r->next >= 0 && r->block[r->next] == '\n'))
    *truncated = 1;
  return out;
}

// Frees the reader only; the stream remains the caller's to close.
void fileutl_bw_stop(fileutl_bw_t *reader) { std::free(reader); }

// --- Read-only mapping ---

void *fileutl_locate_pname(const char *path, uint32_t offset_low, uint32_t offset_high,
                           uint32_t length) {
  // Share modes are not enforced on this platform, so write sharing is not denied either.
  const int fd = unix_nt_open(path, O_RDONLY);
  if (fd < 0) return FILEUTL_LOCATE_FAILED;
  // Closes first and sets errno afterwards, so the close cannot hide the reason.
  auto give_up = [&](int err) {
    close(fd);
    errno = err;
    return FILEUTL_LOCATE_FAILED;
  };
  const uint64_t offset = join64(offset_low, offset_high);
  uint64_t len = length;
  if (len == 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) return give_up(errno);
    len = uint64_t(st.st_size);
  }
  const uint64_t page = host_view_granularity();
  // Views must start on a granularity boundary, so the offset is rounded down and the difference
  // added to the address later. With a granularity of 65536, offset 70000 and length 100 give
  // aligned 65536, delta 4464 and a region of 65536.
  const uint64_t aligned = offset / page * page;
  const uint64_t delta = offset - aligned;
  const uint64_t region = (delta + len + page - 1) / page * page;
  // Leaves room for the extra byte that the heap copy allocates.
  if (region > SIZE_MAX - 1) return give_up(ENOMEM);
  auto *rec = new (std::nothrow) Located;
  if (rec == nullptr) return give_up(ENOMEM);
  rec->fd = fd;
  rec->size = size_t(region);
  void *view = nullptr;
  // An empty region cannot be mapped and takes the heap path, as does a mapping that fails.
  if (region > 0 && host_map_fd_view(fd, aligned, size_t(region), &view) == 0) {
    rec->base = view;
    rec->key = static_cast<char *>(view) + delta;
  } else {
    // Zero-filled, so bytes past the end of the file read as 0, as in the last page of a mapping.
    // The extra byte gives an empty file a real address to serve as key.
    rec->buffer = static_cast<char *>(std::calloc(1, size_t(region) + 1));
    if (rec->buffer == nullptr) {
      delete rec;
      return give_up(ENOMEM);
    }
    if (lseek(fd, off_t(aligned), SEEK_SET) == -1 || read_all(fd, rec->buffer, region) < 0) {
      const int err = errno;
      std::free(rec->buffer);
      delete rec;
      return give_up(err);
    }
    rec->key = rec->buffer + delta;
  }
  // Listed only once everything has succeeded, so the failure paths above can delete the record
  // without unlinking it.
  fileutl_append(rec);
  return const_cast<void *>(rec->key);
}

int fileutl_unlocate(const void *address) {
  Located *prev = nullptr;
  for (Located *rec = located_head; rec; prev = rec, rec = rec->next) {
    // The address must be the very one handed out; a pointer into the middle of the view is not
    // found and gives -1.
    if (rec->key != address) continue;
    if (rec->base)
      host_unmap_fd_view(rec->base, rec->size);
    else
      std::free(rec->buffer);
    close(rec->fd);
    if (prev)
      prev->next = rec->next;
    else
      located_head = rec->next;
    // When the last record goes, the tail falls back to the one before it, or to null if the list
    // is now empty.
    if (located_tail == rec) located_tail = prev;
    delete rec;
    return 0;
  }
  return -1;
}

}  // extern "C"
