/*
 * Project-model activities: the info record (headline, parent stream, change-set modification
 * count, state), the change set, the view an activity is set in, the tasks linked to it, and
 * every project-model activity of the VOB.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each read
 * runs in a read transaction of its own ("vob/activity") nesting in the caller's; a missing
 * pointer argument, VOB handle or object is 1072.  With STG_AREA_HEAP a result is the
 * database client's own, released with the matching free routine; another area gets copies.
 */
#ifndef VOB_ACTIVITY_SFM_ACTIVITY_H
#define VOB_ACTIVITY_SFM_ACTIVITY_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The record's fields as this module names them: name the headline (NULL for none), dbid1
 * the parent stream, value the change-set modification count, dbid2 the state.  With another
 * area than STG_AREA_HEAP only the headline is copied.  `info` may be NULL (the record is
 * read and dropped); given, it wants an area. */
QL_API tbs_status_t sfm_activity_get_info(vobh_t vobh, tbs_dbid_t activity, stg_area_t area,
                                          vob_sfm_activity_info_t *info);
QL_API tbs_status_t sfm_activity_free_info(vobh_t vobh, vob_sfm_activity_info_t *info);
/* Single fields of the record; no transaction of their own beyond the record's read. */
QL_API tbs_status_t sfm_activity_get_parent(vobh_t vobh, tbs_dbid_t activity,
                                            tbs_dbid_t *stream);
QL_API tbs_status_t sfm_activity_get_mod_count(vobh_t vobh, tbs_dbid_t activity,
                                               uint32_t *count);
/* A copy of the headline in `area`; NULL (and 0) when the activity has none. */
QL_API tbs_status_t sfm_activity_get_headline(vobh_t vobh, tbs_dbid_t activity, stg_area_t area,
                                              char **headline);
/* *has 1 when the change set is not empty. */
QL_API tbs_status_t sfm_activity_has_changeset(vobh_t vobh, tbs_dbid_t activity, int *has);
/* The view the activity is set in; an activity set in none leaves *view as it was. */
QL_API tbs_status_t sfm_activity_get_view(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t *view);
/* *has 1 when the change set holds more entries than the modification count: checked-out
 * versions follow the counted ones. */
QL_API tbs_status_t sfm_activity_cset_has_cos(vobh_t vobh, tbs_dbid_t activity, int *has);

/* The change set: the first modification-count entries are versions, the rest checked-out
 * versions.  The count is 0 on failure. */
QL_API tbs_status_t sfm_activity_get_changeset(vobh_t vobh, tbs_dbid_t activity,
                                               stg_area_t area,
                                               vob_sfm_activity_cset_t **entries,
                                               int32_t *count);
/* Releases a change set read with STG_AREA_HEAP; a NULL array is nothing to release. */
QL_API tbs_status_t sfm_activity_free_changeset(vobh_t vobh, vob_sfm_activity_cset_t *entries,
                                                int32_t count);

/* Batches (at most `maximum`) of every project-model activity of the VOB: the cursor
 * convention of ob_d.h. */
QL_API tbs_status_t sfm_activity_next_activities_all(vobh_t vobh, ob_cursor_t **cursor,
                                                     int32_t maximum, tbs_dbid_t *activities,
                                                     int32_t *count);
/* Batches of the activities linked to the task named `task_name` and/or `task_id` (one of
 * them required); below feature level 7 none, the cursor NULL. */
QL_API tbs_status_t sfm_activity_task_get_acts(vobh_t vobh, const char *task_name,
                                               const tbs_dbid_t *task_id, ob_cursor_t **cursor,
                                               int32_t maximum, tbs_dbid_t *activities,
                                               int32_t *count);
/* The tasks of the activity (obj_get_tasks) in a read transaction; missing arguments are
 * 1001 here.  sfm_activity_free_tasks releases them (obj_free_tasks). */
QL_API tbs_status_t sfm_activity_get_tasks(vobh_t vobh, tbs_dbid_t activity,
                                           ob_cursor_t **cursor, int32_t maximum,
                                           vob_task_info_t *tasks, int32_t *count);
QL_API tbs_status_t sfm_activity_free_tasks(vobh_t vobh, int32_t count, vob_task_info_t *tasks);

/* The module's message table ("vob/activity", set 75). */
QL_API const imsg_msg_table_t *_sfm_activity_vob_msg_table_adr(void);

QL_END_DECLS

#endif
