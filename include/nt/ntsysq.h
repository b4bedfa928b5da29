/*
 * System queries of the portability layer: the kind of file system a path lies on.
 *
 * Defaults for this header: paths are multibyte Windows paths ("/" and "\" alike, relative
 * paths against the current directory); calls return 0 or -1, never stop the program, and
 * write platform failures to the debugger trace.
 */
#ifndef NT_NTSYSQ_H
#define NT_NTSYSQ_H

#include "nt/ntwin.h"

QL_BEGIN_DECLS

/* File-system kinds of nt_get_fs_type. */
enum {
  NT_FS_FAT = 0,   /* FAT or FAT32 */
  NT_FS_NTFS = 1,
  NT_FS_HPFS = 2,
  NT_FS_OTHER = 3, /* other or unknown */
  NT_FS_CDFS = 4
};

/* The file-system kind of the volume holding `path` (its drive root or network share root),
 * by the name the volume reports.  On failure *kind is NT_FS_OTHER and the result -1. */
QL_API int nt_get_fs_type(const char *path, int *kind);

QL_END_DECLS

#endif
