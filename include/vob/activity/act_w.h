/*
 * Activity writes: creation of activities and of a VOB's predefined activities, the checks an
 * assignment, a parent tree and a role map must pass, updates of the info record and the role
 * map, process variables, and task links.  The flag word's setters are declared with the reads
 * (vob/activity/act.h), the predefined objects' routines with the activity types
 * (vob/activity/actype.h).
 *
 * Defaults for this header: calls return a tbs status and trace under "vob/act"; pointer
 * arguments are checked on every call (a missing one is an internal error naming the call and
 * 1072).  A logged write runs in one write transaction nesting in the caller's; `entry` is a
 * received operation-log entry to replay (NULL for a fresh call), which then stands for every
 * argument but the handle and the out pointer.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_ACT_W_H
#define VOB_ACTIVITY_ACT_W_H

#include <stdint.h>
#include <time.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_procdef.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* --- Creation --- */

/* Creates an activity of `actype` named `name` (NULL or empty: the type's naming rule, made
 * unique) under `parent`, or a root activity (`root` set, no parent) that starts in "Ready"
 * with its assignment unchecked.  No role: NoRole; no users: the one user NoUser.
 * `procdef_version` 0 takes the type's own process-definition version; another must be a
 * version of the type's process element.  Logged as kind 151 from feature level 2, 96 below.
 * *activity is the new activity, 0 on failure. */
QL_API tbs_status_t act_create(vobh_t vobh, const char *name, const char *title,
                               tbs_dbid_t actype, int root, tbs_dbid_t parent, tbs_dbid_t role,
                               const tbs_dbid_t *users, int32_t user_count,
                               uint32_t planned_effort, time_t planned_start,
                               time_t planned_end, vob_sched_priority_t priority,
                               tbs_dbid_t procdef_version, const vob_event_info_t *event,
                               const vob_oplog_ent_t *entry, tbs_dbid_t *activity);

/* 0 when `users` (`count` of them) may be assigned in `role` to an activity in `state`, the
 * role maps of `activity` applying; else a message and 1001.  Read transaction. */
QL_API tbs_status_t act_check_assignment(vobh_t vobh, const tbs_dbid_t *users,
                                         tbs_dbid_t activity, tbs_dbid_t state, tbs_dbid_t role,
                                         int32_t count);
/* 0 when `activity` (0: one being created) may take a state of predefined state type `sttype`
 * (well-known number) under `parent` (0: always); with `closed_parent` a complete or abandoned
 * parent or ancestor refuses.  Else a message and 1001.  Read transaction. */
QL_API tbs_status_t act_validate_parent_tree(vob_wkobj_t sttype, vobh_t vobh, tbs_dbid_t parent,
                                             int closed_parent, tbs_dbid_t activity);
/* The first state of `procdef` whose state type is `sttype` (well-known number) into *state;
 * none: a message naming `activity` and 1001.  No transaction of its own. */
QL_API tbs_status_t act_find_wait_or_ready_state(vobh_t vobh, tbs_dbid_t activity,
                                                 const vob_procdef_rec_t *procdef,
                                                 vob_wkobj_t sttype, tbs_dbid_t *state);

/* One predefined activity: `name` with `title` (the comment "Predefined <title>."), of the
 * activity type of well-known number `actype_number`, under `parent` (0: a root), registered
 * as well-known object `number`. */
QL_API tbs_status_t act_define_one_default(vobh_t vobh, const char *title, tbs_dbid_t *activity,
                                           vob_wkobj_t number, const char *name,
                                           vob_wkobj_t actype_number, tbs_dbid_t parent,
                                           const vob_event_info_t *event);
/* One legacy object (meta-type 42, type "internal") `name`, registered as `number`. */
QL_API tbs_status_t act_legacy_define_one_default(vobh_t vobh, const char *name,
                                                  vob_wkobj_t number,
                                                  const vob_event_info_t *event);
/* Creates the legacy object `name` (its comment "Predefined SFM legacy object <name>.");
 * `number` and `unused` are not looked at. */
QL_API tbs_status_t act_create_legacy_obj(vobh_t vobh, const char *name, vob_wkobj_t number,
                                          const vob_event_info_t *event, int unused,
                                          tbs_dbid_t *obj);

/* --- Update and role maps --- */

/* Changes what `mask` (ACT_FETCH_ and ACT_UPDATE_ bits of vob/activity/act.h) names: the
 * title, role, users, planned effort, start and end, config spec, actual effort, view and
 * priority, and the role-map entry of `map_role` (set to `members`) or of `unmap_role`
 * (removed).  An argument whose bit is clear must be absent.  Logged as kind 98 unless the
 * config-spec bit comes with `log` 0, which also takes the simple access check. */
