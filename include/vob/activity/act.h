/*
 * Activities as the whole-VOB queries ask of them: an activity's information (its user list
 * and role) and whether a user holds an activity's role.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_ACT_H
#define VOB_ACTIVITY_ACT_H

#include <stdint.h>
#include <time.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* What act_get_info fills: the activity's users and its role (the texts in the area). */
typedef struct act_info {
  int32_t user_count;
  tbs_dbid_t *users;
  tbs_dbid_t role;
  stg_area_t area;
} act_info_t;

/* Fetch-mask bits of act_get_info. */
#define ACT_FETCH_USERS 0x4
#define ACT_FETCH_ROLE 0x8

QL_API tbs_status_t act_get_info(vobh_t vobh, tbs_dbid_t activity, uint32_t fetch_mask,
                                 stg_area_t area, act_info_t *info);
QL_API tbs_status_t act_free_info(vobh_t vobh, act_info_t *info);
/* *holds 1 when `user` holds `role` in the activity. */
QL_API tbs_status_t act_user_has_role(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t user,
                                      tbs_dbid_t role, int flag, int *holds);
/* The next checkpoint name ("%n.chkpt.%Nd") for the object `named` stands for. */
QL_API tbs_status_t chkpnt_gen_name(vobh_t vobh, tbs_dbid_t named, size_t size, char *buffer);
/* A baseline's record: its component, meta-type and two texts. */
typedef struct sfm_baseline_info_s {
  tbs_dbid_t component;
  int32_t mtype;
  char *first;
  char *second;
} sfm_baseline_info_t;
QL_API tbs_status_t sfm_baseline_get_info(vobh_t vobh, tbs_dbid_t baseline, stg_area_t area,
                                          sfm_baseline_info_t *info);
/* The generated name of a baseline from its record. */
QL_API tbs_status_t sfm_baseline_gen_name(vobh_t vobh, const sfm_baseline_info_t *info,
                                          size_t size, char *buffer);
QL_API tbs_status_t sfm_baseline_free_info(vobh_t vobh, sfm_baseline_info_t *info);

/* --- What hyperlinks of the activity and project-model types change --- */
/* Each logged where the activity module says; `event` stamps what it records. */
QL_API tbs_status_t act_bump_cset_modcnt(vobh_t vobh, tbs_dbid_t activity,
                                         const vob_event_info_t *event);
/* Removes the change-set entry of the arrow `hlinkh` (below feature level 7 / from 7). */
QL_API tbs_status_t act_cset_delete_ent(vobh_t vobh, tbs_dbid_t activity, tbs_dbid_t hlinkh);
QL_API tbs_status_t sfm_activity_cset_delete_ent(vobh_t vobh, tbs_dbid_t activity,
                                                 tbs_dbid_t hlinkh);
/* 0 when the activity's dependencies allow a dependency of well-known type `number`. */
QL_API tbs_status_t act_dependency_check(vobh_t vobh, tbs_dbid_t activity, int32_t number);
/* Moves the activity between its ready and waiting states after its dependencies changed. */
QL_API tbs_status_t act_ready_wait_trans(vobh_t vobh, tbs_dbid_t activity,
                                         const vob_event_info_t *event);
QL_API tbs_status_t act_set_info_flags(vobh_t vobh, tbs_dbid_t activity, uint32_t bits);
QL_API tbs_status_t act_clr_info_flags(vobh_t vobh, tbs_dbid_t activity, uint32_t bits);
/* Appends the arrow `hlinkh` as an entry of `kind` at `position` (-1: the end) of the object's
 * timeline, stamped `time` (below feature level 7 / from 7). */
QL_API tbs_status_t act_timeline_add_obj(vobh_t vobh, tbs_dbid_t obj, int32_t kind,
                                         tbs_dbid_t hlinkh, int32_t position, time_t time);
QL_API tbs_status_t sfm_timeline_add_obj(vobh_t vobh, tbs_dbid_t obj, int32_t kind,
                                         tbs_dbid_t hlinkh, int32_t position, time_t time);
QL_API tbs_status_t act_timeline_delete_obj(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t hlinkh);
QL_API tbs_status_t sfm_timeline_delete_obj(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t hlinkh);

QL_END_DECLS

#endif
