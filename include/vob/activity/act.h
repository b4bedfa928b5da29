/*
 * Activity reads: the info record and its single fields, process variables, role maps and the
 * roles inherited from ancestors, sub-activities, work entries and tasks, expected deletions,
 * filters, timelines and change-set lists, the required view and the set-work check.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_ACT_H
#define VOB_ACTIVITY_ACT_H

#include <stdint.h>
#include <time.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_procdef.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* --- The activity info record (vob_activity_info_t, tbs/vob_xdr_act.h) ---
 * Its fields as this module names them: name the title, dbid1 the parent (0 for a root),
 * dbid2 a second id written as 0, uuid the process definition's instance uuid; in sched
 * count1 the planned effort, time1 and time2 the planned start and end, count2 the actual
 * effort, time3 and time4 the actual start and end, priority; related_count and related the
 * assigned users (at least one: NoUser when none); dbid3 the assigned role, dbid4 the state,
 * text1 the config spec, text2 the required-view template ("%USER%" for the user's name),
 * flags the ACT_FLAG_ bits. */

/* Bits of the flags field. */
#define ACT_FLAG_DEPENDENCIES 0x01u /* an end of a dependency hyperlink */
#define ACT_FLAG_CHILDREN 0x02u     /* has sub-activities */
#define ACT_FLAG_SETWORK 0x04u      /* some view has it as its work */
#define ACT_FLAG_TIMELINE 0x08u     /* has timeline entries */
#define ACT_FLAG_ISOLATED 0x10u     /* keeps a timeline of its own */

/* Fetch (vob_act_fetch_t) and update (vob_act_update_t) mask bits: one bit space. */
#define ACT_FETCH_TITLE 0x1u
#define ACT_FETCH_ROLE 0x4u
#define ACT_FETCH_USERS 0x8u
#define ACT_FETCH_PLANNED_EFFORT 0x10u
#define ACT_FETCH_PLANNED_START 0x20u
#define ACT_FETCH_PLANNED_END 0x40u
#define ACT_FETCH_CONFIG_SPEC 0x80u
#define ACT_UPDATE_ROLEMAP_SET 0x400u    /* update only */
#define ACT_UPDATE_ROLEMAP_REMOVE 0x800u /* update only */
#define ACT_FETCH_ACTUAL_EFFORT 0x1000u
#define ACT_FETCH_VIEW 0x2000u
#define ACT_FETCH_PRIORITY 0x4000u
#define ACT_FETCH_ACTUAL_START 0x10000u /* always together with ACT_FETCH_ACTUAL_END */
#define ACT_FETCH_ACTUAL_END 0x20000u
#define ACT_FETCH_PARENT 0x40000u
#define ACT_FETCH_PROCESS 0x80000u
#define ACT_FETCH_STATE 0x100000u
#define ACT_FETCH_FLAGS 0x200000u
#define ACT_FETCH_DTSM 0x400000u   /* fetch only: the modification time stamp */
#define ACT_FETCH_MODCNT 0x800000u /* fetch only: the change-set modification count */

/* Timeline kinds (vob_timeline_kind_t). */
#define ACT_TIMELINE_FOUNDATION 1
#define ACT_TIMELINE_INTEGRATION 2
#define ACT_TIMELINE_CHECKPOINT 3

/* One change-set modification pair: an activity and its count. */
typedef struct act_cset_mod_s {
  tbs_dbid_t activity;
  uint32_t modcnt;
} act_cset_mod_t;

/* Every operation runs in a read transaction of its own ("vob/act") nesting in the caller's;
 * a missing pointer argument is always 1072.  With STG_AREA_HEAP a result is the database
 * client's own, released with the matching free routine; another area gets copies. */

/* --- Info record and single fields --- */
/* One db_activity_get_info with `fetch_mask`; each out may be NULL, but an info record wants
 * an area (1072). */
