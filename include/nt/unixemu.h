/*
 * Unix-style calls of the portability layer: those the platform lacks, and file calls on
 * Windows paths that come back with errno values.
 *
 * Defaults for this header: paths are multibyte Windows paths ("/" and "\" alike), converted to
 * the long-path form (nt_get_wide_path; a failed conversion fails the call); calls return 0, or
 * -1 with errno set from the Windows error, which is also left as the thread's last error.
 * Names that the platform's C library defines carry the prefix unix_nt_ (as do the file calls
 * that take a path).  No call takes a lock: getopt's state, getpass's buffer and the time of
 * day are process-wide and meant for one thread at a time.
 */
#ifndef NT_UNIXEMU_H
#define NT_UNIXEMU_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <utime.h>

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* --- Records --- */

/* A directory entry: d_reclen = d_namlen + 5. */
struct unix_nt_dirent {
  uint16_t d_reclen;
  uint16_t d_namlen;
  char d_name[260];
};

/* A directory search result in multibyte form. */
typedef struct unix_nt_find_data {
  uint32_t attributes;
  nt_filetime_t creation_time;
  nt_filetime_t last_access_time;
  nt_filetime_t last_write_time;
  uint64_t size;
  char name[260];
  char short_name[14];
} unix_nt_find_data_t;

/* A directory stream, from unix_nt_opendir to unix_nt_closedir. */
typedef struct unix_nt_DIR {
  int first_pending;           /* the first entry is still to be returned */
  unix_nt_find_data_t find;    /* the last entry found */
  void *search;                /* the search; NULL when the directory is empty */
  struct unix_nt_dirent entry; /* what unix_nt_readdir returns */
} unix_nt_DIR;

struct unix_nt_utsname {
  char sysname[15];
  char nodename[16];
  char release[15];
  char version[15];
  char machine[15];
};

/* Process times in milliseconds. */
struct unix_nt_tms {
  int32_t tms_utime;
  int32_t tms_stime;
  int32_t tms_cutime;
  int32_t tms_cstime;
};

struct unix_nt_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

struct unix_nt_timezone {
  int32_t tz_minuteswest;
  int32_t tz_dsttime;
};

/* --- Strings and the process --- */

/* Compares after folding only A-Z to a-z: the difference of the first differing folded bytes
 * (unsigned), 0 when equal. */
QL_API int unix_nt_strcasecmp(const char *a, const char *b);
/* The same over at most n bytes, stopping after a NUL. */
QL_API int unix_nt_strncasecmp(const char *a, const char *b, size_t n);
/* Waits seconds; returns 0. */
QL_API unsigned unix_nt_sleep(unsigned seconds);
/* Puts "NAME=value" into the process environment, keeping the caller's buffer as the
 * variable's string (the caller must not free or reuse it while it is the environment's).  An
 * empty value ("NAME=") removes the variable instead, so that a child process does not see it.
 * A string without "=" or with an empty name: -1, errno EINVAL. */
QL_API int unix_nt_putenv(char *string);
/* Returns NULL: there is no break to move. */
QL_API void *unix_nt_sbrk(intptr_t increment);
/* 255 for name 3 (the longest file name), 0 for anything else. */
QL_API int32_t unix_nt_fpathconf(int fd, int name);
/* 1000 for name 2 (clock ticks per second), 2147483647 for name 4 (open files), else 0. */
QL_API int32_t unix_nt_sysconf(int name);
/* sysname "NT", nodename the computer name (at most 15 characters), release "major.minor",
 * version "X", machine by processor ("i486", "i586", "mips_R4000", "alpha", else "i386").
 * Returns 0. */
QL_API int unix_nt_uname(struct unix_nt_utsname *buf);
/* The process's user and kernel times in milliseconds (the children's fields repeat them);
 * returns the milliseconds since the system started, -1 on failure. */
QL_API int64_t unix_nt_times(struct unix_nt_tms *buf);
/* The time of day in microseconds, never going backwards within the process (each call at
 * least 1 µs after the last); tz, when given, gets the zone's minutes west of UTC and whether
 * daylight saving is in force.  Either may be NULL.  Returns 0. */
QL_API int unix_nt_gettimeofday(struct unix_nt_timeval *tv, struct unix_nt_timezone *tz);
/* Seconds since 1970; also stored in *t when t is given. */
QL_API int64_t unix_nt_time(int64_t *t);

/* --- Directories --- */

/* Opens a directory stream: a path of 1020 bytes or more fails with ENAMETOOLONG; an empty
 * directory gives an empty stream; a missing one NULL with ENOENT.  Close with
 * unix_nt_closedir. */
