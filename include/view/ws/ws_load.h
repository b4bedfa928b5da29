/*
 * The load and update engine of a snapshot workspace: the load session on the view server,
 * the scope loop of full, partial and automatic-view updates, the check of the pathnames an
 * update names, and the table of the directories a session has walked.
 *
 * Defaults for this header: returns are tbs_status_t: 0, 1062 when memory runs out, 1084 when a
 * pathname does not fit 1024 bytes, 1001 when a scope or an object failed (after the rest were
 * done), or the status of the first failing step.  A session runs on a copy of the caller's
 * handle, so the caller's handle never holds session state.
 */
#ifndef VIEW_WS_WS_LOAD_H
#define VIEW_WS_WS_LOAD_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr_ws.h"
#include "view/ws/ws.h"
#include "view/ws/ws_observer.h"

QL_BEGIN_DECLS

/* The object id of an automatic load scope: 7435cff0.95a811e3.0000.00:00:00:00:00:00. */
QL_API extern const tbs_uuid_t LOAD_SCOPE_AUTOMATIC_OID;
#define LOAD_SCOPE_IS_AUTOMATIC_SCOPE(scope) \
  (tbs_uuid_eq(&(scope)->scope_oid, &LOAD_SCOPE_AUTOMATIC_OID))

/* Load session flags. */
#define WS_SESS_FORCE 0x1u
#define WS_SESS_FULL_UPDATE 0x2u
#define WS_SESS_RESUME 0x10u

/* Values of the visited-directory table. */
#define WS_VISITED_PASS 0
#define WS_VISITED_FAIL 1

/* Updates every load rule (count 0: a full update that also registers the workspace) or only
 * the given pathnames (a partial update). */
QL_API tbs_status_t ws_load_scopes(ws_handle_t *ws, char **pnames, int count);
/* The same with load-scope records; `resume` goes to the view server's begin. */
QL_API tbs_status_t ws_load_scopes_auto(ws_handle_t *ws, view_frz_load_scope_info_t *scopes,
                                        int count, uint32_t resume);
/* In an automatic view: makes the next update partial (AUTOMATIC_SURGICAL_UPDATE). */
QL_API tbs_status_t ws_hack_surgical_update(ws_handle_t *ws);
/* Begins a load session on a copy of ws (*session_out the caller's, ended by
 * ws_end_load_session); `dflt` is installed when the handle has no observer. */
QL_API tbs_status_t ws_begin_load_session(ws_handle_t *ws, ws_dflt_observer_t *dflt,
                                          int full_update, uint32_t resume,
                                          ws_handle_t **session_out);
/* Ends an unfinished session another process left. */
QL_API tbs_status_t ws_terminate_load_session(ws_handle_t *ws);
/* 0 when the view's load state lets the config spec change (a stale session is ended first
 * under SESS_FORCE_LOAD); else 1001 or the query's status. */
QL_API tbs_status_t ws_ok_to_set_spec(ws_handle_t *ws);
/* Checks pathnames before they are loaded or made load rules (the rules themselves when
 * pnames is rules); 0 or 1001. */
QL_API tbs_status_t ws_check_scope_pnames(char **rules, char **pnames, ws_handle_t *ws,
                                          int n_rules, int n_pnames);
/* Loads one load scope: 0, 1033 when it was skipped as up to date, or the failure. */
QL_API tbs_status_t ws_load_one_scope(const char *caller_cltxt, ws_handle_t *ws,
                                      const view_frz_load_scope_info_t *scope,
                                      const tbs_oid_t *caller_version);
/* Loads a scope that is not automatic. */
QL_API tbs_status_t ws_load_one_scope_int(const char *caller_cltxt, ws_handle_t *ws,
                                          const view_frz_load_scope_info_t *scope,
                                          const tbs_oid_t *caller_version);
/* Enters rel in the session's visited table (made on first use) with WS_VISITED_PASS or FAIL;
 * 0 or 1062. */
QL_API tbs_status_t ws_visited_enter(ws_handle_t *ws, const char *rel, int value);
/* 1 when rel is in the visited table. */
QL_API int ws_visited_has(ws_handle_t *ws, const char *rel);
/* Traces the visited table. */
QL_API void ws_visited_ht_dump(ws_handle_t *ws);

QL_END_DECLS

#endif
