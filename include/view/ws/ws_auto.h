/*
 * The load scopes of an automatic view: the merge of the requested scopes with those the view
 * server has recorded, and the automatic scope with its per-VOB scopes, each brought up to
 * date only when its generation number says it changed.
 *
 * Defaults for this header: `ws` is a workspace handle inside the load session of a full
 * update of an automatic view; returns are tbs_status_t; 1033 from a recorded scope means it
 * was up to date and is no failure.  Inputs the view server and the driver never produce (an
 * automatic scope among the new ones, no automatic scope requested, a per-VOB scope shadowed
 * by itself) are internal errors: the session is cancelled and 1001 returned.
 */
#ifndef VIEW_WS_WS_AUTO_H
#define VIEW_WS_WS_AUTO_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_xdr_ws.h"
#include "view/ws/ws.h"

QL_BEGIN_DECLS

/* Merges the requested scopes with the recorded ones: new ones are recorded
 * and loaded, recorded ones no longer requested removed, the automatic scope loaded last.
 * *failures gets the number of scopes that failed; the result is 0 after a complete run, else
 * the status that stopped it. */
QL_API tbs_status_t ws_load_scopes_auto_int(ws_handle_t *ws, view_frz_load_scope_info_t *scopes,
                                            int count, int *failures);
/* Loads the automatic scope: without AUTOMATIC_UPDATE_AUTO_SCOPE its record is removed (the
 * update stores it again); with it every per-VOB scope that changed is loaded, or removed when
 * an ordinary rule shadows it.  *unreadable set when a VOB could not be read. */
QL_API tbs_status_t ws_load_automatic_scope(const view_frz_load_scope_info_t *scope,
                                            ws_handle_t *ws, int *unreadable);
/* Loads one per-VOB scope between the observer's vob_begin and vob_end. */
QL_API tbs_status_t ws_load_automatic_per_vob_scope(int *unreadable,
                                                    const view_frz_load_scope_info_t *scope,
                                                    ws_handle_t *ws);

QL_END_DECLS

#endif
