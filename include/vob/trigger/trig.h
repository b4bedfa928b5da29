/*
 * The trigger engine: sessions built around an operation, their firing before and after it,
 * the event variables trigger actions read, the actions, and whether a trigger type's
 * restrictions admit an object.
 *
 * Threads: the bound thread.
 */
#ifndef VOB_TRIGGER_TRIG_H
#define VOB_TRIGGER_TRIG_H

#include "ql/export.h"
#include "vob/session/map.h"
#include "vob/session/utl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/tbs_uuid.h"
#include "ks/imsg.h"
#include "ks/stg.h"

QL_BEGIN_DECLS

/* 1 when the restrictions of key `key` (a meta-type) admit `dbid`: an entry of that key
 * naming it or naming none.  A trigger type without an entry of the key admits every object
 * unless `required` is set; a disabled one (kind 0) admits nothing. */
QL_API int trig_type_match(const vob_trtype_info_t *info, tbs_dbid_t dbid, vob_mtype_t key,
                           int required);

/* A trigger session: what fires around one operation (opaque here). */
typedef struct trig_session trig_session_t;

/* The session of creating type `name` of `mtype` (operation 5); *session NULL when nothing
 * will fire. */
QL_API tbs_status_t trig_mktype(vobh_t vobh, const char *name, vob_mtype_t mtype,
                                const char *view_pname, vob_event_info_t *event,
                                trig_session_t **session);
/* Fires the pre-operation actions of the chain: 0 lets the operation go on. */
QL_API tbs_status_t trig_fire_pre_triggers(vobh_t vobh, trig_session_t **session);
/* Fires the post-operation actions for `obj` (0: none). */
QL_API tbs_status_t trig_fire_post_triggers(vobh_t vobh, trig_session_t **session,
                                            tbs_dbid_t obj);
/* Frees the chain and nulls the handle. */
QL_API tbs_status_t trig_end_session(trig_session_t **session);

/* The engine's message table ("vob_lib", "trigger", set 45). */
QL_API const imsg_msg_table_t *_trig_vob_msg_table_adr(void);

/* --- Event variables ("QUILLON_" + name in the process environment) --- */

/* Puts variable `id` (1 to 67) with `value` into the environment, marked set by this build. */
QL_API tbs_status_t trig_set_ev(int id, const char *value);
/* A new string "QUILLON_<name>=<value>" in `area`; nothing put.  NULL for a bad id. */
QL_API char *trig_set_dynamic_ev(int id, const char *value, stg_area_t area);
/* The variable's current environment string, or NULL. */
QL_API char *trig_get_ev_str(int id);
/* Checks the table (once, from the first trig_reset_evs). */
QL_API void trig_init_ev_table(void);
/* Marks the variables set by the previous build stale. */
QL_API void trig_reset_evs(void);
/* Removes from the environment every variable that this build did not set. */
QL_API void trig_update_evs(void);

/* --- Actions --- */

/* Runs one action (`moment` 1 before, 2 after the operation). */
QL_API tbs_status_t trig_handle_action(const vob_trtype_action_t *action, int moment,
                                       vobh_t vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                       int print, vob_event_info_t *event, stg_area_t area,
                                       const char *view_tag, int *exec_ran,
                                       int *other_platform, int *exit_status);
/* Runs an exec action's command: 0 when it ran (its exit status in *exit_status), 1001 when it
 * could not be run. */
QL_API tbs_status_t trig_action_exec(const char *command, int *exit_status);
QL_API tbs_status_t trig_action_mklabel(vob_event_info_t *event, stg_area_t area, vobh_t vobh,
                                        const char *text, tbs_dbid_t obj, vob_mtype_t mtype,
                                        int print, const char *view_tag);
QL_API tbs_status_t trig_action_mkattr(vob_event_info_t *event, stg_area_t area,
                                       vob_mtype_t mtype, vobh_t vobh, const char *text,
                                       tbs_dbid_t obj, int print, const char *view_tag);
QL_API tbs_status_t trig_action_mkhlink(const char *text, vob_event_info_t *event, vobh_t vobh,
                                        tbs_dbid_t obj, vob_mtype_t mtype, int print,
                                        stg_area_t area, const char *view_tag);
/* Registers the process's one action listener (interval raised to 100 ms); NULL clears it.
 * 1001 when one is registered already. */
typedef void (*trig_action_listener_t)(int phase, uint32_t data, int status);
QL_API tbs_status_t trig_action_listener_set(trig_action_listener_t callback, uint32_t data,
                                             uint32_t interval);

