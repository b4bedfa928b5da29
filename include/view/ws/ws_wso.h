/*
 * Workspace objects: the files, directories and links a load put into a workspace.  Their
 * pathnames, the small file operations done on them, the workspace checksum, the record of an
 * object a load session did not visit, and the texts of the states, actions and flags the view
 * server and the workspace exchange about objects.
 *
 * Defaults for this header: returns are tbs_status_t; `ws` is a workspace handle, `rel` a
 * pathname relative to its root; pathnames fit 1024 bytes (1084, "String buffer too small.\n",
 * otherwise); each failure prints one message.
 */
#ifndef VIEW_WS_WS_WSO_H
#define VIEW_WS_WS_WSO_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "view/clnt/view_xdr_ws.h"
#include "view/ws/ws.h"

QL_BEGIN_DECLS

/* Reasons the modified test gives. */
#define WS_MOD_CHECKEDOUT 0x1u
#define WS_MOD_SIZE 0x2u
#define WS_MOD_MTIME 0x4u
#define WS_MOD_FTYPE 0x8u
#define WS_MOD_CKSUM 0x10u
#define WS_MOD_VALID_FRZ_FLAG 0x20u
#define WS_MOD_NOT_FROZEN 0x40u

/* Unload actions. */
#define WS_REMOVE_NONE 0
#define WS_REMOVE_RENAME 1
#define WS_REMOVE_REMOVE 2
#define WS_REMOVE_ALREADY_REMOVED 3

/* Dispositions of an unvisited object. */
#define WS_UNVISITED_UNLOAD 1
#define WS_UNVISITED_KEEP 2
#define WS_UNVISITED_IGNORE 3

/* An object the view server recorded as loaded that the session did not visit. */
typedef struct ws_unvisited_wso {
  char *dir_pname; /* its directory, relative to the root */
  char *leaf;
  tbs_uuid_t replica_uuid;
  tbs_oid_t obj_oid;
  int disposition;   /* 0 undecided, else WS_UNVISITED_ */
  int remove_action; /* WS_REMOVE_ */
  char *saved_pname; /* the copy kept aside, or NULL */
  int checked_out;
  tbs_fstat_db_t fstat;
  tbs_uuid_t third_uuid;
} ws_unvisited_wso_t;

/* dir and leaf joined into out (1024 bytes; a NULL dir counts as empty). */
QL_API tbs_status_t ws_init_fhandle(const char *dir, char *out, const char *leaf);
/* 1 when pname exists. */
QL_API int ws_wso_exists(const char *pname);
/* Its access and modification times to `time` (0: now); nothing when it does not exist. */
QL_API tbs_status_t ws_wso_set_mtime(const char *pname, int64_t time);
/* Clears the write permission bits. */
QL_API tbs_status_t ws_wso_set_readonly(const char *pname);
/* 1001 after "size of ..." (and the text-mode warning in a text-mode view) when the file's size
 * is not `expected_size`. */
QL_API tbs_status_t ws_wso_check_loaded_size(ws_handle_t *ws, const char *pname,
                                             uint64_t expected_size);
/* Makes the directory `rel` below the root with its missing parents (nothing in a workspace
 * that uses symbolic links); each failure is followed by "Unable to prepare symlink target
 * template for ...". */
QL_API tbs_status_t ws_mk_wso_path(ws_handle_t *ws, const char *rel);
/* Moves root\src_dir\src_leaf to root\dst_dir\dst_leaf.  An existing destination whose
 * name differs from the source's byte for byte is first moved aside with ".renamed" (names
 * keep their case: a case variant is another file).  A missing source is no error. */
QL_API tbs_status_t ws_rename_wso(const char *root, const char *src_dir, const char *src_leaf,
                                  const char *dst_dir, const char *dst_leaf);
/* Moves an existing root\dir\leaf aside with ".keep"; failures are not reported. */
QL_API void ws_rename_not_selected_version(const char *root, const char *dir, const char *leaf);
/* Always 1001: symbolic links are not made on the client's disk. */
QL_API tbs_status_t ws_add_wso_slink(const char *pname);
/* The object's file status (checksum and flags 0); *absent 1 when it does not exist or the
 * view is a web view. */
QL_API tbs_status_t ws_get_wso_info(view_ws_wso_info_t *info_out, ws_handle_t *ws,
                                    const char *rel, int *absent);
/* The modification time of loaded_pname when it is dir\leaf, else now. */
QL_API tbs_status_t ws_pick_non_ptime_mtime(const char *loaded_pname, const char *dir,
                                            const char *leaf, int64_t *time_out);
/* The workspace checksum: a file's checksum with 0 made 1; 0 for a directory or a link; 1001
 * for any other type. */
QL_API tbs_status_t ws_compute_abs_wso_cksum(const char *pname, uint32_t *cksum_out);
QL_API tbs_status_t ws_compute_wso_cksum(ws_handle_t *ws, const char *rel, uint32_t *cksum_out);
/* Directory pathnames in descending byte order, then leaves: the contents of a directory
 * before the directory. */
QL_API int ws_sort_cmp_unvisited(const void *a, const void *b);

QL_API const char *view_ws_name_state_to_str(int32_t state);
QL_API const char *view_ws_wso_upd_action_to_str(int32_t action);
QL_API const char *view_ws_wso_upd_flags_to_str(uint32_t flags);
QL_API const char *ws_modified_reasons_to_str(uint32_t reasons);
QL_API const char *ws_remove_wso_action_to_str(int action);
QL_API const char *ws_unvisited_state_to_str(int state);

/* The identification of an object for messages: a version's from its VOB, else the meta-type
 * and the object id; the object id alone when the VOB cannot be asked; empty for a null id.
 * Returns out. */
QL_API char *ws_get_idstr(const tbs_uuid_t *replica_uuid, const tbs_oid_t *oid, size_t size,
                          char *out);

QL_END_DECLS

#endif
