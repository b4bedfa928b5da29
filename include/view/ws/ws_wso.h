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
#include "view/clnt/view_xdr.h"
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

/* Copies the file src to dst, replacing dst; "Unable to copy ..." and the error's status (1001
 * when it maps to none) on failure. */
QL_API tbs_status_t ws_copy_file(const char *dst, const char *src);
/*
 * Unloads root\rel from the disk by `action` (WS_REMOVE_): NONE and ALREADY_REMOVED do
 * nothing; RENAME moves it aside with ".unloaded"; REMOVE removes it (a directory with its
 * tree, never through a symbolic link) and moves it aside with ".unloaded" when that fails:
 * 1088 when it is in use, no error when the directory still holds files.  saved_out (saved_size
 * bytes) gets the name kept aside, empty when none.  Another action: 1001.
 */
QL_API tbs_status_t ws_remove_wso(const char *root, const char *rel, int action,
                                  size_t saved_size, char *saved_out);
/* Makes the directory pname for an OVERWRITE or RENAME update; an existing object whose
 * recorded type (existing_type, 0 when not known) differs from the new one is removed
 * (OVERWRITE) or renamed to the update's renamed leaf (RENAME) first.  *cksum_out 0. */
QL_API tbs_status_t ws_add_wso_dir(const view_ws_wso_upd_info_t *upd, uint32_t *cksum_out,
                                   const char *pname, int existing_type);
/*
 * Whether the loaded object at rel was changed since it was loaded (a hijacked file): asks the
 * view server, compares the workspace checksum when the server wants it (an equal checksum
 * repairs the recorded time), and answers not modified for an object whose meta-type the
 * workspace does not hold (obj may be NULL).  In a web view a modified object that is not
 * checked out is deleted and answered not modified.  *reasons: WS_MOD_ bits.
 */
QL_API tbs_status_t ws_is_modified_wso_ext(int *modified, uint32_t *reasons, ws_handle_t *ws,
                                           const char *rel, const tbs_fstat_db_t *recorded_fstat,
                                           const view_vstat_t *obj);
/* ws_is_modified_wso_ext with *modified alone. */
QL_API tbs_status_t ws_is_modified_wso(ws_handle_t *ws, int unused, const char *rel,
                                       const tbs_fstat_db_t *recorded_fstat,
                                       const view_vstat_t *obj, int *modified);
/* ws_is_modified_wso_ext for a VOB symbolic link: in a workspace that uses symbolic links the
 * test runs on the pathname of the link's directory (link_dir_obj) instead of rel. */
QL_API tbs_status_t ws_is_modified_wso_slink(ws_handle_t *ws, int unused, const char *rel,
                                             const tbs_fstat_db_t *recorded_fstat,
                                             const view_vstat_t *obj,
                                             const view_fhandle_t *link_obj,
                                             const view_fhandle_t *link_dir_obj, int *modified);
/* Every object the session did not visit (restricted to the n_scopes load rules `scopes` with
 * use_scopes set), copied into the handle's area, the contents of a directory before it.  The
 * list (in the area) and its count are written on success. */
QL_API tbs_status_t ws_get_unvisited_wsos(ws_handle_t *ws, int use_scopes, char **scopes,
                                          int n_scopes, ws_unvisited_wso_t ***items_out,
                                          int *count_out);
/* Unloads one unvisited object: removes it from the disk by its remove_action (not in a
 * preview session; a failure is not passed on, a copy kept aside lands in saved_pname), tells
 * the view server, and records an "already removed" action as a removal. */
QL_API tbs_status_t ws_unload_one_object(ws_unvisited_wso_t *rec, ws_handle_t *ws,
                                         const char *rel);

/* --- Workspace names and VOB lookups --- */

/* The directory item of rel: its directory's handle, the directory part of rel ("." when it
 * has none) and the leaf (a VOB root: its own handle, rel itself and an empty leaf). */
QL_API tbs_status_t ws_pname_to_dir_item(const char *rel, ws_handle_t *ws,
                                         view_fhandle_t *dir_fh_out, size_t dir_size,
                                         char *dir_out, size_t leaf_size, char *leaf_out);
/* The global pathname of obj in the workspace: its VOB's tag joined with its pathname in the
 * VOB (version-extended with `extended` set). */
QL_API tbs_status_t ws_gpath(ws_handle_t *ws, const view_fhandle_t *obj, char *out,
                             int extended, size_t size);
/* The identification of an object for messages: a version's from its VOB, else the meta-type
 * and the object id; the object id alone when the VOB cannot be asked; empty for a null id.
 * Returns out. */
QL_API char *ws_get_idstr(const tbs_uuid_t *replica_uuid, const tbs_oid_t *oid, size_t size,
                          char *out);

QL_END_DECLS

#endif
