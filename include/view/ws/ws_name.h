/*
 * Workspace names and VOB lookups: the directory item of a workspace pathname, VOB symbolic
 * links resolved without running in circles (the handle's stack of active directory links),
 * the per-entry load of a directory, the load failure report, the text-mode and meta-type
 * checks, the ACL behaviour of a VOB, and the letter-case checks of the client's disk.
 *
 * Defaults for this header: returns are tbs_status_t; `ws` is a workspace handle, `rel` a
 * pathname relative to its root that does not begin with a separator; pathnames fit 1024 bytes
 * (1084, "String buffer too small.\n", otherwise); each failure prints one message.  The
 * directory item, the global pathname and the identification of an object are in ws_wso.h.
 */
#ifndef VIEW_WS_WS_NAME_H
#define VIEW_WS_WS_NAME_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr.h"
#include "view/clnt/view_xdr_ws.h"
#include "view/ws/ws.h"
#include "view/ws/ws_wso.h"

QL_BEGIN_DECLS

typedef struct vobinfo *ws_vobh_t; /* a VOB handle of the public VOB interface */
typedef struct ws_xfer_cache ws_xfer_cache_t;

/* A directory the engine walks later: its handle, its pathname and leaf (always present), the
 * workspace leaf and the symbolic-link context (NULL when absent). */
typedef struct ws_dir_recurse_info {
  view_fhandle_t dir_fh;
  char *dir_pname;
  char *leaf;
  char *ws_leaf;
  char *slink_context;
} ws_dir_recurse_info_t;

/* The text-mode answer of the last VOB a load checked. */
typedef struct ws_text_mode_cache {
  tbs_uuid_t vob;
  int passed;
} ws_text_mode_cache_t;

/* The VOB of a replica; unless `quiet`, "Unable to connect to VOB ...". */
QL_API tbs_status_t ws_get_vob(ws_vobh_t *vob_out, int quiet, const tbs_uuid_t *replica_uuid);
/* 0 for a directory version, derived object version, symbolic link or version; else
 * "Unacceptable object type (%s) for ..." and 1001. */
QL_API tbs_status_t ws_check_obj_mtype_for_load(int32_t mtype, const char *pname);

/* The handle's stack of the directory links being walked, innermost last.  Pop of an empty
 * stack: internal error "active dir slink stack underflow.\n", 1001. */
QL_API tbs_status_t ws_push_active_dir_slink(ws_handle_t *ws, const char *pname);
QL_API tbs_status_t ws_pop_active_dir_slink(ws_handle_t *ws);
QL_API void ws_reset_active_dir_slinks(ws_handle_t *ws);

/*
 * Resolves the VOB symbolic link `link_name` of the directory object `link_dir` (`pname` its
 * workspace pathname for messages): the target's handle and leaf (empty for a VOB root).  A
 * link the view cannot resolve whose text is readable sets *load_link_itself (target_pname_out:
 * the global pathname of link_dir).  A directory target at or above the link, or above an
 * active directory link, is a cycle: *cycle set in a workspace that uses symbolic links, else
 * "Symbolic Link cycle detected for ..." and 1083.  target_pname_out then holds the link's
 * global pathname.
 */
QL_API tbs_status_t ws_resolve_slink(const char *pname, view_fhandle_t *resolved_out,
                                     ws_handle_t *ws, const view_fhandle_t *link_dir,
                                     const char *link_name, size_t leaf_size, char *leaf_out,
                                     int *cycle, int *load_link_itself, size_t out_size,
                                     char *target_pname_out);
/* ws_pname_to_dir_item with the name-cache flags of the lookup (lookup_flags may be NULL); an
 * access failure (1063) under the flags 0x100000 is returned without a message. */
QL_API tbs_status_t ws_pname_to_dir_item_ext(char *dir_out, char *leaf_out, const char *rel,
                                             ws_handle_t *ws, view_fhandle_t *dir_fh_out,
                                             uint32_t *lookup_flags, size_t dir_size,
                                             size_t leaf_size);
