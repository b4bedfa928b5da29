/*
 * File utilities over the Unix call emulation of the portability layer: file status with
 * 64-bit sizes, free space, directory streams that know whether the file system keeps name
 * case, byte-range locks, renames, recursive directory creation, whole-file load and dump,
 * file comparison, a backward line reader and read-only file mapping.
 *
 * Defaults for this header: paths are Windows path texts ("/" and "\" alike), buffer sizes in
 * bytes with the terminator; results are 0 for success, or the failing call's result (-1
 * unless a call says otherwise) with errno set; names that do not fit their buffers fail with
 * ENAMETOOLONG.  A status record whose link count is 0 holds no valid data.  Pointer
 * arguments are non-NULL unless a call says otherwise.  Threads: the library lock (the
 * located-file list is process-wide and unguarded).
 */
#ifndef KS_FILEUTL_H
#define KS_FILEUTL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include "ks/stg.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/*
 * Free space of a volume (fileutl_statfs), 48 bytes:
 *   offset  width  field
 *   0       4      block size, 8192
 *   4       4      fragment size, 8192
 *   8       8      total blocks (bytes / 8192)
 *   16      8      free blocks (bytes available to the caller / 8192)
 *   24      8      blocks available (the same)
 *   32      4      file count, -1 (not known)
 *   36      4      free file count, -1
 *   40      8      file-system id, two words of -1
 */
typedef struct fileutl_statfs {
  uint32_t f_bsize;
  uint32_t f_frsize;
  uint64_t f_blocks;
  uint64_t f_bfree;
  uint64_t f_bavail;
  int32_t f_files;
  int32_t f_ffree;
  int32_t f_fsid[2];
} fileutl_statfs_t;

#define FILEUTL_STATFS_BLOCK 8192

/* A directory entry: d_reclen = d_namlen + 6; the name is terminated. */
typedef struct fileutl_dirent {
  uint16_t d_reclen;
  uint16_t d_namlen;
  char d_name[256];
} fileutl_dirent_t;

/* A directory stream, from fileutl_opendir to fileutl_closedir. */
typedef struct fileutl_dir {
  struct unix_nt_DIR *dir;  /* the emulation's stream */
  int case_preserving;      /* the file system keeps the case of names */
  fileutl_dirent_t entry;   /* what fileutl_readdir returns */
} fileutl_dir_t;

/* A backward line reader, from fileutl_bw_start to fileutl_bw_stop. */
#define FILEUTL_BW_BLOCK 4096
typedef struct fileutl_bw {
  FILE *stream;
  int64_t before;               /* bytes of the file that lie before the block */
  char block[FILEUTL_BW_BLOCK]; /* filled by reads of at most FILEUTL_BW_BLOCK - 1 bytes */
  int32_t next;                 /* index of the next byte to hand out; -1 when empty */
} fileutl_bw_t;

/* The failure value of fileutl_locate_pname. */
#define FILEUTL_LOCATE_FAILED ((void *)-1)

/* --- File status and links --- */

/* The status of path into *st (64-bit size).  With nofollow, a symbolic link under the host
 * root is not followed: its own status (S_IFLNK, the host's lstat), also when its target is
 * gone; any other path has the same status as without.  On failure st->st_nlink is 0. */
QL_API int fileutl_stat(const char *path, int nofollow, struct stat *st);

/* 1 when the status of path can be read, else 0. */
QL_API int fileutl_exists(const char *path);

/*
 * The free space of the volume holding path (made full, at most 1023 characters) into buf,
 * of which at most `length` bytes are written.  Returns 0, or -1: ENAMETOOLONG, EINVAL for a
 * path without a root to split, ENOSYS when the volume cannot answer, or the error of the
 * query.
 */
QL_API int fileutl_statfs(const char *path, fileutl_statfs_t *buf, size_t length);

/* Always -1: there are no symbolic links. */
QL_API int fileutl_readlink(void);
/* Not available on this platform: calling it aborts the process. */
QL_API void fileutl_resolve_symlink(void) __attribute__((noreturn));

/* The current directory into buf; 0 or -1. */
QL_API int fileutl_getcwd(char *buf, size_t size);
/* The same as fileutl_getcwd on this platform. */
QL_API int fileutl_getcwd_noauto(char *buf, size_t size);
/* The full (absolute) path name of path into out, long paths allowed; 0 or -1. */
QL_API int fileutl_abspn(const char *path, char *out, size_t size);

/* --- Directories --- */

/* Opens the directory and asks its volume whether names keep their case (driver UNC names
 * do).  NULL with errno when the directory, the volume query or the allocation fails. */
QL_API fileutl_dir_t *fileutl_opendir(const char *path);
/* The next entry, which lives in the stream until the next call: its name as stored, in
 * lower case when the file system does not keep case and fold is nonzero.  NULL at the end,
 * and with ENAMETOOLONG for a name that does not fit 256 bytes. */
