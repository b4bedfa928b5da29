/*
 * The process execution manager: one session per process-model operation, opened by its public
 * entry, fed with what the operation is about (object, type, element, branch and version, item
 * selectors, action variables, modified activities), searched for independent guards before the
 * operation runs, handed the object the operation created, and released.  The engine acts only
 * in VOBs below feature level 7 and never while the handle replays: there every call returns 0
 * without effect, no session is made, and every call accepts the NULL session that results.
 *
 * Defaults for this header: calls return a tbs status; a NULL session is 0 at once.  A failing
 * step prints its reasons and then returns 1001, or prints "Continuing despite process
 * execution failure" and returns 0 when QG_PROCFLAGS asks for "no_abort_op" and the caller may
 * override process execution (both read once per process).  A failure leaves the session
 * valid.  Traces under "vob/proceng" (entry and fault traces) and "proceng" (reports).
 * Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_PROCENG_H
#define VOB_ACTIVITY_PROCENG_H

#include <stddef.h>
#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_procdef.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Role bits of an activity in a PVOB record. */
#define PROCENG_ROLE_OWN_OBJ 0x1u     /* the operation's own object (guard search) */
#define PROCENG_ROLE_WORK 0x2u        /* the work activity (branch check) */
#define PROCENG_ROLE_CHKPNT_ACT 0x10u /* the activity of a checkpoint being created */
#define PROCENG_ROLE_NEW_PARENT 0x20u
#define PROCENG_ROLE_OLD_PARENT 0x40u
#define PROCENG_ROLE_IGUARD 0x80u     /* an independent guard activity */

/* The modified activities of one VOB: dbids with a role word each (parallel arrays, heap). */
typedef struct proceng_pvob_rec {
  vobh_t vobh;
  uint32_t count;
  uint32_t room;
  tbs_dbid_t *acts;
  uint32_t *roles;
} proceng_pvob_rec_t;

/* A process action variable: its number in proceng_wkvar_namtab and its value. */
typedef struct proceng_wkvar {
  int32_t var;
  char *value;
} proceng_wkvar_t;

/* An object whose item selector is made later. */
typedef struct proceng_deferred_item {
  tbs_dbid_t obj;
  vob_mtype_t mtype;
  int32_t flag;
} proceng_deferred_item_t;

/*
 * One session (in memory).  The record and every text copied into it live in `area`; the
 * four lists are heap arrays of the session, grown by doubling from 16 entries (the PVOB
 * records from 2), released by proceng_term_sess.
 */
typedef struct proceng_sess {
  stg_area_t area;
  vobh_t vobh;
  vob_procdef_op_t op;
  vob_mtype_t mtype;
  tbs_dbid_t obj;              /* 0 when the operation creates it */
  const char *view_tag;        /* copy in area; NULL or empty: no view */
  vob_event_info_t *event_info;  /* the caller's, kept and not read */
  tbs_dbid_t elem;
  vob_mtype_t elem_mtype;
  int32_t pool;                /* non-zero: the element's pool is concerned too */
  tbs_dbid_t branch;
  tbs_dbid_t version;
  vob_mtype_t version_mtype;
  tbs_dbid_t type;
  vob_mtype_t type_mtype;
  uint32_t pvob_count, pvob_room;
  proceng_pvob_rec_t *pvobs;
  uint32_t item_count, item_room;
  vob_procdef_item_sel_t *items;
  uint32_t wkvar_count, wkvar_room;
  proceng_wkvar_t *wkvars;
  uint32_t deferred_count, deferred_room;
  proceng_deferred_item_t *deferred;
} proceng_sess_t;

/* The names of the action variables by number, 0 "null" to 56 "new_master". */
#define PROCENG_WKVAR_COUNT 57
QL_API extern const char *const proceng_wkvar_namtab[PROCENG_WKVAR_COUNT];
/* 0; read and changed by nothing in this library. */
QL_API extern int32_t proceng_nesting_level;

/* --- Sessions --- */

/*
 * Opens a session for `op` on `object` of `mtype` (0: the operation creates it); `view_tag`
 * (NULL allowed) names file-system objects by pathname; `event_info` (NULL allowed) is kept.
 * *session is NULL first and stays NULL whenever no session is made, on success too (feature
 * level 7 or more, a replaying handle, "no_process" for a caller who may override).  The
 * caller releases a session with proceng_term_sess.
 */
