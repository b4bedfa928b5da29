/*
 * The view definition file (".view" in a view's storage directory): its record, its reader
 * and writer, and the single facts callers read from it.
 *
 * Defaults for this header: calls return a tbs status (failures are also reported by
 * message); paths are Windows path texts of at most 1024 bytes; pointer arguments are
 * non-NULL.  Reading and writing run inside the fault manager's inhibit bracket.
 */
#ifndef VIEW_CLNT_VIEW_DEF_H
#define VIEW_CLNT_VIEW_DEF_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/* The leaf name of the view definition file in a storage directory. */
#define VIEW_DEF_FILE ".view"
/* Longest line of the file, its terminator included. */
#define VIEW_DEF_LINE_MAX 1024

/*
 * The parsed ".view" file.  The two texts are owned by the record (stg heap) and released by
 * view_free_definition_info.  Flags are 0 or 1.
 */
typedef struct view_definition_info {
  char *host_path_line;  /* line 1: "<server host>:<host-local storage pathname>" */
  tbs_uuid_t view_uuid;  /* line 2 */
  char *host_line;       /* line 3: the server host's name */
  int32_t read_only;     /* -readonly */
  uint32_t cache_size;   /* -cache <number>; 0 none */
  int32_t text_mode;     /* -textmode <mode>; 0 none */
  int32_t snapshot;      /* -snapshot (also -static when reading) */
  int32_t ptime;         /* -ptime */
  int32_t qsmview;       /* -qsmview: lightweight-variant view */
  int32_t vmode_set;     /* set by -vmode */
  uint32_t vmode;        /* -vmode <octal>: the view's permission bits */
  int32_t nshareable_dos;      /* -nshareable_dos */
  int32_t snapshot_slinks;     /* -snapshot_uses_slinks */
  int32_t snapshot_hardlinks;  /* -snapshot_uses_hardlinks */
  int32_t hijacked_mode;       /* -snapshot_hijacked_mode <0..3> */
  int32_t webview;             /* -webview */
  int32_t automatic;           /* -automatic */
} view_definition_info_t;

/* Kind flags of a new view. */
#define VIEW_KIND_SNAPSHOT 0x1
#define VIEW_KIND_QSMVIEW 0x2
#define VIEW_KIND_NSHAREABLE_DOS 0x4
#define VIEW_KIND_WEBVIEW 0x8
#define VIEW_KIND_SLINKS 0x10
#define VIEW_KIND_AUTOMATIC 0x20 /* also uses symbolic links */

/*
 * Reads the file at `path` into *info (zeroed first).  Returns 0, the errno status of an open
 * or read failure, or TBS_ST_ERROR for a file that is no view definition (no uuid on line 2,
 * fewer than three lines, a line longer than VIEW_DEF_LINE_MAX - 1 bytes).  Unknown options
 * and out-of-range values are warned about and ignored.
 */
QL_API tbs_status_t view_read_definition_info_file(const char *path,
                                                   view_definition_info_t *info);
/* The same for the ".view" of `storage_dir`; TBS_ST_NOT_FOUND when it has none. */
QL_API tbs_status_t view_get_definition_info(const char *storage_dir,
                                             view_definition_info_t *info);
/* Releases the record's texts (the record itself is the caller's); NULL texts allowed. */
QL_API void view_free_definition_info(view_definition_info_t *info);
/* Writes *info to the file at `path` (created or truncated) and flushes it to disk. */
QL_API tbs_status_t view_create_definition_info_file(const char *path,
                                                     const view_definition_info_t *info);
/*
 * Writes *info as the ".view" of `storage_dir` safely: a temporary file given to `owner` and
 * renamed over the old file, which ends read-only for everybody.
 */
QL_API tbs_status_t view_set_definition_info(const char *storage_dir,
                                             const credutl_sid_credentials_t *owner,
                                             const view_definition_info_t *info);
/* The view's snapshot flag from the ".view" of `storage_dir`. */
QL_API tbs_status_t view_get_is_ws_from_pname(const char *storage_dir, int32_t *snapshot_out);
/* 0777 when `writable_by_others`, else 0775; *second_out 0.  Always 0. */
QL_API tbs_status_t view_get_view_mode(const char *storage_dir, int writable_by_others,
                                       uint32_t *mode_out, uint32_t *second_out);

QL_END_DECLS

#endif