QL_API fileutl_dirent_t *fileutl_readdir(fileutl_dir_t *dir, int fold);
/* Closes and frees the stream: 0; 1 when the close fails (the stream is then not freed). */
QL_API int fileutl_closedir(fileutl_dir_t *dir);
/*
 * Every entry name of the directory, "." and ".." first, copied into `area`.  Returns the
 * count, or -1 when the directory cannot be opened or closed.  *names is a growable array of
 * the names, which with the names lives in `area` until the area is emptied; NULL when its
 * first allocation failed (count -1, ENOMEM).  A later failure to grow or to copy a name ends
 * the listing with the names read so far.
 */
QL_API int fileutl_read_whole_dir(const char *path, stg_area_t area, char ***names);

/* --- Locks --- */

/*
 * An exclusive, non-blocking lock of length_high:length_low bytes from offset_high:offset_low
 * of the file open on fd; a length of 0 locks every byte from the offset on.  Returns 0 when
 * locked; 1 when fd has no system handle (errno untouched); otherwise the system error as an
 * errno value, which errno also holds (a range another open of the file holds fails at once).
 */
QL_API int fileutl_lockfd(int fd, uint32_t offset_low, uint32_t offset_high,
                          uint32_t length_low, uint32_t length_high);
/* Releases a range of fileutl_lockfd: the same arguments and results. */
QL_API int fileutl_unlockfd(int fd, uint32_t offset_low, uint32_t offset_high,
                            uint32_t length_low, uint32_t length_high);

/* --- Names and moves --- */

/* Renames from to to, replacing an existing target; 0 or 1. */
QL_API int fileutl_rename(const char *from, const char *to);
/*
 * Creates the missing directories above path, and with make_leaf path itself.  mode is
 * accepted; directories take the platform's default access.  Returns 0, or 1: ENOENT when a
 * missing directory is a root, EEXIST for an existing leaf, or the error of the creation.
 */
QL_API int fileutl_mkpath(const char *path, int mode, int make_leaf);
/* 0 when a size of size_high:size_low bytes is below 2^31; otherwise prints, when path is not
 * empty, "File "%s" is larger than 2GB and cannot be handled by Quillon.\n" as an error and
 * returns 1. */
QL_API int fileutl_chk_large_file_overflow(uint32_t size_low, uint32_t size_high,
                                           const char *path);
/* Creates or empties path (mode 0644) and writes the length bytes of buf.  Returns 0, or 1
 * with *error the errno value: ENOSPC when a write takes no bytes, EIO when fewer bytes were
 * written without an error. */
QL_API int fileutl_dump(const void *buf, size_t length, const char *path, int *error);
/*
 * Loads the whole file: *size its size, *buffer exactly that many bytes allocated in `area`
 * (released with the area; stg_free for STG_AREA_HEAP).  Returns 0, or 1 with *error: EFBIG
 * for a file of 2 GB or more (after the 2 GB check's message, nothing allocated), ENOMEM, EIO
 * for a short read, or the error of the status or the open; a heap buffer is freed again on
 * failure and *buffer is then NULL.
 */
QL_API int fileutl_load(const char *path, stg_area_t area, void **buffer, uint64_t *size,
                        int *error);
/*
 * Compares two files: *equal 1 when their contents are the same.  Files of different sizes are
 * unequal without reading; an absolute first name equal to the second is equal without
 * opening.  Returns 0, or -1 after printing (unless quiet) why a status, open or read failed
 * or blocks came back of different lengths.
 */
QL_API int fileutl_cmp(const char *first, const char *second, int quiet, int *equal);
/* One line into buffer (size bytes), reading again after an interrupted read; *eof set at the
 * end of the file (result 0); 1 on any other error.  *timed_out is always cleared: timeout
 * has no effect on this platform. */
QL_API int fileutl_fgets_or_timeout(FILE *stream, int timeout, int size, char *buffer, int *eof,
                                    int *timed_out);

/* --- Backward reading --- */

/* A reader of the lines before the stream's position (from_end: before its end).  NULL when
 * the seek or the position fails or memory runs out.  The stream stays the caller's. */
QL_API fileutl_bw_t *fileutl_bw_start(FILE *stream, int from_end);
/*
 * The line before the last one handed out, with its own newline, placed at the end of buffer
 * (size bytes, more than 1): returns where it starts inside buffer.  *truncated set when
 * size - 1 bytes were taken before the line's start.  NULL with *eof set when nothing is left;
 * NULL without it when a seek or read fails.
 */
QL_API char *fileutl_bw_fgets(char *buffer, int size, fileutl_bw_t *reader, int *truncated,
                              int *eof);
/* Frees the reader; the stream stays open. */
QL_API void fileutl_bw_stop(fileutl_bw_t *reader);

/* --- Read-only mapping --- */

/*
 * The address of the byte at offset_high:offset_low of the file, valid for `length` bytes
 * (0: the file's size), read-only: a mapping of the pages that hold the range, or, when the
 * file cannot be mapped there, a zeroed heap copy of them.  The caller releases it with
 * fileutl_unlocate.  FILEUTL_LOCATE_FAILED with errno when the file cannot be opened, sized,
 * positioned or read, or memory runs out.
 */
QL_API void *fileutl_locate_pname(const char *path, uint32_t offset_low, uint32_t offset_high,
                                  uint32_t length);
/* Releases the region handed out at address: 0, or -1 when no region has that address. */
QL_API int fileutl_unlocate(const void *address);

QL_END_DECLS

#endif
