/*
 * The workspace of a snapshot view as the object layer uses it after a VOB change: the
 * workspace of a view, whether a loaded file was changed, and the four hooks that bring the
 * workspace in step with an operation made through the view.  A tool that does these updates
 * itself installs a table of replacement handlers.
 *
 * Defaults for this header: returns are tbs_status_t; a workspace handle is released with
 * ws_free_handle.  The lookups (ws_get_view_ext) and the load state (ws_get_load_info) the
 * object layer also asks for are in ws_lookup.h and ws_scope.h.
 */
#ifndef VIEW_WS_WS_VOB_OP_H
#define VIEW_WS_WS_VOB_OP_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"
#include "view/ws/ws.h"
#include "view/ws/ws_lookup.h"
#include "view/ws/ws_scope.h"
#include "view/ws/ws_update.h"
#include "view/ws/ws_wso.h"

QL_BEGIN_DECLS

/* Ops of the updates the hooks run. */
#define WS_VOB_OP_LOAD 1
#define WS_VOB_OP_UNLOAD 2

/* Replacement handlers; a NULL entry leaves the built-in update. */
typedef struct ws_vob_op_update_handlers {
  void *user_data;
  tbs_status_t (*update_name)(void *user_data, int32_t code, ws_handle_t *ws,
                              const tbs_uuid_t *replica, const tbs_oid_t *dir_oid,
                              const char *dir_pname, const char *name, int op);
  tbs_status_t (*update_obj)(void *user_data, int32_t code, ws_handle_t *ws,
                             const tbs_uuid_t *replica, const tbs_oid_t *obj_oid, int op);
  tbs_status_t (*rename_scope)(void *user_data, ws_handle_t *ws, const char *src_dir,
                               const char *src_leaf, const char *dst_dir, const char *dst_leaf);
  tbs_status_t (*load_scope_ver)(void *user_data, int32_t code, ws_handle_t *ws,
                                 const char *pname, const tbs_oid_t *version, int target);
} ws_vob_op_update_handlers_t;

/* The workspace of the snapshot view `view` refers to, on a connection of its own: 1003 while
 * workspaces are switched off, 1001 (without a message) when the view is not a snapshot view,
 * else the failing step's status after its messages.  A caller to whom a dynamic view is
 * normal asks view_ws_is_ws_view first. */
QL_API tbs_status_t ws_get_handle_by_viewh(view_clnt_handle_t *view, ws_handle_t **ws);
/* The same without any message. */
QL_API tbs_status_t ws_get_handle_by_viewh_silent(view_clnt_handle_t *view, ws_handle_t **ws);
/* Whether the loaded object at `rel` was changed since it was loaded; `obj` (its view status)
 * may be NULL. */
QL_API tbs_status_t ws_is_modified_wso(ws_handle_t *ws, int unused, const char *rel,
                                       const tbs_fstat_db_t *recorded_fstat,
                                       const view_vstat_t *obj, int *modified);

/* Installs `table` (NULL removes it) for the whole process; returns the previous one. */
QL_API const ws_vob_op_update_handlers_t *ws_vob_op_set_update_handlers(
    const ws_vob_op_update_handlers_t *table);
/* After a name change in the directory dir_oid (dir_pname, its workspace pathname, may be
 * NULL): codes 6 (name or link removed), 7 (element made), 8 (link made), 9 (name linked). */
QL_API tbs_status_t ws_vob_op_update_name(ws_handle_t *ws, const tbs_uuid_t *replica,
                                          const tbs_oid_t *dir_oid, const char *dir_pname,
                                          const char *name, int32_t code);
/* After a change of an object: codes 0 (element removed), 1 (link removed: a warning only), 2
 * (checkout), 3, 4 (check-in), 5, 10 (branch removed). */
QL_API tbs_status_t ws_vob_op_update_obj(ws_handle_t *ws, const tbs_uuid_t *replica,
                                         const tbs_oid_t *oid, int32_t code);
/* Loads `version` at the scope pname: codes 2 (checkout; a web view clears `target`) and 4
 * (check-in). */
QL_API tbs_status_t ws_vob_op_load_scope_ver(ws_handle_t *ws, const char *pname,
                                             const tbs_oid_t *version, int target, int32_t code);
QL_API tbs_status_t ws_vob_op_rename_scope(ws_handle_t *ws, const char *src_dir,
                                           const char *src_leaf, const char *dst_dir,
                                           const char *dst_leaf);

QL_END_DECLS

#endif