QL_API tbs_status_t act_get_info(vobh_t vobh, tbs_dbid_t activity, vob_act_fetch_t fetch_mask,
                                 stg_area_t area, vob_activity_info_t *info, time_t *dtsm,
                                 uint32_t *modcnt);
/* Releases a record act_get_info handed over with STG_AREA_HEAP (no transaction). */
QL_API tbs_status_t act_free_info(vobh_t vobh, vob_activity_info_t *info);
QL_API tbs_status_t act_get_state(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t *state);
/* The well-known number of the predefined state type at the root of the state's type: 37,
 * 45, 38, 39 or 40; 0 for none. */
QL_API tbs_status_t act_get_sttype_wkobj(vobh_t vobh, tbs_dbid_t activity, vob_wkobj_t *wkobj);
QL_API tbs_status_t act_get_parent(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t *parent);
/* *isolated 1 when the flags hold ACT_FLAG_ISOLATED, else 0. */
QL_API tbs_status_t act_get_isolated(vobh_t vobh, tbs_dbid_t activity, int *isolated);
/* The process definition the activity runs under (procdef_fetch); act_free_procdef releases
 * it (procdef_free). */
QL_API tbs_status_t act_get_procdef(vobh_t vobh, tbs_dbid_t activity,
                                    vob_procdef_rec_t **procdef);
QL_API tbs_status_t act_free_procdef(vobh_t vobh, vob_procdef_rec_t *procdef);

/* --- Process variables --- */
/* The value of variable `name` as a copy in `area`: a text as stored, an object as
 * "<selector kind>:<name>".  A missing variable: *value NULL, 1002. */
QL_API tbs_status_t act_get_process_var(vobh_t vobh, tbs_dbid_t activity, const char *name,
                                        stg_area_t area, char **value);
QL_API tbs_status_t act_free_process_var(vobh_t vobh, char *value);
/* One variable a call (name and value copies in `area`); the call that finds none hands out
 * nothing and leaves *cursor NULL. */
QL_API tbs_status_t act_next_process_var(vobh_t vobh, tbs_dbid_t activity, ob_cursor_t **cursor,
                                         stg_area_t area, char **name, char **value);
QL_API tbs_status_t act_free_next_process_var(vobh_t vobh, char *name, char *value);
/* 0 when the value equals `expected`; 1002 when both are missing (a match); else 1087. */
QL_API tbs_status_t act_test_process_var(vobh_t vobh, tbs_dbid_t activity, const char *name,
                                         const char *expected);

/* --- Roles --- */
/* The entries the activity's role map holds for `role` (none: NULL, 0, 1002). */
QL_API tbs_status_t act_get_role_map(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t role,
                                     stg_area_t area, tbs_dbid_t **entries, int32_t *count);
/* The users the activity's role map gives `role` (none: NULL, 0, 1002). */
QL_API tbs_status_t act_get_role_map_users(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t role,
                                           stg_area_t area, tbs_dbid_t **users,
                                           int32_t *count);
QL_API tbs_status_t act_free_role_map(vobh_t vobh, tbs_dbid_t *entries, int32_t count);
QL_API tbs_status_t act_free_role_map_users(vobh_t vobh, tbs_dbid_t *users, int32_t count);
/* *has 1 when the role map holds entries for `role`, else 0. */
QL_API tbs_status_t act_has_role_map(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t role,
                                     int *has);
/* Batches (at most `maximum`, itself at most 512; 0 or less is 1072) of the roles mapped in
 * the activity's role map; the finishing batch is marked done, the next call ends the scan. */
QL_API tbs_status_t act_next_mapped_roles(vobh_t vobh, tbs_dbid_t activity,
                                          ob_cursor_t **cursor, int32_t maximum,
                                          tbs_dbid_t *roles, int32_t *count);
/* The roles mapped in the activity or an ancestor, each once with the nearest activity that
 * maps it: two parallel arrays in `area` (hidden header), freed by act_free_inh_mapped_roles. */
