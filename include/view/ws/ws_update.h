/*
 * Updates of a snapshot workspace after single changes: a new version of a pathname, a name
 * made or removed in a loaded directory, an object changed or moved, a new config spec, load
 * rules added or replaced.  Each change runs in its own load session on a copy of the handle.
 *
 * Defaults for this header: returns are tbs_status_t: 0, 1001 when the operation or one of
 * its objects failed (after the rest were done) or an observer cancelled (the handle's
 * cancelled flag then set), or the status of the first failing step.  Pathnames are
 * VOB-relative and begin with a separator.  The handle's update-log name applies to the one
 * operation that runs next and is cleared by it; NO_UPD_COPY_ALIASES, where an operation sets
 * it for its duration, is restored on every path.  ws_add_scopes is declared in ws_scope.h.
 */
#ifndef VIEW_WS_WS_UPDATE_H
#define VIEW_WS_WS_UPDATE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/ws/ws.h"
#include "view/ws/ws_scope.h"

QL_BEGIN_DECLS

/* Kinds of update. */
#define WS_UPDATE_OP_LOAD 1
#define WS_UPDATE_OP_UNLOAD 2

/* Loads (op 1) or unloads (op 2) the pathnames; another op is an internal error. */
QL_API tbs_status_t ws_update_scopes(ws_handle_t *ws, int count, char **pnames, int op);
/* Removes the loaded objects under the pathnames (and, unless NO_UPD_COPY_ALIASES, under their
 * alias pathnames). */
QL_API tbs_status_t ws_unload_scopes(ws_handle_t *ws, char **pnames, int count);
/* Loads pname and its aliases after the caller made `version` of it; with `target` the
 * workspace file already holds that version and only gets its time, mode and checksum. */
QL_API tbs_status_t ws_load_scope_ver(ws_handle_t *ws, const char *pname,
                                      const tbs_oid_t *version, int target);
/* Loads (op 1) or unloads (op 2) `name` of the directory dir_oid at every pathname where the
 * directory is loaded (dir_pname, its workspace pathname, may be NULL). */
QL_API tbs_status_t ws_update_name(ws_handle_t *ws, const tbs_uuid_t *replica,
                                   const tbs_oid_t *dir_oid, const char *dir_pname,
                                   const char *name, int op);
/* Loads (op 1) or unloads (op 2) the object at every pathname where it is loaded; a load of an
 * object loaded nowhere says so and answers 1001. */
QL_API tbs_status_t ws_update_obj(ws_handle_t *ws, const tbs_uuid_t *replica,
                                  const tbs_oid_t *obj_oid, int op);
/* Follows a move of a loaded object: nothing when neither side is loaded (a warning about
 * link copies only), the move when both are, 1001 when only one is. */
QL_API tbs_status_t ws_rename_scope(ws_handle_t *ws, const char *src_dir, const char *src_leaf,
                                    const char *dst_dir, const char *dst_leaf);
/* The move itself, in a session: the view server's record and the workspace file. */
QL_API tbs_status_t ws_rename_do_rename(ws_handle_t *ws, const char *src_dir,
                                        const char *src_leaf, const char *dst_dir,
                                        const char *dst_leaf);
/* Stores the config spec file spec_pname in the view, after asking the observer about load
 * rules it drops, and updates the workspace; 0 once the config spec is stored, whatever the
 * update does (the update reports its own failures). */
QL_API tbs_status_t ws_set_spec(ws_handle_t *ws, const char *spec_pname);
/* The same; a non-zero `skip` leaves out the dropped-rules question. */
QL_API tbs_status_t ws_set_spec_int(ws_handle_t *ws, const char *spec_pname, int skip);
/* Replaces the load rules with the pathnames (checked as rules unless `skip`). */
QL_API tbs_status_t ws_replace_scopes(ws_handle_t *ws, const char *const *pnames, int count,
                                      int skip);

QL_END_DECLS

#endif
