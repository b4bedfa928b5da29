/*
 * Objects a load session did not visit: whether each file is removed, moved aside, kept or left
 * for a later update, carried out and told to the view server; and the loaded names of an
 * automatic view's directory that the view no longer shows.
 *
 * Defaults for this header: returns are tbs_status_t; `ws` is a workspace handle inside a load
 * session; scope pathnames begin with a separator.
 */
#ifndef VIEW_WS_WS_UNVISITED_H
#define VIEW_WS_WS_UNVISITED_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_xdr.h"
#include "view/ws/ws.h"
#include "view/ws/ws_wso.h"

QL_BEGIN_DECLS

/* Evaluates and carries out every unvisited object (only those under `scopes` with `partial`;
 * with `ignore_scopes` every object counts as out of scope).  0, the list request's failure, or
 * 1001 when an object failed or the observer cancelled. */
QL_API tbs_status_t ws_handle_unvisited_wsos(ws_handle_t *ws, char **scopes, int partial,
                                             int ignore_scopes, int count);
/* Fills rec's disposition, removal action and checked-out flag (rel its workspace pathname). */
QL_API tbs_status_t ws_eval_unvisited_wso(ws_handle_t *ws, const char *rel, char **scopes,
                                          int count, ws_unvisited_wso_t *rec);
/* *action 3 when the object is only a letter-case variant of a loaded item, else 0 (info: the
 * file's state, NULL when there is no file). */
QL_API tbs_status_t ws_eval_unvisited_ci_fs_hackery(ws_handle_t *ws, int *action,
                                                    ws_unvisited_wso_t *rec,
                                                    const view_ws_wso_info_t *info);
/* Unloads the loaded names of an automatic view's directory that the view no longer shows. */
QL_API tbs_status_t ws_remove_invisible_names(ws_handle_t *ws, const view_fhandle_t *dir_fh,
                                              const char *dir_pname);

QL_END_DECLS

#endif
