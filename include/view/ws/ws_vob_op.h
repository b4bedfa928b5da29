/*
 * The workspace of a snapshot view as the object layer uses it after a VOB change: the
 * workspace of a view or a pathname, its root, load state and identity, whether a loaded file
 * was changed, and the calls that bring the workspace in step with an operation.
 *
 * Defaults for this header: returns are tbs_status_t; sizes are the capacities of the buffers
 * beside them; a workspace handle is released with ws_free_handle.
 */
#ifndef VIEW_WS_WS_VOB_OP_H
#define VIEW_WS_WS_VOB_OP_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"
#include "view/ws/ws.h"

QL_BEGIN_DECLS

/* The workspace of a view: *ws NULL (and 0) when the view has none. */
QL_API tbs_status_t ws_get_handle_by_viewh(view_clnt_handle_t *view, ws_handle_t **ws);
/* The same without any message. */
QL_API tbs_status_t ws_get_handle_by_viewh_silent(view_clnt_handle_t *view, ws_handle_t **ws);
/* The load state (3: an update is running, since *start by user and process). */
QL_API tbs_status_t ws_get_load_info(ws_handle_t *ws, int32_t *state, time_t *start,
                                     int32_t *further, char *user, size_t user_size,
                                     char *process, size_t process_size);
/* The workspace holding `pname` and `pname` relative to its root; non-zero when it is in
 * none. */
QL_API tbs_status_t ws_get_view_ext(const char *pname, int flags, ws_handle_t **ws,
                                    size_t rel_size, char *rel);
/* Whether the loaded object at `rel` was changed since it was loaded; `obj` (its view status)
 * may be NULL. */
QL_API tbs_status_t ws_is_modified_wso(ws_handle_t *ws, int unused, const char *rel,
                                       const tbs_fstat_db_t *recorded_fstat,
                                       const view_vstat_t *obj, int *modified);
QL_API tbs_status_t ws_vob_op_update_obj(ws_handle_t *ws, const tbs_uuid_t *replica,
                                         const tbs_oid_t *oid, int32_t code);
QL_API tbs_status_t ws_vob_op_update_name(ws_handle_t *ws, const tbs_uuid_t *replica,
                                          const tbs_oid_t *dir_oid, const tbs_oid_t *obj_oid,
                                          const char *name, int32_t code);
QL_API tbs_status_t ws_vob_op_load_scope_ver(ws_handle_t *ws, const char *rel,
                                             const tbs_oid_t *version_oid, int sw, int32_t code);
QL_API tbs_status_t ws_vob_op_rename_scope(ws_handle_t *ws, const char *src_rel,
                                           const char *name, const char *dst_rel,
                                           const char *new_name);

QL_END_DECLS

#endif
