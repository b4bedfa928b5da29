/*
 * Private to lib/vob/access: the machinery every access check is built from.  The identity
 * classes and the masks the checks ask for, the process-wide lock-check list and the lock
 * test over it, the mastership and identity tests, the ACL holders and the ACL test with its
 * refusal report, the predefined-object refusal, and the indexes of the "vob/acc" messages.
 *
 * These names are exported from objbase (ACC_FRAME_API) so that the access tests reach them;
 * they stay out of the installed headers and no other library calls them.
 *
 * Defaults: calls return a tbs status (0 success); objects are dbids of the VOB handle given;
 * an operation kind and a meta-type are those of the session core's vocabulary.  Threads: the
 * bound thread; the two process-wide lists are not locked, and a check must not interleave
 * with another between gathering the lock-check list and testing it.
 */
#ifndef VOB_ACCESS_ACC_FRAME_H
#define VOB_ACCESS_ACC_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "vob/access/acc.h"
#include "vob/session/map.h"

#define ACC_FRAME_API QL_API

QL_BEGIN_DECLS

/* --- Identity classes --- */

/* A set of identity classes; the first class the caller satisfies, in ascending bit order,
 * passes an identity test.  Bit 0x1 names no class. */
typedef uint32_t acc_identity_mask_t;

#define ACC_ID_EVENT_USER 0x2u   /* the user recorded in the given event */
#define ACC_ID_OBJ_GROUP 0x4u    /* holds the object's group (any caller for an unowned hlink) */
#define ACC_ID_ELEM_GROUP 0x8u   /* holds the given element's group */
#define ACC_ID_OBJ_CREATOR 0x10u /* created the object */
#define ACC_ID_OBJ_OWNER 0x20u   /* owns the object */
#define ACC_ID_ELEM_OWNER 0x40u  /* owns the given element */
#define ACC_ID_VOB_OWNER 0x80u   /* owns the VOB (with the remote-owner rule) */
#define ACC_ID_PRIVILEGED 0x100u /* privileged credentials count on the VOB's server */

/* The masks the checks of single operations ask for. */
#define ACC_MASK_VOB_OWNER_PRIV 0x180u             /* VOB owner or privileged */
#define ACC_MASK_ELEM_GROUP_PRIV 0x188u            /* + element group member */
#define ACC_MASK_OBJ_OWNER_PRIV 0x1A0u             /* object owner, VOB owner or privileged */
#define ACC_MASK_OBJ_OWNER_EVENT_PRIV 0x1A2u       /* + event user */
#define ACC_MASK_OBJ_OWNER_GROUP_PRIV 0x1A4u       /* + object group member */
#define ACC_MASK_ELEM_OWNER_PRIV 0x1C0u            /* element owner, VOB owner or privileged */
#define ACC_MASK_ELEM_OWNER_GROUP_PRIV 0x1C8u      /* + element group member */
#define ACC_MASK_ELEM_OWNER_CREATOR_PRIV 0x1D0u    /* + object creator */
#define ACC_MASK_ELEM_OBJ_OWNER_EVENT_PRIV 0x1E2u  /* element/object owner, event user, ... */

/* 1 when operation kind `op` modifies the VOB for the remote-VOB-owner rule and the
 * privileged fallback of the simple modify check, else 0. */
ACC_FRAME_API int acc_is_modifying_op(int32_t op);

/* --- ACL holders and the request of an ACL test --- */

#define ACC_HOLDER_FIRST 0x2u     /* the first object, as the kind of its meta-type */
#define ACC_HOLDER_SECOND 0x4u    /* the second object, with the second permission set */
#define ACC_HOLDER_VOB 0x8u       /* the VOB object as kind 1, with the first permission set */
#define ACC_HOLDER_UNUSED 0x10u   /* names no holder: an internal error, 1001 */
#define ACC_HOLDER_PRIV_SERVER 0x20u /* grants when privileged credentials count on the server */

typedef struct acc_acl_request {
  int32_t op;                      /* operation kind, for the server and the refusal */
  tbs_dbid_t obj1;                 /* first object (0: none) */
  vob_mtype_t mtype1;              /* its meta-type; 0 reads it */
  tbs_dbid_t obj2;                 /* second object (0: none) */
  vob_mtype_t mtype2;              /* its meta-type; 0 reads it */
  uint32_t holders;                /* ACC_HOLDER_* bits, tested in ascending order */
  tbs_acl_permission_set_t perms1; /* asked of the first object and of the VOB object */
  tbs_acl_permission_set_t perms2; /* asked of the second object */
  int *granted;                    /* set to 0 or 1 by the test */
} acc_acl_request_t;

/* 1 for the meta-types ACLs exist for: 1 VOB, 2 directory element, 3 directory version, 5 file
 * element, 6 derived-object version, 8 version, 43 policy, 44 role map. */
