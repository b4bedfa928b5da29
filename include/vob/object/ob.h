/*
 * The VOB as a whole: facts of the VOB object and of its database.  Its cursors are in
 * "vob/object/ob_d.h".
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_H
#define VOB_OBJECT_OB_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The number of meta-types at the VOB's feature level: 35 below 7, 43 at 7, 45 from 8.
 * TBS_ST_ERROR when the level cannot be read. */
QL_API tbs_status_t ob_get_num_mtypes(vobh_t vobh, int32_t *count);

/* The host name, storage pathname and uuid of a view the VOB knows; each output optional
 * (a buffer of size 0 is not written).  A text that does not fit is 1084. */
QL_API tbs_status_t ob_view_get_info(vobh_t vobh, tbs_dbid_t view, size_t host_size, char *host,
                                     size_t pname_size, char *pname, tbs_uuid_t *uuid);

QL_END_DECLS

#endif
