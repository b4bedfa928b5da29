/*
 * Storage pools of a VOB: the pathnames of pools by dbid.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_SESSION_POOL_H
#define VOB_SESSION_POOL_H

#include <stddef.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The pathname of the pool `pool` (relative to the storage directory with `relative`) into
 * buffer; TBS_ST_ENAMETOOLONG when it does not fit `size`. */
QL_API tbs_status_t pool_get_pname(vobh_t vobh, tbs_dbid_t pool, int relative, size_t size,
                                   char *buffer);
/* The kind of the pool `pool`. */
QL_API tbs_status_t pool_get_poolkind(vobh_t vobh, tbs_dbid_t pool, int32_t *kind);

QL_END_DECLS

#endif
