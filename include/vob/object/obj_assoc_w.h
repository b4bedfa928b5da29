/*
 * Associations of objects written through the object layer: the role map that protects an
 * object, the process variables the process engine and the project model keep on their
 * objects, and links from objects to tasks of an outside change-request tracker.  Every call
 * runs in a write transaction of its own, nested into the caller's; with `entry` a replayed
 * operation-log entry gives the arguments instead.
 *
 * Defaults for this header: calls return a tbs status; 1072 after an internal error for a
 * missing argument.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_OBJ_ASSOC_W_H
#define VOB_OBJECT_OBJ_ASSOC_W_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* --- Role maps --- */
/* Gives `obj` (a file or directory element, a policy, a role map or the VOB object) the role
 * map `rolemap`, from feature level 8 (1043 below it); 1063 when the caller may not.  A
 * replayed entry from a replica that does not preserve identities is only logged, unless the
 * local replica awaits recovery and made the entry itself.  A file element's containers are
 * reprotected after the commit; a failure there leaves the association and returns its
 * status. */
QL_API tbs_status_t obj_set_rolemap(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t rolemap,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry);

/* --- Process variables (components, folders, projects, activities, streams, timelines,
 * baselines and meta-type 42) --- */
/* Sets variable `name` of `obj` to `value`: a selector whose kind names a meta-type of the VOB
 * is kept as an object reference (its name, and "@" and its VOB part when it has one), any
 * other text as it is.  A replicated VOB logs the caller's text when `log` is set. */
QL_API tbs_status_t obj_set_process_var(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                        const char *value, const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, int log);
QL_API tbs_status_t obj_delete_process_var(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int log);
/* Sets the variable to `value` only when it now holds `expected` byte for byte, or when it is
 * not set and `expected` is NULL; otherwise 1087 and nothing changes.  The read and the
 * change share one transaction; the change is logged. */
QL_API tbs_status_t obj_test_and_set_process_var(vobh_t vobh, tbs_dbid_t obj, const char *name,
                                                 const char *expected, const char *value,
                                                 const vob_event_info_t *event);

/* --- Tasks (feature level 7 on; 1043 below it, before any database request) --- */
/* Links `obj` to the task (its kind and name; the dbid is not read). */
QL_API tbs_status_t obj_update_task(vobh_t vobh, tbs_dbid_t obj, const vob_task_info_t *task,
                                    const vob_oplog_ent_t *entry);
/* Removes the link; the access check is skipped for an object that no longer exists, so that
 * the links of a removed object can be cleaned up. */
QL_API tbs_status_t obj_remove_task(vobh_t vobh, tbs_dbid_t obj, const vob_task_info_t *task,
                                    const vob_oplog_ent_t *entry);
/* Removes every task link of `obj`, each logged on its own. */
QL_API tbs_status_t obj_remove_all_tasks(vobh_t vobh, tbs_dbid_t obj);
/* Links `obj` to tasks of kind 1 named names[0 .. count-1], after removing every link when
 * `replace` is set; the first failure undoes the whole call. */
QL_API tbs_status_t obj_update_tasks(vobh_t vobh, tbs_dbid_t obj, int replace, int32_t count,
                                     const char *const *names);

QL_END_DECLS

#endif
