/*
 * What a view storage directory holds: the names of its storage items and a scan of those
 * present, verification of a storage path, the view information of a storage (from the
 * host's administration server, or built here for this host), and the time-stamped
 * remote-information files (view-space reports) kept in the storage.
 *
 * Defaults for this header: calls return a tbs status of the shared space; pointer arguments
 * are non-NULL unless a call says otherwise; storage paths are Windows path texts, texts the
 * active code page.  A host NULL or "" is this host.  Threads: the bound thread.
 */
#ifndef VIEW_CLNT_VIEW_UTL_H
#define VIEW_CLNT_VIEW_UTL_H

#include <stdint.h>
#include <stdio.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/* --- Storage items --- */

typedef int32_t view_stg_item_t;
enum {
  VIEW_STG_ITEM_NONE = 0,
  VIEW_STG_ITEM_PRIVATE = 1,           /* ".s" */
  VIEW_STG_ITEM_DB = 2,                /* "db" */
  VIEW_STG_ITEM_DB_STATE = 3,          /* "view_db.state" */
  VIEW_STG_ITEM_DB_DUMPED = 4,         /* "db.dumped" */
  VIEW_STG_ITEM_CONFIG_SPEC = 5,       /* "config_spec" */
  VIEW_STG_ITEM_COMPILED_SPEC = 6,     /* ".compiled_spec" */
  VIEW_STG_ITEM_IDENTITY = 7,          /* "identity.sd" */
  VIEW_STG_ITEM_GROUPS = 8,            /* "groups.sd" */
  VIEW_STG_ITEM_PID = 9,               /* ".pid" */
  VIEW_STG_ITEM_VIEW = 10,             /* ".view" */
  VIEW_STG_ITEM_README = 11,           /* "readme.txt" */
  VIEW_STG_ITEM_ADMIN = 12,            /* "admin" */
  VIEW_STG_ITEM_VIEW_SPACE = 13,       /* "admin\view_space" */
  VIEW_STG_ITEM_CONFIG_SPEC_BAK = 14,  /* "config_spec.bak" */
  VIEW_STG_ITEM_COMPILED_SPEC_BAK = 15, /* ".compiled_spec.bak" */
  VIEW_STG_ITEM_NEW_DB = 16,           /* ".new_db" */
  VIEW_STG_ITEM_ACCESS_INFO = 17,      /* ".access_info" */
  VIEW_STG_ITEM_HOSTNAME = 18,         /* ".hostname" */
  VIEW_STG_ITEM_COUNT = 19
};

/* The item's description ("**unknown view storage item (%ld)**" for 13 and unknown items), in
 * a static buffer until the next call. */
QL_API const char *view_stg_item_to_str(view_stg_item_t item);
/* The item's pathname: `storage_path`, a backslash and the item's name, in a static buffer
 * until the next call; NULL for item 0, unknown items and a pathname past 1023 bytes. */
QL_API const char *view_get_stg_item_pname(const char *storage_path, view_stg_item_t item);
/* Which items the storage holds: bit n of *present for item n.  TBS_ST_ERROR after "Unable to
 * open directory ..." when the directory cannot be read. */
QL_API tbs_status_t view_get_stg_info(const char *storage_path, uint32_t *present);

/* --- Verification --- */

/* States of a verified storage path. */
#define VIEW_STG_STATE_OK 0
#define VIEW_STG_STATE_NOT_STORAGE 1
#define VIEW_STG_STATE_OTHER_VIEW 2

/*
 * Checks that `path` is a directory holding a view definition file.  Returns 0;
 * TBS_ST_NOT_FOUND (1002) after a level-1 trace when either is missing; TBS_ST_EACCES (1063)
 * when access is denied (for the directory after "Unable to access ...").
 */
QL_API tbs_status_t view_vrfy_stg_dir(const char *path);
/*
 * Verifies the view storage `path` on `host`: through the host's administration server for
 * another host (a failure other than 1007 prints "Unable to verify view storage path ..." and
 * the admin-log hint), else here: *state_out VIEW_STG_STATE_NOT_STORAGE when the directory
 * does not verify, VIEW_STG_STATE_OTHER_VIEW when `expected_uuid` (NULL: none) differs from the
 * storage's uuid (*uuid_out), else VIEW_STG_STATE_OK.  Returns 0, 1063 for access denied, or
 * the status of the uuid's read after "Unable to verify view storage path ... on local
 * host".
 */
QL_API tbs_status_t view_vrfy_stg_path(const char *host, const char *path,
                                       const tbs_uuid_t *expected_uuid, int32_t *state_out,
                                       tbs_uuid_t *uuid_out);

/* --- View information --- */

/* One access record: kind, key and time; the user, group and host names are NULL for a record
 * whose flags say it carries no identity. */
typedef struct view_info_access {
  int32_t kind;
  int32_t key;
  int64_t time;
  char *user;
  char *group;
  char *host;
} view_info_access_t;

/* The view information of a storage: its owner's and group's names and its access records. */
typedef struct view_info {
  char *owner;
  char *group;
  uint32_t count;
  view_info_access_t *access;
} view_info_t;

/*
 * The view information of the storage `path` on `host`, from the host's administration server
 * (failures other than 1002 and 1007 print "Unable to get info for view ..." and the admin-log
 * hint), or for this host built from the storage (failures other than 1002 print "Unable to get
 * info for view "%s" on local host: %s\n"); numeric host addresses of the records become
 * names.  `credentials` (NULL: the caller's) go to the administration server.  On success
 * *info_out is released with view_get_info_free; on failure it is NULL.
 */
QL_API tbs_status_t view_get_info(const char *host, const char *path,
                                  const credutl_sid_credentials_t *credentials,
                                  struct view_info **info_out);
/* Releases what view_get_info returned for the same host (NULL allowed). */
QL_API void view_get_info_free(const char *host, const credutl_sid_credentials_t *credentials,
                               struct view_info *info);

/* --- Remote-information files --- */

/* The one remote-information type: view-space reports, {813C2C0C-4E51-11D2-928C-00C04F8ECE30}. */
QL_API extern const tbs_uuid_t VIEW_RINFO_VIEW_SPACE;

/*
 * A new report file of `type` (a uuid) in the storage: the administration directories are made
 * when missing (mode 0744), then a file named by the current time in seconds is created
 * exclusively (mode 0644), one second later while that name is taken.  Returns the stream
 * opened for binary writing, or NULL after its message (an unknown type prints "Unexpected
 * error, remote info system called with unknown data type ...").
 */
QL_API FILE *view_rinfo_open_write(const char *storage_path, const tbs_uuid_t *type);
/* The report of `time` opened for binary reading, or NULL. */
QL_API FILE *view_rinfo_open_read(const char *storage_path, const tbs_uuid_t *type,
                                  int64_t time);
/*
 * The times of the reports present, ascending, in *times_out (*count_out of them), released
 * with view_rinfo_free_list.  TBS_ST_ERROR for an unknown type or a directory that cannot be
 * read; a missing directory gives none.
 */
QL_API tbs_status_t view_rinfo_list(const char *storage_path, const tbs_uuid_t *type,
                                    int64_t **times_out, int *count_out);
QL_API void view_rinfo_free_list(int64_t *times);
/*
 * Deletes older reports: every report of the current month (UTC) stays, and of each earlier
 * month the newest.  *removed_out (NULL allowed) counts the files deleted.
 */
QL_API tbs_status_t view_rinfo_scrub(const char *storage_path, const tbs_uuid_t *type,
                                     int *removed_out);

QL_END_DECLS

#endif
