/*
 * Writes of project-model activities (meta-type 38): creation, update of the headline and the
 * state, deletion; the change set with its modification count and the per-component counts of
 * "ACT_VOB_MODCNT"; the links to tasks of an outside tracker.
 *
 * Defaults for this header: calls return a tbs status and trace under "vob/activity".
 * Threads: the bound thread.  The logged writes (creation 186, update 188, deletion 187,
 * change-set entry 196) run fresh with a NULL entry, or replay a received entry given the
 * handle and the entry alone; they need VOB feature level 7 (1043 below it).  Each runs in a
 * write transaction of its own that nests into the caller's; every failure aborts it.  A
 * missing argument of a fresh call is an internal error and 1072.  The meta-type checks of the
 * arguments run only while "vob/activity" traces at level 1.
 */
#ifndef VOB_ACTIVITY_SFM_ACTIVITY_W_H
#define VOB_ACTIVITY_SFM_ACTIVITY_W_H

#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/activity/act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* --- Activities --- */

/* A new activity of `stream` (0: none) in a process VOB, in the state "Ready", with an empty
 * change set and count 0.  A NULL or empty name takes one from the naming template of the
 * activity type "activity" (".1", ".2" ... on a clash); a requested name that clashes fails.
 * *activity is the new dbid, 0 after any failure.  sfm_activity_create checks the arguments
 * and forwards to sfm_activity_create_internal. */
QL_API tbs_status_t sfm_activity_create(vobh_t vobh, const char *name, const char *headline,
                                        tbs_dbid_t stream, const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, tbs_dbid_t *activity);
QL_API tbs_status_t sfm_activity_create_internal(vobh_t vobh, const char *name,
                                                 const char *headline, tbs_dbid_t stream,
                                                 const vob_event_info_t *event,
                                                 const vob_oplog_ent_t *entry,
                                                 tbs_dbid_t *activity);
/* Stores the whole record (headline in `name`, stream, count, state); not logged. */
QL_API tbs_status_t sfm_activity_set_info(vobh_t vobh, tbs_dbid_t activity,
                                          const vob_sfm_activity_info_t *info);
/* Applies what `update` asks: a non-NULL headline and a non-zero state replace the stored
 * ones (the other fields are ignored).  Each field that changes records an event on the
 * activity; nothing changes, nothing is recorded and nothing logged when neither differs.  A
 * fresh call without an update record is 1072. */
QL_API tbs_status_t sfm_activity_update(vobh_t vobh, tbs_dbid_t activity,
                                        const vob_sfm_activity_info_t *update,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry);
/* sfm_activity_update with only that field asked for (NULL and 0 change nothing). */
QL_API tbs_status_t sfm_activity_set_headline(vobh_t vobh, tbs_dbid_t activity,
                                              const char *headline,
                                              const vob_event_info_t *event,
                                              const vob_oplog_ent_t *entry);
QL_API tbs_status_t sfm_activity_set_state(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t state,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry);
/* Deletes the activity: a fresh call first validates (sfm_activity_delete_validate), a replay
 * does not. */
QL_API tbs_status_t sfm_activity_delete(vobh_t vobh, tbs_dbid_t activity,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry);
/* The remove permission, and that the activity is set in no view (else "Activity "%s" is set
 * in view "%s".\n" with its selector and the view's tag, and 1001). */
QL_API tbs_status_t sfm_activity_delete_validate(vobh_t vobh, tbs_dbid_t activity);
/* The logged deletion itself, with its event on the VOB object. */
QL_API tbs_status_t sfm_activity_delete_internal(vobh_t vobh, tbs_dbid_t activity,
                                                 const vob_event_info_t *event,
                                                 const vob_oplog_ent_t *entry);

/* --- Change sets (VOB kind 2 only: "Operation "%s" not valid on non-SFM project VOBs.\n" and
 * 1001 elsewhere) --- */

/* Adds an addition (kind 1) or a removal (kind 2) of the version that the "Change" hyperlink
 * `hlink` names; `ver_vobh` is the version's VOB, `crde` its component root directory element
 * there (0: none).  A checked-in version appends a counted entry, raises the count and sets
 * its component's line of "ACT_VOB_MODCNT"; a checked-out one only adds or drops pending
 * entries.  Adding what the latest counted entry of the hyperlink already records is 1001. */
QL_API tbs_status_t sfm_activity_cset_add_ent(vobh_t vobh, tbs_dbid_t activity,
                                              vob_cset_ent_kind_t kind, tbs_dbid_t hlink,
                                              vobh_t ver_vobh, tbs_dbid_t crde, int checked_out,
                                              const vob_event_info_t *event,
                                              const vob_oplog_ent_t *entry);
/* Forgets the hyperlink: counted entries naming it keep their place with hyperlink 0, pending
 * ones go.  Not logged (the hyperlink's deletion logs itself). */
QL_API tbs_status_t sfm_activity_cset_delete_ent(vobh_t vobh, tbs_dbid_t activity,
                                                 tbs_dbid_t hlinkh);
/* Stores a whole change set; not logged. */
QL_API tbs_status_t sfm_activity_set_changeset(vobh_t vobh, tbs_dbid_t activity,
                                               const vob_sfm_activity_cset_t *entries,
                                               int32_t count);
/* Raises the count by one and records it on the activity ("Change set modification count set
 * to %u." when fresh, no comment with an entry, whose presence alone selects that form);
 * `spare` is not read; *count (optional) the new count.  Not logged. */
QL_API tbs_status_t sfm_activity_bump_cset_modcnt(vobh_t vobh, tbs_dbid_t activity,
                                                  const vob_event_info_t *event,
                                                  const vob_oplog_ent_t *entry, int spare,
                                                  uint32_t *count);
/* Sets the component's line of "ACT_VOB_MODCNT" to `count`, converting a text of the older
 * form first; in the caller's transaction, not logged. */
QL_API tbs_status_t sfm_activity_set_vob_modcnt(vobh_t vobh, tbs_dbid_t activity,
                                                const tbs_oid_t *crd_oid,
                                                const tbs_oid_t *vob_oid, uint32_t count,
                                                const vob_event_info_t *event);
/* The lines of "ACT_VOB_MODCNT" as three arrays of `area` (component roots, VOBs, counts) and
 * their number; a line without a component root gets its VOB's root directory element.  No
 * variable, or an empty one: NULL arrays and 0. */
QL_API tbs_status_t sfm_activity_get_vob_modcnts(vobh_t vobh, tbs_dbid_t activity,
                                                 stg_area_t area, tbs_oid_t **crds,
                                                 tbs_oid_t **vobs, uint32_t **counts,
                                                 int32_t *number);

/* --- Task links: each forwards to the object layer's task operation (obj_assoc_w.h) in a
 * write transaction of its own --- */

QL_API tbs_status_t sfm_activity_update_task(vobh_t vobh, tbs_dbid_t activity,
                                             const vob_task_info_t *task);
/* Replace nonzero removes every link first; then one link of task type 1 per name. */
QL_API tbs_status_t sfm_activity_update_tasks(vobh_t vobh, tbs_dbid_t activity, int replace,
                                              int32_t count, const char *const *names);
QL_API tbs_status_t sfm_activity_remove_task(vobh_t vobh, tbs_dbid_t activity,
                                             const vob_task_info_t *task);
QL_API tbs_status_t sfm_activity_remove_all_tasks(vobh_t vobh, tbs_dbid_t activity);

QL_END_DECLS

#endif
