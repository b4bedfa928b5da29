/*
 * The system's table checksum of buffers and files, unique names next to an existing file, and
 * temporary files and directories with counter-numbered names.
 *
 * The checksum's value is part of stored and exchanged data (sync packet headers, the loaded-file
 * checksums of snapshot workspaces): each byte b updates the value h and a byte counter c as
 *   i = (h >> 24) ^ b;  if i == 0 then i = c, c = (c + 1) mod 256;  h = (h << 8) ^ T[i]
 * where T is the reflected CRC-32 table (polynomial 0xEDB88320) except T[0] = 0x7FFFFFFF; no
 * initial or final inversion.
 *
 * Defaults for this header: names are text of the platform's paths; name-length failures set
 * ENAMETOOLONG.  Threads: the temporary-name counters and the default temporary directory are
 * process-wide and unguarded (the library lock).
 */
#ifndef KS_FILEUTL_TMP_H
#define KS_FILEUTL_TMP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ql/export.h"

QL_BEGIN_DECLS

#define FILEUTL_CRC_FAILED (-4)  /* a file checksum that could not read; errno in *error */

/* --- Checksums --- */

/* The checksum of `length` bytes into *crc. */
QL_API void fileutl_crc_buffer(const void *buffer, size_t length, uint32_t *crc);
/* Continues a checksum over one more part: *counter and *crc carried between parts (both 0 at
 * the start); parts so checksummed equal their concatenation checksummed at once. */
QL_API void fileutl_crc_buffer_step(const void *buffer, size_t length, uint32_t *counter,
                                    uint32_t *crc);
/* Everything readable from fd: *crc and *size (the byte count); 0 or FILEUTL_CRC_FAILED. */
QL_API int fileutl_crc_fd(int fd, uint32_t *crc, uint64_t *size, int *error);
/* The file at path, opened read-only; 0 or FILEUTL_CRC_FAILED. */
QL_API int fileutl_crc(const char *path, uint32_t *crc, int *error);

/* --- Unique names --- */

/*
 * control 1: the first of base + suffix, base + suffix + ".1" ... ".998" that does not exist;
 * control 0: base + suffix + "." + the date and time in path-name form, unchecked.  0 with the
 * name in out; 1 when all exist, the name is longer than 1023 bytes or does not fit, or for
 * another control (after an internal-error message).  suffix NULL counts as empty.
 */
QL_API int fileutl_make_unique_pn(const char *base, const char *suffix, int control,
                                  size_t size, char *out);
/*
 * Renames path to the first free name of path + suffix, then path + suffix + separator + 1,
 * 2, ... (at most 999 names; separator 0 counts as '.'): a name is free when its access test
 * fails with another error than EACCES.  0 with the new name in out and errno 0; 1 with errno
 * otherwise (EACCES when no candidate could be told free, ENAMETOOLONG before anything is
 * renamed when the name does not fit out or 1023 bytes).
 */
QL_API int fileutl_rename_unique_ext(const char *path, const char *suffix, int separator,
                                     size_t size, char *out);
QL_API int fileutl_rename_unique(const char *path, const char *suffix, size_t size, char *out);

/* --- Temporary files and directories --- */

/* The directory for temporary files: dir when given, writable and short enough, else the
 * process's default (TMP, TMPDIR, "\", "c:\" or "."); trailing separators removed.  0 with
 * *length (NULL allowed) its length; 2 with ENAMETOOLONG when it does not fit size less 15. */
QL_API int fileutl_get_tmpdir(const char *dir, char *out, size_t size, size_t *length);
/*
 * Creates and opens a new file "<dir>\<prefix><5 digits>[.<extension>]" (prefix NULL: "tmp",
 * cut to fit; mode -1: 0666) and gives its stream ("w+" or "w+b").  Without name_out the file
 * has no name once created and is gone when the stream is closed.  NULL on failure.
 */
QL_API FILE *fileutl_tmpfile_ext_opt(const char *dir, const char *prefix, const char *extension,
                                     char *name_out, size_t size, int binary, int mode);
QL_API FILE *fileutl_tmpfile_ext(const char *dir, const char *prefix, const char *extension,
                                 char *name_out, size_t size);
QL_API FILE *fileutl_tmpfile_ext_binary(const char *dir, const char *prefix,
                                        const char *extension, char *name_out, size_t size);
/* Creates a new directory "<dir>\<prefix of at most 3 characters><5 digits>" (mode -1: 0777)
 * and puts its name in name_out; 0, or 1. */
QL_API int fileutl_tmpdir(const char *dir, const char *prefix, char *name_out, size_t size,
                          int mode);

QL_END_DECLS

#endif