ACC_FRAME_API int acc_is_protected_kind(vob_mtype_t mtype);

/* --- The lock-check list and the list of types already checked --- */

/* Adds `obj` unless it is listed (insertion order kept); 1062 when the list cannot grow. */
ACC_FRAME_API tbs_status_t acc_lock_list_add(tbs_dbid_t obj);
/* Empties the lock-check list (its storage is kept). */
ACC_FRAME_API void acc_lock_list_reset(void);
/* The entries of the lock-check list and their count (valid until the list next changes). */
ACC_FRAME_API const tbs_dbid_t *acc_lock_list_entries(uint32_t *count);
/* Adds the VOB object and, for `obj` (0: none), the objects whose locks also guard it: the
 * element's type, the branch's type, the element and the branch of versions and branches,
 * the object's own type, with `with_pool` the source pool of a non-directory element, and
 * the object itself when it is of a lockable kind. */
ACC_FRAME_API tbs_status_t acc_lock_list_add_related(tbs_dbid_t obj, vobh_t vobh, int with_pool);
/* Adds the role map that protects `obj` (of meta-type `mtype`, 0 reads it), else `rolemap`,
 * else "DefaultRolemap", with its related objects; below feature level 8 only the VOB. */
ACC_FRAME_API tbs_status_t acc_lock_list_add_rolemap(vobh_t vobh, tbs_dbid_t obj,
                                                     vob_mtype_t mtype, tbs_dbid_t rolemap,
                                                     int with_pool);

/* The lock test of the whole list for operation `op`: 0, or 1040 at the first blocking lock
 * (with its messages).  The _int form with `most` above 0 prints nothing and stores the oids
 * of up to `most` blocked entries in oids[0 .. *count-1], answering 1040 when any.  Local
 * copies of global types are tested through their definitions, once per transaction. */
ACC_FRAME_API tbs_status_t acc_check_locks(vobh_t vobh, int32_t op,
                                           const credutl_whole_credentials_t *credentials);
ACC_FRAME_API tbs_status_t acc_check_locks_int(vobh_t vobh,
                                               const credutl_whole_credentials_t *credentials,
                                               int32_t op, uint32_t most, tbs_oid_t *oids,
                                               uint32_t *count);
/* Prints the messages of `lock` blocking operation `op` on `obj` of meta-type `mtype` (0 reads
 * it); `restore_lock` 1 for the restore-replica lock.  A failure to read the name comes back. */
ACC_FRAME_API tbs_status_t acc_report_lock_on_obj(vobh_t vobh, vob_mtype_t mtype, tbs_dbid_t obj,
                                                  int is_gdef, int32_t op,
                                                  const vob_lock_info_t *lock, int restore_lock);
/* The text of a lock's excepted users for its message: each name behind one blank, within
 * `size` bytes with the terminator, stopping at the first name that does not fit.  Its
 * length. */
ACC_FRAME_API size_t acc_lock_excepted_text(const vob_lock_info_t *lock, size_t size, char *text);
/* Remembers that the global definition of local type `type` was tested for locks. */
ACC_FRAME_API tbs_status_t acc_type_checked_add(tbs_dbid_t type);

/* --- Mastership, identity, VOB owner --- */

/* 0 when the local replica masters `obj` (read when `master` is 0), in replay, and for
 * chmaster when the master replica is being deleted; otherwise the two refusal lines, 1001.
 * No object: 1072. */
ACC_FRAME_API tbs_status_t acc_check_master(tbs_dbid_t master, int32_t op, tbs_dbid_t obj,
                                            vobh_t vobh);
/* 0 when the caller satisfies one class of `mask` for `obj`, `elem` and `event` (each 0 for
 * none); otherwise 1001, after the "Must be one of: " refusal unless `quiet`.  `remote_rule`
 * (may be NULL) is the remote-VOB-owner rule's flag, cleared once the rule was met. */
ACC_FRAME_API tbs_status_t acc_check_identity(int *remote_rule, vobh_t vobh, tbs_dbid_t obj,
                                              tbs_dbid_t elem, tbs_dbid_t event,
                                              acc_identity_mask_t mask, int32_t op,
                                              const credutl_whole_credentials_t *credentials,
                                              int quiet);
/* *is_owner 1 when the caller owns the VOB; for a modifying operation with the remote rule
 * flag set (or `force_remote`), a VOB that refuses remote privileged users and is not on this
 * host answers 1001 after its message unless `quiet`. */
ACC_FRAME_API tbs_status_t acc_check_vob_owner(int *remote_rule, int32_t op, vobh_t vobh,
                                               const credutl_whole_credentials_t *credentials,
                                               int quiet, int force_remote, int *is_owner);
/* *needed 1 when the identity test applies to `obj` of meta-type `mtype` (activities and
 * checkpoints only in process VOBs of the lightweight project model). */
