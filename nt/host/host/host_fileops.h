/*
 * nt/host: the calls on open files that the file utilities make beside the run-time library's:
 * byte-range locks (LockFileEx, UnlockFileEx), read-only views of a range of a file
 * (MapViewOfFile over a section of the file), and the free space of a volume
 * (GetDiskFreeSpaceEx).
 *
 * A run-time descriptor of this host is the Linux descriptor itself.  Locks are open-file
 * locks: they belong to the open file (as Windows' belong to the handle), exclude every other
 * open of the file, in this process or another, and go when the last descriptor of the open
 * file is closed.  Calls return 0 or a Win32 error code and do not throw.
 */
#ifndef NT_HOST_HOST_FILEOPS_H
#define NT_HOST_HOST_FILEOPS_H

#include <stddef.h>
#include <stdint.h>

#include "host/host.h"

/* Every byte from the offset on: a length of 0xFFFFFFFF:0xFFFFFFFF. */
#define HOST_LOCK_WHOLE_RANGE UINT64_MAX

/*
 * LockFileEx with LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY (lock true), or
 * UnlockFileEx (lock false), of `length` bytes from `offset` of the file open on `fd`; a
 * range that reaches past the largest Linux offset runs to the end of every file.  Returns 0,
 * ERROR_INVALID_HANDLE for a descriptor that is not open, ERROR_LOCK_VIOLATION when another
 * open of the file holds a lock in the range, ERROR_INVALID_PARAMETER for a length of 0 or an
 * offset past the largest Linux offset, or the Win32 code of the Linux error.
 */
HOST_API uint32_t host_lock_fd(int fd, uint64_t offset, uint64_t length, bool lock);

/* The granularity of view offsets: the system's page size. */
HOST_API size_t host_view_granularity();

/*
 * A read-only view of `size` bytes from `offset` (a multiple of host_view_granularity) of the
 * file open on `fd`.  The view may reach into the last page of the file and no further: bytes
 * past the file's end in that page read as 0.  On success *view is the view's address, which
 * the caller releases with host_unmap_fd_view (the view keeps its own hold on the file).
 * Returns 0, ERROR_INVALID_HANDLE, ERROR_FILE_INVALID for an empty file or a size of 0,
 * ERROR_ACCESS_DENIED for a range past the file's last page or a descriptor not open for
 * reading, ERROR_MAPPED_ALIGNMENT (1132) for an offset that is not aligned, or the Win32 code
 * of the Linux error; *view is then NULL.
 */
HOST_API uint32_t host_map_fd_view(int fd, uint64_t offset, size_t size, void **view);
/* UnmapViewOfFile of a view of host_map_fd_view, `size` as it was mapped. */
HOST_API uint32_t host_unmap_fd_view(void *view, size_t size);

/*
 * GetDiskFreeSpaceEx of the volume that holds `path` (a directory): the bytes available to the
 * caller, the total bytes and the free bytes (any output may be NULL).  Returns 0, the path's
 * mapping error (ERROR_PATH_NOT_FOUND ...), or ERROR_NOT_SUPPORTED when the file system cannot
 * answer; the outputs are set only on success.
 */
HOST_API uint32_t host_get_disk_free_space(const char16_t *path, uint64_t *available,
                                           uint64_t *total, uint64_t *free_bytes);

#endif
