/*
 * File utilities over the Unix call emulation of the portability layer: file status with
 * 64-bit sizes and the 2 GB limit of whole-file operations.
 *
 * Defaults for this header: paths are Windows path texts; results are 0 for success, or the
 * failing call's result with errno set.  A status record whose link count is 0 holds no valid
 * data.  Threads: the library lock.
 */
#ifndef KS_FILEUTL_H
#define KS_FILEUTL_H

#include <stdint.h>
#include <sys/stat.h>

#include "ql/export.h"

QL_BEGIN_DECLS

/* The status of path into *st (64-bit size).  nofollow has no effect on this platform.  On
 * failure st->st_nlink is 0. */
QL_API int fileutl_stat(const char *path, int nofollow, struct stat *st);

/* 1 when the status of path can be read, else 0. */
QL_API int fileutl_exists(const char *path);

/* 0 when a size of size_high:size_low bytes is below 2^31; otherwise prints, when path is not
 * empty, "File "%s" is larger than 2GB and cannot be handled by Quillon.\n" as an error and
 * returns 1. */
QL_API int fileutl_chk_large_file_overflow(uint32_t size_low, uint32_t size_high,
                                           const char *path);

QL_END_DECLS

#endif
