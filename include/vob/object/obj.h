/*
 * Generic reads of any object of a VOB.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first
 * (TBS_ST_ERROR); a missing required argument is refused with "Invalid input arguments to
 * "%s"." and TBS_ST_EINVAL (1072).  Each read runs in a read transaction of its own, nested
 * into the caller's.
 */
#ifndef VOB_OBJECT_OBJ_H
#define VOB_OBJECT_OBJ_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *set 1 when the object's flags word shares a bit with `mask`, else 0.  The read transaction
 * starts even when the flags cache answers, so that a stale VOB's facts are read again. */
QL_API tbs_status_t obj_get_flag(vobh_t vobh, tbs_dbid_t obj, uint32_t mask, int *set);

QL_END_DECLS

#endif