ACC_FRAME_API tbs_status_t acc_identity_check_needed(int *needed, vobh_t vobh, vob_mtype_t mtype,
                                                     tbs_dbid_t obj);

/* --- ACLs --- */

/* The ACL test of `request` (its granted flag set to 0 or 1; status 0 when refused). */
ACC_FRAME_API tbs_status_t acc_check_acls(acc_acl_request_t *request, vobh_t vobh, int quiet);
/* The ACL test of one holder `obj` of protected kind `kind` for `perms`: the per-VOB cache of
 * the caller's permission bits first, then the database server. */
ACC_FRAME_API tbs_status_t acc_check_db_acl(int *granted, vobh_t vobh, int32_t op,
                                            tbs_dbid_t obj, vob_mtype_t kind,
                                            tbs_acl_permission_set_t perms, int quiet);
/* Prints an ACL refusal (`print_kind` 6) or its trace line (8). */
ACC_FRAME_API tbs_status_t acc_report_acl_denial(vobh_t vobh, vob_mtype_t kind, int32_t op,
                                                 tbs_dbid_t obj, tbs_acl_permission_set_t perms,
                                                 int print_kind);

/* --- Predefined objects, operation texts --- */

/* 0 for ordinary objects and for "PromotionLevel", "DefaultPolicy" and "DefaultRolemap";
 * another predefined object is refused with its message, 1001. */
ACC_FRAME_API tbs_status_t acc_check_not_predefined(tbs_dbid_t obj, vobh_t vobh, int32_t op);
/* The operation's text in the messages: its long name, "modify vob" for kind 0. */
ACC_FRAME_API const char *acc_op_text(int32_t op);

/* Indexes of the "vob/acc" table (_acc_vob_msg_table_adr). */
enum acc_msg_index {
  ACC_MSG_NO_PERMISSION = 0,
  ACC_MSG_MUST_BE_ONE_OF = 1,
  ACC_MSG_ELEM_GROUP = 2,
  ACC_MSG_ELEM_OWNER = 3,
  ACC_MSG_OBJ_OWNER = 4,
  ACC_MSG_OBJ_CREATOR = 5,
  ACC_MSG_VOB_OWNER = 6,
  ACC_MSG_ROOT = 7,
  ACC_MSG_LOCK = 8,
  ACC_MSG_LOCK_NAMED = 9,
  ACC_MSG_LOCK_OBSOLETE = 10,
  ACC_MSG_LOCK_OBSOLETE_NAMED = 11,
  ACC_MSG_LOCK_EXCEPT = 12,
  ACC_MSG_NEW_GROUP = 13,
  ACC_MSG_MODIFY_VOB = 14,
  ACC_MSG_OBJ_GROUP = 15,
  ACC_MSG_SETEVENT = 16,
  ACC_MSG_SETID_RESTRICTED = 17,
  ACC_MSG_NOT_IN_REPLICA = 18,
  ACC_MSG_EVENT_USER = 19,
  ACC_MSG_MASTER = 20,
  ACC_MSG_MASTER_NAMED = 21,
  ACC_MSG_PRIVILEGED = 22,
  ACC_MSG_NO_DIRECT_LOCAL = 23,
  ACC_MSG_LOCAL_INSTANCE = 24,
  ACC_MSG_GLOBAL_DEFINITION = 25,
  ACC_MSG_GLOBAL_LOCK_NAMED = 26,
  ACC_MSG_GLOBAL_LOCK_OBSOLETE = 27,
  ACC_MSG_GLOBAL_LOCK_OBSOLETE_NAMED = 28,
  ACC_MSG_GLOBAL_LOCK = 29,
  ACC_MSG_PREDEFINED = 30,
  ACC_MSG_NO_OVERRIDE_PROCESS = 31,
  ACC_MSG_NO_OVERRIDE_PROCESS_VOB = 32,
  ACC_MSG_MUST_BE_ROOT = 33,
  ACC_MSG_REPLICA_DELETED = 34,
  ACC_MSG_CHGRP_NOT_IN_LIST = 35,
  ACC_MSG_CREATE_GROUP_NOT_IN_LIST = 36,
  ACC_MSG_RESTORE_LOCK = 37,
  ACC_MSG_UNUSED_38 = 38,
  ACC_MSG_RMVER_LOCKED_TYPE = 39,
  ACC_MSG_REMOTE_VOB_OWNER = 40,
  ACC_MSG_ROOT_ON_SERVER = 41,
  ACC_MSG_NO_IDENTITY = 42,
  ACC_MSG_ACL_DENIED = 43,
  ACC_MSG_NO_PERMISSION_OP = 44,
  ACC_MSG_NOT_ACL_CONTROLLED = 45,
  ACC_MSG_ACL_RECOVERY = 46,
  ACC_MSG_ACL_DENIED_ROLEMAP = 47
};

QL_END_DECLS

#endif