/* --- Sessions --- */

QL_API tbs_status_t trig_set_opvec(vobh_t vobh, vob_op_t op, tbs_dbid_t obj, vob_opvec_t *vec);
QL_API tbs_status_t trig_get_trigger_candidates(vobh_t vobh, tbs_dbid_t obj,
                                                const vob_opvec_t *vec, stg_area_t area,
                                                int32_t *count, tbs_dbid_t **ids);
QL_API tbs_status_t trig_fetch_triggers(vobh_t vobh, tbs_dbid_t obj, vob_op_t op,
                                        stg_area_t area, int continue_flag, int32_t *count,
                                        tbs_dbid_t **ids, vob_trtype_info_t **infos,
                                        char ***names);
/* Disables the candidates whose exempt list names the current user; the number left. */
QL_API int32_t trig_exempt_users(int32_t count, vob_trtype_info_t *infos);
/* 1 when an enabled trigger type has a restriction of `key` naming no object. */
QL_API int trig_type_match_all(const vob_trtype_info_t *info, vob_mtype_t key);
/* The pathname of `obj` in the view `tag` (flags plus 0x300, at most 1023 characters). */
QL_API tbs_status_t trig_obj_to_pname(vobh_t vobh, tbs_dbid_t obj, const char *tag,
                                      uint32_t flags, size_t size, char *pname);
QL_API tbs_status_t trig_fire_post_triggers_ext(vobh_t vobh, trig_session_t **session,
                                                tbs_dbid_t obj, vob_mtype_t mtype);
QL_API tbs_status_t trig_fire_post_triggers_sfm(vobh_t vobh, trig_session_t **session,
                                                tbs_dbid_t obj, vobh_t obj_vobh);
/* Marks the next checkout, uncheckout or checkin session as part of a series. */
QL_API tbs_status_t trig_set_series_next_op(int begin, int end);
/* The same with the series uuid as text: written into `text` with `begin`, else read from it
 * (at least 64 bytes). */
QL_API tbs_status_t trig_set_series_next_op_cached(int begin, int end, char *text);

/* --- Checkout, uncheckout and checkin sessions --- */

QL_API tbs_status_t trig_checkout(vobh_t vobh, const char *pname, const char *out_pname,
                                  int reserved, tbs_dbid_t elem, tbs_dbid_t branch,
                                  tbs_dbid_t version, vobh_t act_vobh, tbs_dbid_t activity,
                                  const char *view_tag, vob_event_info_t *event,
                                  vob_op_t parent_op, trig_session_t **session);
QL_API tbs_status_t trig_uncheckout(vobh_t vobh, const char *pname, tbs_dbid_t elem,
                                    tbs_dbid_t branch, vobh_t act_vobh, tbs_dbid_t activity,
                                    const char *view_tag, vob_event_info_t *event,
                                    vob_op_t parent_op, trig_session_t **session);
QL_API tbs_status_t trig_checkin(vobh_t vobh, const char *pname, const char *from_pname,
                                 tbs_dbid_t elem, tbs_dbid_t branch, vobh_t act_vobh,
                                 tbs_dbid_t activity, const char *view_tag,
                                 const tbs_uuid_t *view_uuid, vob_event_info_t *event,
                                 vob_op_t parent_op, trig_session_t **session);
QL_API tbs_status_t trig_checkin_atomic_post(vobh_t vobh, const char *pname,
                                             const char *from_pname, tbs_dbid_t elem,
                                             tbs_dbid_t branch, vobh_t act_vobh,
                                             tbs_dbid_t activity, const char *view_tag,
                                             const tbs_uuid_t *view_uuid,
                                             vob_event_info_t *event, vob_op_t parent_op,
                                             trig_session_t **session);
QL_API tbs_status_t trig_checkin_pvt(vobh_t vobh, const char *pname, const char *from_pname,
                                     tbs_dbid_t elem, tbs_dbid_t branch, vobh_t act_vobh,
                                     tbs_dbid_t activity, const char *view_tag,
                                     const tbs_uuid_t *view_uuid, vob_event_info_t *event,
                                     vob_op_t parent_op, int atomic_post,
                                     trig_session_t **session);
/* The number the next version on `branch` gets. */
QL_API tbs_status_t trig_branch_get_next_ver_num(tbs_dbid_t branch, vobh_t vobh,
                                                 uint32_t *number);

/* --- Sessions of element, link and branch creation --- */

