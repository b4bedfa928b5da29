/*
 * Hyperlinks: their ends across VOBs.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_HLINK_H
#define VOB_OBJECT_HLINK_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The objects at end `end` (1 the far end of arrows leaving, 0 of arrows arriving) of
 * hlinkhs[0 .. count-1]: their VOB handles (NULL where the VOB cannot be reached, with
 * `tolerant`) and dbids; `silent` prints nothing for unreachable VOBs. */
QL_API tbs_status_t hlink_hlinkhs_get_objs(vobh_t vobh, const tbs_dbid_t *hlinkhs, int32_t count,
                                           int end, int tolerant, int silent, vobh_t *far_vobhs,
                                           tbs_dbid_t *far_dbids);

QL_END_DECLS

#endif
