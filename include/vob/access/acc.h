/*
 * Access checks of the object layer: whether the caller may open a VOB, and the memo of
 * types already checked for locks.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 */
#ifndef VOB_ACCESS_ACC_H
#define VOB_ACCESS_ACC_H

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* *readable 1 when the caller may open the VOB, else 0. */
QL_API tbs_status_t acc_check_open_vob(vobh_t vobh, int quiet, int *readable);
/* Forgets the memo of types already checked for locks (after every commit). */
QL_API void acc_clear_type_locked(void);
/* *enforced 1 when ACL checks apply to objects of `mtype` in the VOB, else 0; the statuses
 * of the feature-level and enforcement reads come back as they are. */
QL_API tbs_status_t acc_check_acls_enforced(vobh_t vobh, int32_t mtype, int *enforced);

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
/* 0, or 1040 when a lock on the object blocks operation `op` for the credentials. */
QL_API tbs_status_t acc_check_locks_on_obj_genl(vobh_t vobh, tbs_dbid_t obj, int arg, int32_t op,
                                                const credutl_sid_credentials_t *credentials,
                                                int flag);
/* 0 when the caller may change the object for operation `op`; a refusal with its message and
 * status.  The _no_root form does not accept the privileged user. */
QL_API tbs_status_t acc_check_simple_modify(int32_t op, vobh_t vobh, tbs_dbid_t obj);
QL_API tbs_status_t acc_check_simple_modify_no_root(int32_t op, vobh_t vobh, tbs_dbid_t obj);
/* 0 unless mastership rules block changing the object for operation `op`. */
QL_API tbs_status_t acc_check_modmaster_blocked(int32_t op, vobh_t vobh, tbs_dbid_t obj);

/* --- Pool data (stands in until the recipe's own declaration arrives) --- */

/* 0 when the caller may change the data of `pool` (locks on the pool and the VOB considered);
 * otherwise the refusal's status after its message. */
QL_API tbs_status_t acc_check_modpool_data(vobh_t vobh, tbs_dbid_t pool);

QL_END_DECLS

#endif
