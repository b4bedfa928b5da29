/*
 * File status records and file modes: the status as a host gives it (tbs_fstat_t), as the VOB
 * database stores and the protocols carry it (tbs_fstat_db_t: owners as credential SIDs, a
 * 64-bit size and an event time), and the full form with the object's role map; the conversions
 * between them and to and from the host's mode word, the current user's access, a local file's
 * status, and their debugging texts.
 *
 * Defaults for this header: times are {seconds since 1970, microseconds} in signed 32 bits;
 * results are statuses (tbs_status_t) where a call says so.  Threads: any.
 */
#ifndef TBS_TBS_FSTAT_H
#define TBS_TBS_FSTAT_H

#include <stddef.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* Kinds of file. */
typedef uint32_t tbs_ftype_t;
#define TBS_FTYPE_NULL 0
#define TBS_FTYPE_FILE 1
#define TBS_FTYPE_DIRECTORY 2
#define TBS_FTYPE_BLOCK_DEVICE 3
#define TBS_FTYPE_CHAR_DEVICE 4
#define TBS_FTYPE_SYMLINK 5
#define TBS_FTYPE_FIFO 6

/* Permission bits in the host's positions: 0777 and set-user-id 04000, set-group-id 02000.
 * TBS_FMODE_UNKNOWN (all bits) means no mode is known. */
typedef uint32_t tbs_fmode_t;
#define TBS_FMODE_BITS 06777u
#define TBS_FMODE_UNKNOWN ((tbs_fmode_t)-1)

typedef struct tbs_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
} tbs_timeval_t;

/* The status as a host gives it: every field 32 bits. */
typedef struct tbs_fstat {
  tbs_ftype_t type;
  tbs_fmode_t mode;
  uint32_t nlink;
  int32_t uid;
  int32_t gid;
  uint32_t size;
  uint32_t blksize;
  uint32_t rdev;
  uint32_t blocks;
  uint32_t fsid;
  uint32_t ino;
  tbs_timeval_t atime;
  tbs_timeval_t mtime;
  tbs_timeval_t ctime;
} tbs_fstat_t;

/* The database form. */
typedef struct tbs_fstat_db {
  tbs_ftype_t type;
  tbs_fmode_t mode;
  uint32_t nlink;
  uint32_t spare;  /* 0 when built here; carried unchanged */
  credutl_sid_t usid;
  credutl_sid_t gsid;
  int64_t size;
  uint32_t ino;
  tbs_timeval_t xtime;  /* the later of mtime and ctime */
  tbs_timeval_t atime;
  tbs_timeval_t mtime;
  tbs_timeval_t ctime;
} tbs_fstat_db_t;

/* The full form: the database form with the object's role-map database id. */
typedef struct tbs_fstat_full {
  tbs_ftype_t type;
  tbs_fmode_t mode;
  uint32_t rolemap_dbid;
  uint32_t nlink;
  uint32_t spare;
  credutl_sid_t usid;
  credutl_sid_t gsid;
  int64_t size;
  uint32_t ino;
  tbs_timeval_t xtime;
  tbs_timeval_t atime;
  tbs_timeval_t mtime;
  tbs_timeval_t ctime;
} tbs_fstat_full_t;

#define TBS_FTYPE_STR_SIZE 64     /* buffer of tbs_ftype_to_str */
#define TBS_FSTAT_STR_SIZE 1024   /* the formatters' work buffer */

/* Numeric to database form: with map_ids the owners' SIDs (else NOBODY); xtime the later of
 * mtime and ctime (a tie gives ctime). */
QL_API void tbs_fstat_cvt_to_db(const tbs_fstat_t *numeric, int map_ids, tbs_fstat_db_t *db);
/* Database to numeric form: 0, or 1077 with *numeric untouched when the size is negative or
 * 2^31 or more.  Without map_ids uid and gid are -2. */
QL_API tbs_status_t tbs_fstat_cvt_from_db(const tbs_fstat_db_t *db, int map_ids,
                                          tbs_fstat_t *numeric);
/* To the full form with role map 0, and back without it. */
QL_API void tbs_fstat_cvt_to_full(const tbs_fstat_db_t *db, tbs_fstat_full_t *full);
QL_API void tbs_fstat_cvt_from_full(const tbs_fstat_full_t *full, tbs_fstat_db_t *db);

/* The eleven permission bits from and to the host's mode word; TBS_FMODE_UNKNOWN stays. */
QL_API tbs_fmode_t tbs_mode_t_to_fmode_t(uint32_t mode);
QL_API uint32_t tbs_fmode_t_to_mode_t(tbs_fmode_t mode);
/* mode without the bits of the process's file-creation mask. */
QL_API tbs_fmode_t tbs_umask_fmode(tbs_fmode_t mode);
/* The current user's access to a record (4 read, 2 write, 1 execute) from the owner, else
 * group, else others bits alone; 0, or 1 with *error 22 when the process's credentials cannot
 * be read. */
QL_API int tbs_access_fstat(const tbs_fstat_db_t *db, int *access, int *error);
/* The database form of a local file's status (owners NOBODY, ino 0); 0, or 1 with *error the
 * stat's errno.  flag is handed to the stat call. */
QL_API int tbs_get_fstat_db(const char *path, int flag, tbs_fstat_db_t *db, int *error);

/* The kind's text into buffer (TBS_FTYPE_STR_SIZE bytes), "type <n>" for another value;
 * returns buffer. */
QL_API char *tbs_ftype_to_str(tbs_ftype_t type, char *buffer);
/* Debugging texts, cut to size: 1 when cut, else 0. */
QL_API int tbs_format_fstat(const tbs_fstat_t *numeric, size_t size, char *buffer);
QL_API int tbs_format_fstat_db_new(const tbs_fstat_db_t *db, size_t size, int verbose,
                                   char *buffer);
QL_API int tbs_format_fstat_db(const tbs_fstat_db_t *db, size_t size, char *buffer);
QL_API int tbs_format_fstat_full(const tbs_fstat_full_t *full, size_t size, char *buffer);

QL_END_DECLS

#endif