QL_API unix_nt_DIR *unix_nt_opendir(const char *path);
/* The next entry (it lives in the stream until the next call), NULL at the end. */
QL_API struct unix_nt_dirent *unix_nt_readdir(unix_nt_DIR *dir);
/* Ends the search and frees the stream; returns 0. */
QL_API int unix_nt_closedir(unix_nt_DIR *dir);

/* --- Prompts and options --- */

/* Prints the prompt, reads a line without echo (Backspace removes the last character) and
 * prints a newline.  Returns the whole line, up to 1023 bytes, in a buffer that the next call
 * reuses; NULL when memory runs out. */
QL_API char *unix_nt_getpass(const char *prompt);

/* getopt's state: the next argument (starts at 1), whether to print errors (starts at 1), the
 * last option character, and the option's argument. */
QL_API extern int unix_nt_optind;
QL_API extern int unix_nt_opterr;
QL_API extern int unix_nt_optopt;
QL_API extern char *unix_nt_optarg;

/* The classic Unix option parser: the next option character, '?' for an unknown option or a
 * missing argument (printing "%s: illegal option -- %c\n" or "%s: option requires an argument
 * -- %c\n" to standard error while unix_nt_opterr is set, with the program name after the last
 * "/"), -1 at the end of the options ("--" ends them and is passed). */
QL_API int unix_nt_getopt(int argc, char *const argv[], const char *opts);

/* --- Files --- */

/* The platform's wide open; flags are the Linux O_ flags, and mode (read only with O_CREAT)
 * the Linux mode of a created file. */
QL_API int unix_nt_open(const char *path, int flags, ...);
QL_API int unix_nt_close(int fd);
QL_API int unix_nt_fclose(FILE *f);
/* The Windows status of a descriptor (host layer: S_IREAD, S_IWRITE unless read-only, the
 * owner's bits copied to group and others, times in seconds since 1970). */
QL_API int unix_nt_fstati64(int fd, struct stat *st);
/* mode 0 existence, 2 write, 4 read, 6 both. */
QL_API int unix_nt_access(const char *path, int mode);
/* S_IWRITE in mode makes the file writable, its absence read-only. */
QL_API int unix_nt_chmod(const char *path, int mode);
QL_API int unix_nt_mkdir(const char *path);
QL_API int unix_nt_rmdir(const char *path);
/* Opens a stream.  "w" modes create with permission 0600 and empty the file through its
 * descriptor (so hidden and system files can be rewritten); other modes longer than 9
 * characters fail with EINVAL.  NULL on failure. */
QL_API FILE *unix_nt_fopen(const char *path, const char *mode);
/* A stream over the open descriptor fd, which it then owns (closed with the stream); the file
 * is neither reopened nor emptied.  NULL with EINVAL for a NULL mode, else as the platform's
 * fdopen (the descriptor stays open on failure). */
QL_API FILE *unix_nt_fdopen(int fd, const char *mode);
/* Deletes a file, read-only ones too (a failed delete keeps the attributes).  ENOENT for a
 * missing file, EACCES for access denied or a sharing violation, EINVAL otherwise. */
QL_API int unix_nt_unlink(const char *path);
/* Moves a file or directory, replacing an existing target in one step (a failed move leaves
 * the target as it was); a read-only source keeps its attributes under the new name; a file in
 * use is tried 10 more times, 200 ms apart. */
QL_API int unix_nt_rename(const char *from, const char *to);
/* Sets the access and modification times (now when times is NULL), read-only files too; a
 * directory is left alone and gives 0.  On FAT volumes the times are corrected for daylight
 * saving. */
QL_API int unix_nt_utime(const char *path, const struct utimbuf *times);
/* The status of a path; roots that a search cannot find are directories dated 1 January 1980
 * 00:00 local time; a wild card after the third character gives ENOENT. */
QL_API int unix_nt_stati64(const char *path, struct stat *st);
/* Sets the file's end at length. */
QL_API int unix_nt_truncate64(const char *path, int64_t length);
/* Moves the descriptor to length and sets the file's end there. */
QL_API int unix_nt_ftruncate64(int fd, int64_t length);
/* Stream positions as 64-bit byte offsets. */
QL_API int unix_nt_fgetpos64(FILE *f, int64_t *pos);
QL_API int unix_nt_fsetpos64(FILE *f, const int64_t *pos);
/* The stream position, -1 on failure. */
QL_API int64_t unix_nt_ftello64(FILE *f);
/* whence 0 from the start, 1 from the current position, 2 from the end (after a flush); any
 * other whence EINVAL. */
QL_API int unix_nt_fseeko64(FILE *f, int64_t offset, int whence);

QL_END_DECLS

#endif
