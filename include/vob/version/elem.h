/*
 * Element reads: an element's pools.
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
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The element's pool of `kind` (1 source, 2 derived, 3 cleartext): 0 when its pool list is
 * shorter than the kind.  Cleared on failure. */
QL_API tbs_status_t elem_get_pool(vobh_t vobh, tbs_dbid_t element, vob_poolkind_t kind,
                                  tbs_dbid_t *pool);

QL_END_DECLS

#endif
