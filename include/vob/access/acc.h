/*
 * Access checks of the object layer: the frame every check is built from (ACL enforcement,
 * the lock test of single objects, globalness, the memo of types already checked for locks,
 * the message table), and the checks of single operations.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 * Threads: the bound thread (the frame's process-wide lists are not locked).
 */
#ifndef VOB_ACCESS_ACC_H
#define VOB_ACCESS_ACC_H

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* --- The frame --- */

/* The access-check message table: catalogue "vob_lib", subsystem "vob/acc", set 46, 48 texts
 * selected by 0-based index.  The record lives for the life of the process. */
QL_API const imsg_msg_table_t *_acc_vob_msg_table_adr(void);

/* *enforced 1 when ACL checks apply to objects of `mtype` in the VOB, else 0: never while the
 * VOB is being made, only for the protected kinds (1, 2, 3, 5, 6, 8, 43, 44) from feature
 * level 8, and for all but policies and role maps only at an enforcement setting of 2 or
 * more.  The statuses of the feature-level and enforcement reads come back as they are. */
QL_API tbs_status_t acc_check_acls_enforced(vobh_t vobh, int32_t mtype, int *enforced);

/* The lock of one object of the handle against operation `op` for the caller `credentials`:
 * 0 when it is not locked or the lock lets the operation through (excepted caller, obsolete
 * lock under chmaster, container repair ignoring locks on file elements and pools), else
 * 1040.  A restore-replica lock blocks every caller and operation.  `is_gdef` 1 when the
 * object is the global definition of a type of another VOB (the messages say so).  The _genl
 * form with `quiet` 1 prints nothing. */
QL_API tbs_status_t acc_check_locks_on_obj(vobh_t vobh, tbs_dbid_t obj, int is_gdef, int32_t op,
                                           const credutl_sid_credentials_t *credentials);
QL_API tbs_status_t acc_check_locks_on_obj_genl(vobh_t vobh, tbs_dbid_t obj, int is_gdef,
                                                int32_t op,
                                                const credutl_sid_credentials_t *credentials,
                                                int quiet);

/* Empties the memo of types whose global definitions were already tested for locks; called
 * whenever the outermost level of a transaction commits. */
QL_API void acc_clear_type_locked(void);

/* 0 when operation `op` may act on `type` for the `requested` globalness (0 ordinary, 1
 * global, 2 local copy, 3 as is): a local copy of a global type takes only requests for a
 * local copy, and no other type can be made one directly (both 1001 after their message).
 * Replay and no type pass. */
QL_API tbs_status_t acc_check_globalness(int32_t op, vobh_t vobh, tbs_dbid_t type,
                                         int32_t requested);

/* --- Checks of single operations --- */

/* *readable 1 when the caller may open the VOB, else 0. */
QL_API tbs_status_t acc_check_open_vob(vobh_t vobh, int quiet, int *readable);

/* --- Checks of object access, type creation and role maps ---
 * Each answers 0 with *granted 1 when the caller may: see the object's name (visibility),
 * read its information (readability), read its role map; create a type of `mtype`; create a
 * role map under `policy`.  `mtype` is the object's meta-type or 0; `quiet` keeps a refusal
 * unprinted. */
QL_API tbs_status_t acc_check_obj_visibility(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                                             int quiet, int *granted);
QL_API tbs_status_t acc_check_obj_readability(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                                              int quiet, int *granted);
QL_API tbs_status_t acc_check_get_rolemap(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                                          int quiet, int *granted);
/* 0 when the caller may create a type of kind `mtype` (under `rolemap`, or none). */
QL_API tbs_status_t acc_check_mktype(vobh_t vobh, int32_t mtype, tbs_dbid_t rolemap);
QL_API tbs_status_t acc_check_mkrolemap(vobh_t vobh, tbs_dbid_t policy, tbs_dbid_t rolemap,
                                        int quiet, int *granted);

/* 0 when the caller may record events under another identity or date (the VOB's owner or a
 * privileged user); otherwise says why and answers 1001. */
QL_API tbs_status_t acc_check_setevent(vobh_t vobh);
/* 0 when the caller may change the comment of `event`; otherwise says why and answers the
 * failure. */
QL_API tbs_status_t acc_check_chevent(vobh_t vobh, tbs_dbid_t event);
/* --- Mastership and locks --- */

/* 0 when mastership of `obj` may go to `replica`: 1047 the requester already masters it, 1041
 * the local replica does not, 1048 a version that is not the latest on its branch, 1040 locks
 * block (with a `limit` they are collected into oids[0 .. *count-1] instead), 1001 after
 * "Replica has been deleted." when the requester is deleted (*deleted) or removed
 * (*removed).  The permission is checked only with `check_perm`. */
QL_API tbs_status_t acc_check_reqmaster(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t replica,
                                        int check_perm, int *deleted, int *removed,
                                        uint32_t limit, tbs_oid_t *oids, uint32_t *count);
/* 0 when the caller may change the object for operation `op`; a refusal with its message and
 * status.  The _no_root form does not accept the privileged user. */
QL_API tbs_status_t acc_check_simple_modify(int32_t op, vobh_t vobh, tbs_dbid_t obj);
QL_API tbs_status_t acc_check_simple_modify_no_root(int32_t op, vobh_t vobh, tbs_dbid_t obj);
/* 0 unless mastership rules block changing the object for operation `op`. */
QL_API tbs_status_t acc_check_modmaster_blocked(int32_t op, vobh_t vobh, tbs_dbid_t obj);