QL_API tbs_status_t act_update(vobh_t vobh, tbs_dbid_t activity, vob_act_update_t mask,
                               const char *title, tbs_dbid_t role, const tbs_dbid_t *users,
                               int32_t user_count, tbs_dbid_t map_role,
                               const tbs_dbid_t *members, int32_t member_count,
                               tbs_dbid_t unmap_role, uint32_t planned_effort,
                               time_t planned_start, time_t planned_end, uint32_t actual_effort,
                               vob_sched_priority_t priority, const char *config_spec,
                               const char *view, const vob_event_info_t *event,
                               const vob_oplog_ent_t *entry, int log);
/* 0 when `members` may be the role-map entry of `role` in `activity`; else a message and 1001
 * (a member neither role nor user: 1072).  Read transaction. */
QL_API tbs_status_t act_check_role_map(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t role,
                                       const tbs_dbid_t *members, int32_t count);
/* The cycle test of a role-map entry: `members` of `role`, whose expansion so far is the first
 * `path_length` roles of *path (an array of act_priv's growable kind, which may move). */
QL_API tbs_status_t check_rolemap_cycles(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t role,
                                         const tbs_dbid_t *members, int32_t count,
                                         tbs_dbid_t **path, int32_t path_length);

/* --- Process variables --- */

/* Sets variable `name` to `value`: a selector of an object kind is stored as an object
 * variable.  Outside a lightweight project-model VOB the name must be declared by the
 * activity's process definition.  `logged` 0 is the local form: the internal access check
 * and no entry.  Logged as kind 114. */
QL_API tbs_status_t act_set_process_var(vobh_t vobh, tbs_dbid_t activity, const char *name,
                                        const char *value, const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, int logged);
/* Sets `name` (logged) only when its value is `expected`, or when it is unset and `expected` is
 * NULL; otherwise 1087 and nothing changes. */
QL_API tbs_status_t act_test_and_set_process_var(vobh_t vobh, tbs_dbid_t activity,
                                                 const char *name, const char *expected,
                                                 const char *value,
                                                 const vob_event_info_t *event);
/* Deletes variable `name` (no event); feature level 3 or more (else 1043).  Logged as kind
 * 166 unless `logged` is 0. */
QL_API tbs_status_t act_delete_process_var(vobh_t vobh, tbs_dbid_t activity, const char *name,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int logged);

/* --- Task links (the object layer's, for an activity) --- */

QL_API tbs_status_t act_update_task(vobh_t vobh, tbs_dbid_t activity,
                                    const vob_task_info_t *task);
/* Links tasks of kind 1 named names[0 .. count-1], after removing every link when `replace`. */
QL_API tbs_status_t act_update_tasks(vobh_t vobh, tbs_dbid_t activity, int replace,
                                     int32_t count, const char *const *names);
QL_API tbs_status_t act_remove_task(vobh_t vobh, tbs_dbid_t activity,
                                    const vob_task_info_t *task);
QL_API tbs_status_t act_remove_all_tasks(vobh_t vobh, tbs_dbid_t activity);

/* --- Timelines, change sets and their modification counts --- */

/* Inserts {time, kind, obj} into the isolated activity's timeline at `position` (-1 or past
 * the end: the end; another negative one: 1072), the entries of the `moved_count` indexes
 * `moved` (distinct, below the position, else 1072 and nothing written) following it.  Kind 1
 * foundation, 2 integration, 3 checkpoint; an integration or checkpoint already listed, or a
 * second foundation in a process VOB, is refused (1001).  The first insertion sets flag 0x08. */
QL_API tbs_status_t act_timeline_add_obj(vobh_t vobh, tbs_dbid_t activity, int32_t kind,
                                         tbs_dbid_t obj, int32_t position, time_t time,
                                         int32_t moved_count, const int32_t *moved);
/* Removes every timeline entry naming `obj`; flag 0x08 is cleared when none is left.  An
 * empty timeline is an internal error naming both ids (1001); an object a non-empty one does
 * not hold is 0 with nothing written. */
QL_API tbs_status_t act_timeline_delete_obj(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t obj);
/* Records change-set entry `kind` (1 added, 2 removed) of the Change hyperlink `hlink` to a
 * version in `ver_vobh`, `crde` its component root directory element there (0: none), in a
 * lightweight project-model VOB's non-isolated activity.  `checked_out` keeps it pending;
 * otherwise it is counted: the count goes up and the "ACT_VOB_MODCNT" line of the component
 * is rewritten.  Logged as kind 164 from feature level 3, 130 below. */
QL_API tbs_status_t act_cset_add_ent(vobh_t vobh, tbs_dbid_t activity, vob_cset_ent_kind_t kind,
                                     tbs_dbid_t hlink, vobh_t ver_vobh, tbs_dbid_t crde,
                                     int checked_out, const vob_event_info_t *event,
                                     const vob_oplog_ent_t *entry);