QL_API tbs_status_t act_get_inh_mapped_roles(vobh_t vobh, tbs_dbid_t activity, stg_area_t area,
                                             tbs_dbid_t **activities, tbs_dbid_t **roles,
                                             int32_t *count);
QL_API tbs_status_t act_free_inh_mapped_roles(vobh_t vobh, tbs_dbid_t *activities,
                                              tbs_dbid_t *roles, int32_t count);
/* *holds 1 when `user` holds `role` in the activity; a no prints its reason unless `quiet`. */
QL_API tbs_status_t act_user_has_role(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t user,
                                      tbs_dbid_t role, int quiet, int *holds);

/* --- Tree, work and tasks --- */
/* Batches of the direct sub-activities; the finishing batch is marked done. */
QL_API tbs_status_t act_next_child_activities(vobh_t vobh, tbs_dbid_t activity,
                                              ob_cursor_t **cursor, int32_t maximum,
                                              tbs_dbid_t *activities, int32_t *count);
/* *is_ancestor 1 when `first` is `second` or one of its ancestors. */
QL_API tbs_status_t act_is_ancestor(vobh_t vobh, tbs_dbid_t first, tbs_dbid_t second,
                                    int *is_ancestor);
/* The work entries naming the activity, for any user and view (ob_next_work). */
QL_API tbs_status_t act_next_work(vobh_t vobh, tbs_dbid_t activity, ob_cursor_t **cursor,
                                  int32_t maximum, ob_work_info_t *entries, int32_t *count);
QL_API tbs_status_t act_get_tasks(vobh_t vobh, tbs_dbid_t activity, ob_cursor_t **cursor,
                                  int32_t maximum, vob_task_info_t *tasks, int32_t *count);
QL_API tbs_status_t act_free_tasks(vobh_t vobh, int32_t count, vob_task_info_t *tasks);
/* Batches of the activities linked to the task named `task_name` and/or `task_id` (one of
 * them required); below feature level 7 none. */
QL_API tbs_status_t act_task_get_acts(vobh_t vobh, const char *task_name,
                                      const tbs_dbid_t *task_id, ob_cursor_t **cursor,
                                      int32_t maximum, tbs_dbid_t *activities, int32_t *count);

/* --- Deletion, filter, lists --- */
/* The activity, then its sub-activities in pre-order, as a plain array in `area`; without
 * `allow_children` an activity with sub-activities is an error naming it (1001). */
QL_API tbs_status_t act_get_expected_deletions(vobh_t vobh, tbs_dbid_t activity,
                                               int allow_children, stg_area_t area,
                                               tbs_dbid_t **activities, int32_t *count);
/* *match 1 when every given criterion (0 for none) holds. */
QL_API tbs_status_t act_filter(vobh_t vobh, tbs_dbid_t activity, time_t since,
                               tbs_dbid_t actype, tbs_dbid_t sttype, tbs_dbid_t state,
                               tbs_dbid_t role, tbs_dbid_t user, int *match);
QL_API tbs_status_t act_get_timeline(vobh_t vobh, tbs_dbid_t activity, stg_area_t area,
                                     vob_timeline_t **entries, int32_t *count);
QL_API tbs_status_t act_free_timeline(vobh_t vobh, vob_timeline_t *entries, int32_t count);
/* The same list as the change-set list of a lightweight project-model process VOB (kind 2
 * only; another gives 1001). */
QL_API tbs_status_t act_get_cset_list(vobh_t vobh, tbs_dbid_t activity, stg_area_t area,
                                      vob_timeline_t **entries, int32_t *count);
QL_API tbs_status_t act_free_cset_list(vobh_t vobh, vob_timeline_t *entries, int32_t count);
/* The change-set modification pairs of the activity and its direct sub-activities (a growable
 * array in `area`), freed by act_free_cset_mod_list. */
