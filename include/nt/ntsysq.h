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

/* Event types of nt_log_event, as the platform's event log numbers them. */
enum {
  NT_EVENTLOG_ERROR_TYPE = 0x1,
  NT_EVENTLOG_WARNING_TYPE = 0x2,
  NT_EVENTLOG_INFORMATION_TYPE = 0x4
};

/* Writes one entry of `type` to the system event log, source "Quillon": the text
 * "<program path> (pid: <pid>, tid: <tid>) " and the formatted message, cut at 1323
 * characters.  Failures go to the debugger trace only. */
QL_API void nt_log_event(int type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* 1 when kernel object names take the "Global\" prefix: always on NT 5 and later, else on a
 * terminal server. */
QL_API int nt_ob_has_global_prefix(void);

QL_END_DECLS

#endif