/* The handle of the VOB root of a load rule's pathname (not beginning with a separator). */
QL_API tbs_status_t ws_vob_root_from_scope_pname(const char *scope, ws_handle_t *ws,
                                                 view_fhandle_t *root_fh_out);

/* Copies dir_fh and the four pathnames (the last two may be NULL) into rec; 1062 without
 * memory (rec then empty).  The dtor frees the copies and zeroes rec. */
QL_API tbs_status_t ws_dir_recurse_info_ctor(ws_dir_recurse_info_t *rec,
                                             const view_fhandle_t *dir_fh, const char *dir_pname,
                                             const char *leaf, const char *ws_leaf,
                                             const char *slink_context);
QL_API void ws_dir_recurse_info_dtor(ws_dir_recurse_info_t *rec);

/* *enforced 1 when the VOB supports ACLs and enforces them above level 1. */
QL_API tbs_status_t ws_get_acls_perm_behavior(int *enforced, const tbs_uuid_t *replica_uuid);
/*
 * Loads one entry of the directory dir_fh (dir_rel): "." and "..", and names already visited,
 * are skipped (*skipped 1).  An unreadable entry (1063) is forgiven and skipped when the VOB
 * of the scope being loaded enforces ACLs.  recurse_list receives the directories deferred in
 * post-order walks, caller_version the version the caller has just made (may be NULL).
 */
QL_API tbs_status_t ws_load_one_dirent(const view_fhandle_t *dir_fh, const char *dir_rel,
                                       ws_handle_t *ws, const view_dirent_t *dirent,
                                       ws_dir_recurse_info_t **recurse_list,
                                       const tbs_oid_t *caller_version, int *skipped,
                                       ws_xfer_cache_t **cache);
/* The status a load failure of `name` stands for (1052 becomes 1014, both tolerated as 0 with
 * `tolerate`), with "Unable to load ..." for those two. */
QL_API tbs_status_t ws_report_view_load_failure(tbs_status_t status, const char *name,
                                                tbs_status_t *status_out, int tolerate);
/* 1 when the closest visited ancestor of rel (rel itself first) was loaded with status 0. */
QL_API int ws_was_closest_visited_wso_ok(const char *rel, ws_handle_t *ws);
/* Whether the VOB can serve the view's text mode; cache (may be NULL) keeps the last answer. */
QL_API tbs_status_t ws_check_vob_text_mode(ws_handle_t *ws, const tbs_uuid_t *replica_uuid,
                                           const char *pname, ws_text_mode_cache_t *cache);
/* *ok 1 when rel's leaf is stored on disk as spelled; else the stored leaf in true_leaf_out
 * (may be NULL). */
QL_API tbs_status_t ws_is_ql_wso_leaf(ws_handle_t *ws, const char *rel, int *ok, size_t size,
                                      char *true_leaf_out);
/* The same for a directory and a leaf in it; each buffer gets the stored text when its check
 * failed, else the empty text. */
QL_API tbs_status_t ws_is_ql_wso_item(int *dir_ok, int *leaf_ok, ws_handle_t *ws,
                                      const char *rel_dir, const char *leaf, size_t dir_size,
                                      char *dir_out, size_t leaf_size, char *leaf_out);
/* With `enabled`: renames the server's record and the file on disk when the stored leaf of
 * rel differs in letter case from rel's.  Names keep their case on Linux, so a spelling that is
 * not stored is another name, not a case variant: nothing is renamed then. */
QL_API tbs_status_t ws_pre_load_ci_fs_hackery(const char *leaf, const char *rel, ws_handle_t *ws,
                                              const view_fhandle_t *dir_fh,
                                              const char *new_rel_dir, int enabled);
/* Entry names in byte order (for qsort of view_dirent_t). */
QL_API int ws_dirent_name_cmp(const void *a, const void *b);

QL_END_DECLS

#endif
