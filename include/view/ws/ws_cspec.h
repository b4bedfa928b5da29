/*
 * Config specs of views as the workspace layer sets them.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VIEW_WS_WS_CSPEC_H
#define VIEW_WS_WS_CSPEC_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "view/clnt/view_clnt_oc.h"

QL_BEGIN_DECLS

/* Installs the config spec text of the file `spec_pname` in the view (NULL: the current one
 * again). */
QL_API tbs_status_t view_set_spec(view_clnt_handle_t *view, const char *spec_pname);

QL_END_DECLS

#endif
