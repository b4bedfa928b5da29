/*
 * Element reads: an element's pools.  Element deletion.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 * Each read runs in a read transaction of its own, nested into the caller's.  Threads: the
 * bound thread.
 */
#ifndef VOB_VERSION_ELEM_H
#define VOB_VERSION_ELEM_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The element's pool of `kind` (1 source, 2 derived, 3 cleartext): 0 when its pool list is
 * shorter than the kind.  Cleared on failure. */
QL_API tbs_status_t elem_get_pool(vobh_t vobh, tbs_dbid_t element, vob_poolkind_t kind,
                                  tbs_dbid_t *pool);

/* Deletes the element with all its branches and versions, in transactions of its own (none may
 * be open), naming it through `view` (NULL allowed); logged with `log` in a replicated VOB. */
QL_API tbs_status_t elem_delete(vobh_t vobh, tbs_dbid_t element, view_clnt_handle_t *view,
                                const vob_event_info_t *event, int log);

/* The root directory element (well-known object 2) and its "lost+found" (17) of a VOB being
 * created (`current` -1); commits its own transaction. */
QL_API tbs_status_t nsdir_define_default(vobh_t vobh, int32_t current, int32_t level,
                                         const vob_event_info_t *event);

QL_END_DECLS

#endif
