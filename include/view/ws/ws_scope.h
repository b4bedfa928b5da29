/*
 * Load state and load rules of a snapshot workspace, as the view-aware checkout asks for them.
 *
 * Defaults for this header: returns are tbs_status_t.
 */
#ifndef VIEW_WS_WS_SCOPE_H
#define VIEW_WS_WS_SCOPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "view/ws/ws.h"

QL_BEGIN_DECLS

/* Whether the view's load state lets a config spec be set and loading go on: *blocked nonzero
 * when it does not. */
QL_API tbs_status_t ws_ok_to_load(ws_handle_t *ws, int *blocked);
/* Adds load rules for `count` pathnames, leaving out those an existing rule already covers;
 * `skip` non-zero adds them without that test. */
QL_API tbs_status_t ws_add_scopes(ws_handle_t *ws, const char *const *pnames, int count,
                                  int skip);

QL_END_DECLS

#endif
