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
#include "ks/imsg.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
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

/* --- Writes: each in one write transaction; every failure leaves none of its changes --- */

/* Records `user`'s work on activities[0 .. count-1] in the view of `view_uuid` (served from
 * `host` at `host_path`), whose record is found or made; each activity gets its entry, an
 * event and its has-work flag.  Refused (1001) when the user already has work in the view or
 * an entry repeats.  Logged (68) in a replicated VOB, also with count 0; `entry` (NULL for a
 * fresh call) replays a received one, the other arguments then unused. */
QL_API tbs_status_t work_set_user(vobh_t vobh, tbs_dbid_t user, const char *host,
                                  const char *host_path, const tbs_uuid_t *view_uuid,
                                  int32_t count, const tbs_dbid_t *activities,
                                  const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Removes `user`'s entries of the listed activities in the view; each activity gets one event
 * a batch (an empty one too) and loses its has-work flag when no entry is left.  A view the
 * VOB has no record of removes nothing; either way logged (121) in a replicated VOB. */
QL_API tbs_status_t work_unset_user(vobh_t vobh, tbs_dbid_t user, const tbs_uuid_t *view_uuid,
                                    int32_t count, const tbs_dbid_t *activities,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Clears the activity's has-work flag when no work entry of it is left in the VOB. */
QL_API tbs_status_t work_cond_clr_has_setwork(vobh_t vobh, tbs_dbid_t activity);
/* Removes every work entry of view record `view`; with `check_master` those whose activity is
 * mastered elsewhere than by `replica` stay (*skipped then 1).  In a replicated VOB each
 * removal logs an unset (121) of its own for `view_uuid`; in replay only while repairing.
 * Internal: no access check. */
QL_API tbs_status_t work_rm_view(vobh_t vobh, tbs_dbid_t view, int check_master,
                                 tbs_dbid_t replica, const tbs_uuid_t *view_uuid, int *skipped);

/* The module's message table ("vob/work", set 70). */
QL_API const imsg_msg_table_t *_work_vob_msg_table_adr(void);

QL_END_DECLS

#endif
