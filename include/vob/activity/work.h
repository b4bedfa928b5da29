/*
 * Work items of views: what a VOB records for a view or a user as its work.
 *
 * The module traces under "vob/work".
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are checked on every
 * call (a missing one is an internal error and 1072).  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_WORK_H
#define VOB_ACTIVITY_WORK_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The next batch (at most `batch`) of the work items of `user` (0: any) recorded for view
 * `view` (NULL: any), of any activity, by the cursor protocol of ob_d.h: each item's user,
 * view uuid and work object (its activity field). */
QL_API tbs_status_t work_next_view_items(vobh_t vobh, tbs_dbid_t user, const tbs_uuid_t *view,
                                         ob_cursor_t **cursor, int32_t batch,
                                         ob_work_info_t *items, int32_t *count);
/* *has_work 1 when the VOB records at least one work item of view `view` (any user, any
 * activity), else 0; a view the VOB has never seen answers 0 with success.  Runs in a read
 * transaction of its own. */
QL_API tbs_status_t work_view_has_work(vobh_t vobh, const tbs_uuid_t *view, int *has_work);

QL_END_DECLS

#endif
