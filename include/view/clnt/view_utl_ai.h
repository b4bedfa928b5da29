/*
 * The access-information file ".access_info" of a view storage directory: one record per
 * kind of access, with the user and group identities, the host and the time of the last such
 * access.  A text file: "-ver 2" first, then one "-ai" line per record; files of version 1
 * (numeric ids) are read too, and every store writes version 2.
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are non-NULL unless a
 * call says otherwise; the storage directory is a Windows path text.  Both file operations run
 * inside the fault manager's inhibit bracket; the store replaces the file by rename, so a
 * reader sees either the old or the new file.  Threads: the bound thread.
 */
#ifndef VIEW_CLNT_VIEW_UTL_AI_H
#define VIEW_CLNT_VIEW_UTL_AI_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* The access-information file's name in a storage directory, and the version stores write. */
#define VIEW_ACCESS_INFO_NAME ".access_info"
#define VIEW_ACCESS_INFO_VERSION 2
/* Flag bits of a record that carries no identity and time worth reporting. */
#define VIEW_ACCESS_INFO_NO_IDENTITY 0x3u
/* The host text of a record without a host. */
#define VIEW_ACCESS_INFO_NO_HOST "<>"

/* One record; at most one per key in a vector. */
typedef struct view_raw_access_info {
  int32_t kind;  /* carried unchanged */
  int32_t key;
  uint32_t flags;
  int64_t time;
  credutl_sid_t user;
  credutl_sid_t group;
  char *host; /* owned by the vector; VIEW_ACCESS_INFO_NO_HOST when none */
} view_raw_access_info_t;

/* Records in the order they were added; room for `room` records (16 at first, doubling). */
typedef struct view_raw_access_info_vec {
  uint32_t count;
  uint32_t room;
  view_raw_access_info_t *records;
} view_raw_access_info_vec_t;

/* The record of `key`, or NULL; it lives until the vector changes or is freed. */
QL_API view_raw_access_info_t *view_lookup_raw_access_info(view_raw_access_info_vec_t *vector,
                                                           int32_t key);
/*
 * Sets the record of `key`, appending one when there is none.  `host` NULL or empty is stored
 * as VIEW_ACCESS_INFO_NO_HOST.  Returns 0 or TBS_ST_ENOMEM (the vector is then unchanged).
 */
QL_API tbs_status_t view_upd_raw_access_info(view_raw_access_info_vec_t *vector, int32_t kind,
                                             int32_t key, uint32_t flags, credutl_sid_t user,
                                             credutl_sid_t group, int64_t time,
                                             const char *host);
/* Frees every host text and the array; records becomes NULL (count is left as it was). */
QL_API void view_free_raw_access_info_vec(view_raw_access_info_vec_t *vector);

/*
 * Reads the access-information file of `storage_dir` into *vector_out (the caller frees it
 * with view_free_raw_access_info_vec).  A missing file gives 0 with an empty vector and
 * *needs_rewrite_out untouched; otherwise *needs_rewrite_out becomes 1 unless the file was of
 * version 2.  Returns 0; TBS_ST_ERROR after its message for a bad version or an invalid line;
 * the status of errno after "Unable to open file ..." or "Unable to read file ...".  On
 * failure the vector is empty.
 */
QL_API tbs_status_t view_load_raw_access_info_vec(const char *storage_dir,
                                                  view_raw_access_info_vec_t *vector_out,
                                                  int *needs_rewrite_out);
/*
 * Writes `vector` as the access-information file of `storage_dir` (version 2, read-only),
 * through a temporary file "<file>_tmp" renamed over it.  Returns 0, or the status of errno
 * (TBS_ST_ERROR when errno gives none) after its message; the temporary file is then removed.
 */
QL_API tbs_status_t view_store_raw_access_info_vec(const char *storage_dir,
                                                   const view_raw_access_info_vec_t *vector);

QL_END_DECLS

#endif
