/*
 * The VOB as a whole: facts of the VOB object and of its database.  Its cursors are in
 * "vob/object/ob_d.h".
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OB_H
#define VOB_OBJECT_OB_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The number of meta-types at the VOB's feature level: 35 below 7, 43 at 7, 45 from 8.
 * TBS_ST_ERROR when the level cannot be read. */
QL_API tbs_status_t ob_get_num_mtypes(vobh_t vobh, int32_t *count);

QL_END_DECLS

#endif