/* --- Checks of versioned objects, directories, links, derived objects, protection, locks,
 * metadata, hyperlinks, tasks, events, role maps and reads ---
 * Each answers 0 when the caller may, else the status of the test that refused (after its
 * messages): 1001 for identity, mastership, ACL and group refusals, 1040 for locks, 1072 after
 * an internal error for an operation kind the check does not serve or a missing argument.
 * Objects are dbids of the handle; a group is a credential SID (DONTCARE: unchanged). */
QL_API tbs_status_t acc_check_checkout(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t branch,
                                       int reserved, int no_master);
/* A refusal of the mastership test answers 1041. */
QL_API tbs_status_t acc_check_checkin(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t branch,
                                      tbs_dbid_t version);
QL_API tbs_status_t acc_check_uncheckout(vobh_t vobh, tbs_dbid_t version);
/* `op` 37 reserve or 41 unreserve. */
QL_API tbs_status_t acc_check_modcheckout(int32_t op, vobh_t vobh, tbs_dbid_t branch);
/* `pool` and `rolemap` may be 0 (the default role map). */
QL_API tbs_status_t acc_check_mkelem(vobh_t vobh, tbs_dbid_t eltype, tbs_dbid_t pool,
                                     tbs_dbid_t rolemap, const credutl_sid_t *group);
QL_API tbs_status_t acc_check_mkbranch(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t brtype,
                                       int no_type_master);
QL_API tbs_status_t acc_check_rmelem(vobh_t vobh, tbs_dbid_t element);
QL_API tbs_status_t acc_check_rmbranch(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t branch);
/* Labels of locked types on the version refuse callers other than the VOB owner and the
 * privileged user. */
QL_API tbs_status_t acc_check_rmver(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t version);
QL_API tbs_status_t acc_check_chtype(vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t new_type,
                                     int with_pool);
QL_API tbs_status_t acc_check_chpool(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t cur_pool,
                                     tbs_dbid_t new_pool);
/* `op` 32 lnname or 17 rmname. */
QL_API tbs_status_t acc_check_moddir(int32_t op, vobh_t vobh, tbs_dbid_t dir_version,
                                     int no_identity, int want_master);
QL_API tbs_status_t acc_check_mkslink(vobh_t vobh, const credutl_sid_t *group);
QL_API tbs_status_t acc_check_rmslink(vobh_t vobh, tbs_dbid_t slink);
QL_API tbs_status_t acc_check_rmdo(vobh_t vobh, tbs_dbid_t dobj, tbs_dbid_t guard,
                                   int privileged_only);
QL_API tbs_status_t acc_check_elem_set_crde(vobh_t vobh, tbs_dbid_t element);
/* `mode_changes` 1 when the permission bits change. */
QL_API tbs_status_t acc_check_protect(vobh_t vobh, tbs_dbid_t obj, const credutl_sid_t *new_group,
                                      int mode_changes);
/* `op` 8 lock or 9 unlock. */
QL_API tbs_status_t acc_check_lock_unlock(int32_t op, vobh_t vobh, tbs_dbid_t obj,
                                          int test_master);
/* `op` 16 rmver, 19 mklabel, 20 mkattr, 22 mktrigger, 23 rmlabel, 24 rmattr or 26 rmtrigger
 * on `obj` with an instance of `type`. */
QL_API tbs_status_t acc_check_modify_md(int32_t op, vobh_t vobh, tbs_dbid_t obj, tbs_dbid_t type);
/* `op` 21 mkhlink or 25 rmhlink at `end` (`hlink` 0 when none yet); an "AdminVOB" hyperlink at
 * the VOB object passes unless `no_adminvob_exemption`. */
QL_API tbs_status_t acc_check_modify_hlink(int32_t op, vobh_t vobh, tbs_dbid_t end,
                                           tbs_dbid_t hltype, tbs_dbid_t hlink, int no_master,
                                           int no_locks, int far_end, int no_adminvob_exemption,
                                           int remote_rule);
QL_API tbs_status_t acc_check_modtask(vobh_t vobh, tbs_dbid_t obj, int32_t op);
QL_API tbs_status_t acc_check_independent_guard(vobh_t vobh, tbs_dbid_t obj, int32_t op);
QL_API tbs_status_t acc_check_referenced_objs(vobh_t vobh, int32_t op, int32_t count,
                                              const tbs_dbid_t *objs);
/* *granted 1 when the caller may give `obj` the role map `new_rolemap`. */
QL_API tbs_status_t acc_check_set_rolemap(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                                          tbs_dbid_t new_rolemap, int test_master, int *granted);
/* Label types of unshared mastership only (another is 1072). */
QL_API tbs_status_t acc_check_mkvermap(vobh_t vobh, tbs_dbid_t lbtype);
QL_API tbs_status_t acc_check_rmvermap(vobh_t vobh, tbs_dbid_t lbtype);
/* Changing the data of a pool's containers. */
QL_API tbs_status_t acc_check_modpool_data(vobh_t vobh, tbs_dbid_t pool);
/* *granted 1 when the caller may add names to (writability) or look names up in
 * (searchability) the directory `obj`; as acc_check_obj_readability. */
QL_API tbs_status_t acc_check_nsdir_writability(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                                                int quiet, int *granted);
QL_API tbs_status_t acc_check_nsdir_searchability(vobh_t vobh, tbs_dbid_t obj, int32_t mtype,
                                                  int quiet, int *granted);

QL_END_DECLS

#endif