QL_API tbs_status_t act_get_cset_mod_list(vobh_t vobh, tbs_dbid_t activity, stg_area_t area,
                                          act_cset_mod_t **pairs, int32_t *count);
QL_API tbs_status_t act_free_cset_mod_list(vobh_t vobh, act_cset_mod_t *pairs);

/* --- Views --- */
/* The required-view template with its first "%USER%" replaced by the user's name, into `out`
 * of `size` bytes (no transaction); too long: 1001. */
QL_API tbs_status_t act_expand_view_str(vobh_t vobh, const char *view_template, tbs_dbid_t user,
                                        size_t size, char *out);
/* 0 when `user` may set the activity as a view's work; else an error message and 1001. */
QL_API tbs_status_t act_validate_setwork(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t user);

/* The activity module's message table ("vob/act", set 54). */
QL_API const imsg_msg_table_t *_act_vob_msg_table_adr(void);

/* The next checkpoint name ("%n.chkpt.%Nd") for the object `named` stands for. */
QL_API tbs_status_t chkpnt_gen_name(vobh_t vobh, tbs_dbid_t named, size_t size, char *buffer);

/* --- What hyperlinks of the activity and project-model types change --- */
/* The activity module's own (act_bump_cset_modcnt, act_cset_delete_ent, act_timeline_add_obj,
 * act_timeline_delete_obj) are declared with the activity writes (vob/activity/act_w.h).
 * Removes the change-set entry of the arrow `hlinkh` from feature level 7. */
QL_API tbs_status_t sfm_activity_cset_delete_ent(vobh_t vobh, tbs_dbid_t activity,
                                                 tbs_dbid_t hlinkh);
/* 0 when the activity's dependencies allow a dependency of well-known type `number`. */
QL_API tbs_status_t act_dependency_check(vobh_t vobh, tbs_dbid_t activity, int32_t number);
/* Moves the activity between its ready and waiting states after its dependencies changed. */
QL_API tbs_status_t act_ready_wait_trans(vobh_t vobh, tbs_dbid_t activity,
                                         const vob_event_info_t *event);
QL_API tbs_status_t act_set_info_flags(vobh_t vobh, tbs_dbid_t activity, uint32_t bits);
QL_API tbs_status_t act_clr_info_flags(vobh_t vobh, tbs_dbid_t activity, uint32_t bits);
/* Puts the entry {time, kind, obj} into the timeline's list at place p, the position (-1 or
 * beyond the end: the end), followed by the old entries named by the `move_count` indexes
 * `moves` (distinct, each below p) in their order, then the old entries from p on.  Kind 1
 * Foundation hyperlink, 2 Integration hyperlink, 3 baseline; kinds 2 and 3 stand in the list
 * once ("Duplicate hlink in timeline.\n", 1001).  Indexes that are not distinct or not below p:
 * 1072, nothing written.  Not logged. */
QL_API tbs_status_t sfm_timeline_add_obj(vobh_t vobh, tbs_dbid_t timeline, int32_t kind,
                                         tbs_dbid_t obj, int32_t position, time_t time,
                                         int32_t move_count, const int32_t *moves);
/* Removes every entry of `obj` from the timeline's list; a list without it is refused with the
 * internal error naming both dbids, 1001, nothing written.  Not logged. */
QL_API tbs_status_t sfm_timeline_delete_obj(vobh_t vobh, tbs_dbid_t timeline, tbs_dbid_t obj);

/* Deletes `activity` (with `recursive` its sub-activities first; `list` of `count` names every
 * activity the caller lets go), a logged write; in replay only the handle and the entry. */
QL_API tbs_status_t act_delete(vobh_t vobh, tbs_dbid_t activity, int recursive,
                               const tbs_dbid_t *list, int32_t count,
                               const vob_event_info_t *event, const vob_oplog_ent_t *entry);

QL_END_DECLS

#endif