/* The chain of creating element `name` of type `eltype` in the checked-out directory version:
 * the directory's cataloguing session ("lnname") heads it, the element's ("mkelem") follows;
 * either alone when the other builds nothing. */
QL_API tbs_status_t trig_mkelem(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                tbs_dbid_t eltype, const char *view_tag,
                                vob_event_info_t *event, trig_session_t **session);
/* The same for a symbolic link to `text` ("mkslink"). */
QL_API tbs_status_t trig_mkslink(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                 const char *text, const char *view_tag,
                                 vob_event_info_t *event, trig_session_t **session);
/* The session of making a branch of `brtype` on the element at `version` (0: none). */
QL_API tbs_status_t trig_mkbranch(vobh_t vobh, tbs_dbid_t elem, tbs_dbid_t version,
                                  tbs_dbid_t brtype, const char *view_tag,
                                  vob_event_info_t *event, trig_session_t **session);

/* --- Sessions of object and type modifications --- */

/* An operation's texts: protect's new owner, group and mode, or mastership's replica the
 * object comes from and the one it goes to; each slot at most 255 characters. */
typedef struct trig_texts {
  char slot[3][256];
} trig_texts_t;

/* By the object's meta-type: type objects to trig_modify_type, project-model objects to
 * trig_modify_sfm_obj, every other to trig_modify_obj.  1001 when the meta-type cannot be
 * read.  `texts` may be NULL. */
QL_API tbs_status_t trig_obj(trig_session_t **session, tbs_dbid_t obj, vobh_t vobh, vob_op_t op,
                             const trig_texts_t *texts, const char *view_tag,
                             vob_event_info_t *event);
/* Element trigger types of an element, version or branch, restricted by element and branch
 * type; any other meta-type: 0 and no session, nothing read. */
QL_API tbs_status_t trig_modify_obj(vob_op_t op, vobh_t vobh, tbs_dbid_t obj, vob_mtype_t mtype,
                                    const trig_texts_t *texts, const char *view_tag,
                                    vob_event_info_t *event, trig_session_t **session);
/* Type trigger types naming the type or every type of its meta-type.  `force` on a trigger
 * type needs the VOB owner or a privileged user and makes the session continue on error. */
QL_API tbs_status_t trig_modify_type(vob_op_t op, vobh_t vobh, tbs_dbid_t type, int force,
                                     const char *new_name, const trig_texts_t *texts,
                                     const char *view_tag, vob_event_info_t *event,
                                     trig_session_t **session);
/* Project-model trigger types whose restrictions admit the project-model object. */
QL_API tbs_status_t trig_modify_sfm_obj(vob_op_t op, vobh_t vobh, tbs_dbid_t obj,
                                        const trig_texts_t *texts, const char *view_tag,
                                        vob_event_info_t *event, trig_session_t **session);
/* 1 when the candidate's project-model restrictions admit object `obj` of selector kind
 * `kind` at feature level `level`; else 0. */
QL_API int trig_sfm_obj_match(vob_objsel_kind_t kind, vobh_t vobh, const vob_trtype_info_t *info,
                              tbs_dbid_t obj, int32_t level);
/* "<name>@<VOB mount directory>" of `obj` (empty without a handle or an object). */
QL_API tbs_status_t trig_sfm_objsel(vobh_t vobh, size_t size, char *buffer, tbs_dbid_t obj);

/* --- Sessions of mastership, protection, rolemaps, event comments and locks --- */

/* Owner, group, mode and replica texts of 256 characters or more are 1084 before anything is
 * read; a NULL replica name is 1072. */
QL_API tbs_status_t trig_chmaster(vobh_t vobh, tbs_dbid_t obj, const char *replica,
                                  int instances, const char *view_tag, vob_event_info_t *event,
                                  trig_session_t **session);
QL_API tbs_status_t trig_reqmaster(vobh_t vobh, tbs_dbid_t obj, const char *to_replica,
                                   const char *from_replica, const char *view_tag,
                                   vob_event_info_t *event, trig_session_t **session);
QL_API tbs_status_t trig_protect(vobh_t vobh, tbs_dbid_t obj, const char *owner,
                                 const char *group, const char *mode, const char *view_tag,
                                 vob_event_info_t *event, trig_session_t **session);
QL_API tbs_status_t trig_setrolemap(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t rolemap,
                                    const char *view_tag, vob_event_info_t *event,
                                    trig_session_t **session);
QL_API tbs_status_t trig_chevent(vobh_t vobh, tbs_dbid_t obj, const char *view_tag,
                                 vob_event_info_t *event, trig_session_t **session);