QL_API tbs_status_t proceng_init_sess(vobh_t vobh, vob_procdef_op_t op, vob_mtype_t mtype,
                                      tbs_dbid_t object, const char *view_tag,
                                      vob_event_info_t *event_info, proceng_sess_t **session);
/* Nulls *session and releases the session's lists and area.  1001 (nothing released) when
 * the VOB's feature level cannot be read. */
QL_API tbs_status_t proceng_term_sess(proceng_sess_t **session);

/* --- Feeding a session --- */

/* Records an item selector (its text copied) and, for control objects of the type kinds and
 * the state items, sets the variable the item names.  A control object of a meta-type without
 * selector kind is not recorded (0). */
QL_API tbs_status_t proceng_add_item_sel(proceng_sess_t *session, int32_t item_type,
                                         vob_mtype_t mtype, const char *text);
/* Defers the item selector of `object` of `mtype`. */
QL_API tbs_status_t proceng_add_mtype_item_sel(proceng_sess_t *session, vob_mtype_t mtype,
                                               tbs_dbid_t object);
/* Records element, branch and version (0: none).  An element of 0, or a version without a
 * branch, is an internal error and a failing step. */
QL_API tbs_status_t proceng_set_elem_bra_ver(proceng_sess_t *session, vob_mtype_t elem_mtype,
                                             tbs_dbid_t element, int32_t pool, tbs_dbid_t branch,
                                             vob_mtype_t version_mtype, tbs_dbid_t version);
/* Records the type the operation uses; a guard search clears it. */
QL_API tbs_status_t proceng_set_type(proceng_sess_t *session, vob_mtype_t type_mtype,
                                     tbs_dbid_t type);
/* Sets action variable `var` to a copy of `value`; a variable set twice has two entries. */
QL_API tbs_status_t proceng_set_wkvar(proceng_sess_t *session, int32_t var, const char *value);
/* Records `activity` of the VOB `vobh` with `role` (PROCENG_ROLE_*), OR-ed into the role word
 * of an activity recorded before. */
QL_API tbs_status_t proceng_add_mod_act(proceng_sess_t *session, vobh_t vobh,
                                        tbs_dbid_t activity, uint32_t role);
/* Sets the variables "obj" and "objsel" of the object the operation created. */
QL_API tbs_status_t proceng_add_postop_obj(proceng_sess_t *session, vob_mtype_t mtype,
                                           tbs_dbid_t object);
/* The post-operation hook: runs no action, 0. */
QL_API tbs_status_t proceng_postop(proceng_sess_t *session);

/*
 * The text by which a process names `object`, into `out` of `size` bytes: its selector, or its
 * name or pathname in `view_tag`.  A file-system object without a view gives "" and 0; so does
 * feature level 7 or more.  1001 for an unknown object (after "Unable to find object in VOB")
 * and for any other failure.
 */
QL_API tbs_status_t proceng_get_objsel(vobh_t vobh, tbs_dbid_t object, const char *view_tag,
                                       size_t size, char *out);

/* --- Pre-operation step --- */

/* The guard search of a single-object operation, then the lightweight project model's branch
 * check when activities were recorded.  Runs under a clean-up frame: a fault below aborts the
 * handle's transaction and passes on; a transaction left open makes the result 1001. */
QL_API tbs_status_t proceng_preop(proceng_sess_t *session);
/* The guard search of the first object of a multi-object operation, without the branch check. */
QL_API tbs_status_t proceng_preop_first(proceng_sess_t *session);
/* Each further object: the activities of `first` (NULL allowed) replace the session's own when
 * it has any, then the guard search without its VOB-level part. */
QL_API tbs_status_t proceng_preop_repeat(proceng_sess_t *first, proceng_sess_t *session);

/* Catalogue "vob_lib", subsystem "vob/proceng", set 57, 53 texts by 0-based index, each with
 * its catalogue message number.  The record lives for the life of the process. */
QL_API const imsg_msg_table_t *_proceng_vob_msg_table_adr(void);

QL_END_DECLS

#endif
