/*
 * What kind of view a handle is on, from the view's properties: automatic views (property 14)
 * and snapshot views (property 2).
 *
 * Defaults for this header: the handle is open; the out value is written on status 0.
 */
#ifndef VIEW_WS_VIEW_WS_PROP_H
#define VIEW_WS_VIEW_WS_PROP_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"

QL_BEGIN_DECLS

/* 1 when the view's property 14 is not 0.  A server that knows no properties (1007) or not
 * this one (1072) gives 0 with status 0; any other failure is returned. */
QL_API tbs_status_t view_ws_is_automatic_view(view_clnt_handle_t *h, int *automatic_out);
/* 1 for a snapshot view (property 2 not 0).  1072 gives 0 with status 0; any other failure
 * is returned. */
QL_API tbs_status_t view_ws_is_ws_view(view_clnt_handle_t *h, int *snapshot_out);
/* 1 when the registry's view object of `view_uuid` is marked a snapshot view; 1002 when the
 * registry has no view object of the uuid. */
QL_API tbs_status_t view_ws_is_ws_uuid(const tbs_uuid_t *view_uuid, int *snapshot_out);

QL_END_DECLS

#endif