QL_API tbs_status_t trig_lock(vobh_t vobh, tbs_dbid_t obj, const char *view_tag,
                              vob_event_info_t *event, trig_session_t **session);
QL_API tbs_status_t trig_unlock(vobh_t vobh, tbs_dbid_t obj, const char *view_tag,
                                vob_event_info_t *event, trig_session_t **session);

/* --- Sessions of trigger attachment and type operations --- */

/* `attach` non-zero: the object's own list; 0: a directory's inheritance list. */
QL_API tbs_status_t trig_mktrigger(vobh_t vobh, tbs_dbid_t obj, int attach, tbs_dbid_t trtype,
                                   const char *view_tag, vob_event_info_t *event,
                                   trig_session_t **session);
QL_API tbs_status_t trig_rmtrigger(vobh_t vobh, tbs_dbid_t obj, int attach, tbs_dbid_t trtype,
                                   const char *view_tag, vob_event_info_t *event,
                                   trig_session_t **session);
/* Trigger types of the VOB object naming every type of `mtype`; `parent_op` (0: none) in
 * POP_KIND. */
QL_API tbs_status_t trig_mktype_with_pop(vobh_t vobh, const char *name, vob_mtype_t mtype,
                                         const char *view_tag, vob_event_info_t *event,
                                         vob_op_t parent_op, trig_session_t **session);
QL_API tbs_status_t trig_modtype(vobh_t vobh, tbs_dbid_t type, const char *view_tag,
                                 vob_event_info_t *event, trig_session_t **session);
QL_API tbs_status_t trig_rmtype(vobh_t vobh, tbs_dbid_t type, int force, const char *view_tag,
                                vob_event_info_t *event, trig_session_t **session);
QL_API tbs_status_t trig_rntype(vobh_t vobh, tbs_dbid_t type, const char *view_tag,
                                const char *new_name, vob_event_info_t *event,
                                trig_session_t **session);

/* --- Sessions of project-model operations --- */

/* What a project-model operation names, filled by its caller: an object is a VOB handle with
 * a dbid; a text given beside them is used as it is.  40 fields. */
typedef struct trig_sfm_params {
  vobh_t act_vobh;
  tbs_dbid_t act;
  const char *act_text;
  vobh_t to_act_vobh;
  tbs_dbid_t to_act;
  const char *to_act_text;
  vobh_t ver_vobh;
  tbs_dbid_t ver;
  int32_t dlvr_count;
  vobh_t *dlvr_vobhs;
  tbs_dbid_t *dlvr_acts;
  vobh_t folder_vobh;
  tbs_dbid_t folder;
  const char *folder_text;
  vobh_t to_folder_vobh;
  tbs_dbid_t to_folder;
  const char *to_folder_text;
  vobh_t project_vobh;
  tbs_dbid_t project;
  const char *project_text;
  vobh_t stream_vobh;
  tbs_dbid_t stream;
  const char *stream_text;
  vobh_t src_stream_vobh;
  tbs_dbid_t src_stream;
  vobh_t comp_vobh;
  tbs_dbid_t comp;
  const char *comp_text;
  int32_t bl_count;
  vobh_t *bl_vobhs;
  tbs_dbid_t *bls;
  const char *bl_text;
  int32_t comp_count;
  vobh_t *comp_vobhs;
  tbs_dbid_t *comps;
  const char *comps_text;
  vobh_t parent_stream_vobh;
  tbs_dbid_t parent_stream;
  const char *promotion_level;
  const char *cmi_op;
} trig_sfm_params_t;

/* The session of project-model operation `op` on `obj` (`parent_op` 0: none); the session
 * keeps the strings of its project-model variables and puts them back before it fires. */
QL_API tbs_status_t trig_sfm_trig_setup(vobh_t vobh, tbs_dbid_t obj, vob_op_t op,
                                        vob_op_t parent_op, const trig_sfm_params_t *params,
                                        const char *view_tag, vob_event_info_t *event,
                                        trig_session_t **session);
/* Appends the variables of a changed record to the session's kept strings: 1001 for a session
 * that keeps none. */
QL_API tbs_status_t trig_sfm_reset_evs(const trig_sfm_params_t *params,
                                       trig_session_t **session);
/* 1 when the candidate's project-model restrictions admit the project, stream and component;
 * else 0. */
QL_API int trig_sfm_type_match(const vob_trtype_info_t *info, vobh_t vobh, tbs_dbid_t project,
                               tbs_dbid_t stream, tbs_dbid_t component, int32_t level);

QL_END_DECLS

#endif
