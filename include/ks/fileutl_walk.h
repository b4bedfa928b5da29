/*
 * Directory tree walks: the callback walker with its chain of registrations, the recursive copy,
 * removal and disk usage built on it, and the scan iterator that hands out one entry per call.
 *
 * Defaults for this header: paths are the platform's, joined with "\" (never doubled) and cut
 * at 1023 bytes.  Messages are errors "%s: %s\n" naming the path and the error text, left out
 * with FILEUTL_WALK_QUIET; the copy's and removal's verbose lines go to standard output.
 * Threads: not safe (the walks' path buffers and the copy's security buffer are process-wide);
 * callers on other threads hold the library lock.
 */
#ifndef KS_FILEUTL_WALK_H
#define KS_FILEUTL_WALK_H

#include <sys/stat.h>

#include "ks/fileutl.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* Walk flags, shared by the walker, the copy and the removal. */
#define FILEUTL_WALK_STOP_ON_ERROR 0x1
#define FILEUTL_WALK_DESCEND 0x2
#define FILEUTL_WALK_NOFOLLOW_ROOT 0x4
#define FILEUTL_WALK_NOFOLLOW 0x8
#define FILEUTL_WALK_QUIET 0x10
#define FILEUTL_WALK_VERBOSE 0x20
#define FILEUTL_CP_MODE 0x100          /* the target's permission mode from the source */
#define FILEUTL_CP_TIMES 0x200         /* access and modification times (not directories) */
#define FILEUTL_CP_SECURITY 0x400      /* group and discretionary ACL */
#define FILEUTL_CP_MERGE 0x1000        /* keep existing directories, overwrite files */
#define FILEUTL_CP_REPLACE 0x2000      /* remove an existing target first */
#define FILEUTL_CP_OWNER_WRITE 0x8000  /* add owner write permission to copied files */
#define FILEUTL_CP_TEXT_IN 0x10000     /* read sources in text mode */
#define FILEUTL_CP_TEXT_OUT 0x20000    /* write targets in text mode */
#define FILEUTL_CP_NO_FLUSH 0x40000    /* do not flush targets before closing them */

/* When-bits of a registration: a directory before and after its contents.  An entry that is
 * not a directory is offered to every registration. */
#define FILEUTL_WALK_BEFORE 1
#define FILEUTL_WALK_AFTER 2

/* Callback results: bit 0 prunes (no further registration, no descent), bit 1 stops the walk,
 * the other bits are OR-ed into the walk's result; -4 to -1 are errors, which stop the walk
 * with FILEUTL_WALK_STOP_ON_ERROR. */
#define FILEUTL_WALK_PRUNE 1
#define FILEUTL_WALK_STOP 2

/*
 * A callback: the full path of the entry, the root as given, the entry's directory relative to
 * the root (NULL for the root and its own entries), its leaf (NULL for the root), its status,
 * the phase (1 before contents or for a non-directory, 2 after a directory's contents) and the
 * depth (0 for the root).
 */
typedef int (*fileutl_walk_fn_t)(void *data, const char *path, const char *root,
                                 const char *relative, const char *leaf, const struct stat *st,
                                 int phase, int depth);

/* One registration; the caller chains them (the chain may live on the caller's stack). */
typedef struct fileutl_walk_cb {
  struct fileutl_walk_cb *next;
  int when;
  fileutl_walk_fn_t callback;
  void *data;
} fileutl_walk_cb_t;

/* The file-system operations of a walk, with the contracts of fileutl_stat, fileutl_opendir,
 * fileutl_readdir and fileutl_closedir. */
typedef struct fileutl_walk_ops {
  int (*stat)(const char *path, int nofollow, struct stat *st);
  fileutl_dir_t *(*opendir)(const char *path);
  fileutl_dirent_t *(*readdir)(fileutl_dir_t *dir, int fold);
  int (*closedir)(fileutl_dir_t *dir);
} fileutl_walk_ops_t;

/* Walks path depth-first (into directories with FILEUTL_WALK_DESCEND) calling the chain; the
 * OR of the results, or -4 when the root cannot be read. */
QL_API int fileutl_walk_tree(const char *path, fileutl_walk_cb_t *registrations, int flags);
QL_API int fileutl_walk_tree_any(const char *path, fileutl_walk_cb_t *registrations,
                                 const fileutl_walk_ops_t *ops, int flags);
/* Copies a file or tree (directories before their contents); the walk's result, -4 when source
 * and target are the same text.  FILEUTL_CP_MERGE | FILEUTL_CP_REPLACE is refused. */
QL_API int fileutl_cp(const char *source, const char *target, int flags);
/* Removes a file or tree (directories after their contents); the walk's result. */
QL_API int fileutl_rm(const char *path, int flags);
/* *total: the sum of the sizes of every entry, the root and directories included. */
QL_API int fileutl_du(const char *path, int flags, double *total);

/* The scan iterator's cursor, from fileutl_scan_tree_begin to the end of the walk. */
typedef struct fileutl_scan_cursor fileutl_scan_cursor_t;

/* 0 with a new cursor over the directory path; -4 with errno in *error. */
QL_API int fileutl_scan_tree_begin(const char *path, int flags, fileutl_scan_cursor_t **cursor,
                                   int *error);
/*
 * The next entry: 0 with its full name (at most 1023 bytes; the buffer holds 1024) and status
 * while *cursor stays set; 0 with *cursor NULL once the walk is over; -4 with errno in *error,
 * the cursor ended and cleared.  Entries of a directory come in its order, then its
 * subdirectories (with FILEUTL_WALK_DESCEND), the last found first; the root never comes.
 */
QL_API int fileutl_scan_tree_next(fileutl_scan_cursor_t **cursor, char *path, struct stat *st,
                                  int *error);
/* Ends the walk and clears *cursor; 0, also for a clear cursor. */
QL_API int fileutl_scan_tree_end(fileutl_scan_cursor_t **cursor);

QL_END_DECLS

#endif