/* Takes the deleted hyperlink `hlink` out of the change set: counted entries stay with object
 * 0, pending ones go.  No event, no entry, the count unchanged. */
QL_API tbs_status_t act_cset_delete_ent(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t hlink);
/* Raises the change-set modification count by one (replaying: sets the logged count) and
 * records its event; logged as kind 129 only with `logged`.  *count (when given) the new one. */
QL_API tbs_status_t act_bump_cset_modcnt(vobh_t vobh, tbs_dbid_t activity,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, int logged,
                                         uint32_t *count);
/* "ACT_VOB_MODCNT" as three parallel arrays in `area` (component root ids, VOB ids, counts;
 * a line of the old form, or a null first id, takes the VOB's root directory element) and
 * their number; no variable: NULLs and 0.  A malformed line: 1001.  Free with stg_free (or the
 * area). */
QL_API tbs_status_t act_get_vob_modcnts(vobh_t vobh, tbs_dbid_t activity, stg_area_t area,
                                        tbs_oid_t **crds, tbs_oid_t **vobs, uint32_t **counts,
                                        int32_t *number);
/* Removes the "ACT_VOB_MODCNT" line of `vob_oid` (and `crd_oid` in the newer form), logged;
 * an absent line (or variable) is 0 with nothing written. */
QL_API tbs_status_t act_drop_vob_modcnt(vobh_t vobh, tbs_dbid_t activity,
                                        const tbs_oid_t *vob_oid, const tbs_oid_t *crd_oid,
                                        const vob_event_info_t *event);

/* --- State machine, deletion, process, type and parent changes --- */

/* 0 when the activity may go to `new_state`: along a transition of its process definition, or
 * with `jump` to any state of it; then the checks its (new, old) state types call for (the
 * sub-activities, the dependencies, the required variables, the assignment, the parent).  A
 * refusal prints its message, 1001.  Read transaction. */
QL_API tbs_status_t act_validate_new_state(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t new_state,
                                           int jump);
/* Sets the state and the actual times (stamped with the server's time: entering active sets
 * the start once and clears the end, entering complete sets the end), records the event and
 * logs kind 118.  No validation; refused inside an open transaction (1001).  A replayed
 * change then re-evaluates the waiting and ready states around the activity. */
QL_API tbs_status_t act_change_state(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t new_state,
                                     int jump, const vob_event_info_t *event,
                                     const vob_oplog_ent_t *entry);
/* act_ready_wait_trans on the activity, its sub-activities and its start dependents; only a
 * failure to list them is returned.  No transaction may be open. */
QL_API tbs_status_t act_check_ready_wait_dependencies(vobh_t vobh, tbs_dbid_t activity,
                                                      const vob_event_info_t *event);
/* The one active state the ready state of the definition `uuid` leads to, into *state. */
QL_API tbs_status_t act_find_first_active_state(vobh_t vobh, tbs_dbid_t activity,
                                                const tbs_uuid_t *uuid, tbs_dbid_t *state);

/* The checks of act_delete (act.h) for `activity` inside the tree of `top`: no sub-activity
 * unless `recursive` (and then each on `list` when one is given), no dependent outside the
 * tree, no view working on it.  Read transaction. */
QL_API tbs_status_t act_delete_validate(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t top,
                                        int recursive, const tbs_dbid_t *list, int32_t count);
/* Deletes one activity (with `recursive` its sub-activities first, each logged as kind 116)
 * with its checkpoints, role map, variables and definition reference; `depth` 0 clears the
 * parent's children flag when it has none left. */
QL_API tbs_status_t act_delete_int(vobh_t vobh, tbs_dbid_t activity, int recursive,
                                   const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                   int32_t depth);
/* Clears ACT_FLAG_CHILDREN of `parent` (0: nothing) when no sub-activity is left. */
QL_API tbs_status_t act_cond_clr_has_children(tbs_dbid_t parent, vobh_t vobh);

/* Moves the activity to `version` of its type's process element (meta-type 8 or 6): its state
 * kept when the new definition has it, else its waiting state; variables kept by name, the
 * others deleted, the new defaults set; the instance references moved.  Kind 119 only with
 * `log`. */
QL_API tbs_status_t act_change_process(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t version,
                                       const vob_event_info_t *event,
                                       const vob_oplog_ent_t *entry, int log);
/* Gives the activity the type `actype` and that type's process definition; kind 108. */
QL_API tbs_status_t act_change_type(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t actype,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Gives the activity the parent `parent`, the children flags following; kind 109. */
QL_API tbs_status_t act_move(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t parent,
                             const vob_event_info_t *event, const vob_oplog_ent_t *entry);

QL_END_DECLS

#endif
