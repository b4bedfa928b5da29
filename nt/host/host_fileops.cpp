// Byte-range locks, read-only views of file ranges and the free space of volumes.
#include "host/host_fileops.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

constexpr uint32_t kMappedAlignment = 1132;  // ERROR_MAPPED_ALIGNMENT
constexpr uint32_t kFileInvalid = 1006;      // ERROR_FILE_INVALID
constexpr uint32_t kInvalidAddress = 487;    // ERROR_INVALID_ADDRESS

bool open_fd(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

}  // namespace

uint32_t host_lock_fd(int fd, uint64_t offset, uint64_t length, bool lock) {
  if (!open_fd(fd)) return NT_ERROR_INVALID_HANDLE;
  if (length == 0 || offset > uint64_t(INT64_MAX)) return NT_ERROR_INVALID_PARAMETER;
  struct flock fl {};
  fl.l_type = lock ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  // Linux offsets end at 2^63 - 1; a Windows range beyond that (the whole-range length among
  // them) is the range to the end of every file, Linux's length 0.
  fl.l_len = length > uint64_t(INT64_MAX) - offset ? 0 : off_t(length);
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  int err = errno;
  if (err == EAGAIN || err == EACCES) return NT_ERROR_LOCK_VIOLATION;
  return host_errno_to_win32(err);
}

size_t host_view_granularity() {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? size_t(page) : 4096;
}

uint32_t host_map_fd_view(int fd, uint64_t offset, size_t size, void **view) {
  *view = nullptr;
  if (!open_fd(fd)) return NT_ERROR_INVALID_HANDLE;
  const size_t page = host_view_granularity();
  if (offset % page != 0 || offset > uint64_t(INT64_MAX)) return kMappedAlignment;
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_WRONLY) return NT_ERROR_ACCESS_DENIED;
  struct stat st;
  if (fstat(fd, &st) != 0) return host_errno_to_win32(errno);
  if (!S_ISREG(st.st_mode)) return NT_ERROR_INVALID_HANDLE;
  if (st.st_size == 0 || size == 0) return kFileInvalid;
  // The end of the file's last page: Linux gives zeros behind the end inside it and a fault
  // beyond, so a view must stop there.
  const uint64_t file_end = (uint64_t(st.st_size) + page - 1) / page * page;
  if (offset >= file_end || size > file_end - offset) return NT_ERROR_ACCESS_DENIED;
  void *p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, off_t(offset));
  if (p == MAP_FAILED) return host_errno_to_win32(errno);
  *view = p;
  return 0;
}

uint32_t host_unmap_fd_view(void *view, size_t size) {
  if (!view || munmap(view, size) != 0) return kInvalidAddress;
  return 0;
}

uint32_t host_get_disk_free_space(const char16_t *path, uint64_t *available, uint64_t *total,
                                  uint64_t *free_bytes) {
  return host_no_throw_status([&]() -> uint32_t {
    std::string host_path;
    if (uint32_t rc = host_to_linux_path(path, &host_path)) return rc;
    struct statvfs sv;
    if (statvfs(host_path.c_str(), &sv) != 0) {
      int err = errno;
      return err == ENOSYS ? uint32_t(NT_ERROR_NOT_SUPPORTED) : host_errno_to_win32(err);
    }
    const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    if (available) *available = uint64_t(sv.f_bavail) * unit;
    if (total) *total = uint64_t(sv.f_blocks) * unit;
    if (free_bytes) *free_bytes = uint64_t(sv.f_bfree) * unit;
    return uint32_t(0);
  });
}
