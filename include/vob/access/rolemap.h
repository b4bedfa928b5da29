/*
 * Role maps: a role map names one policy and binds identities to the roles of its ACLs.  The
 * effective ACL of the objects a role map protects is the policy's ACL of their kind with every
 * role entry replaced by the identities bound to that role.  This header gives a role map's
 * record, its reads (policy, stored effective ACL, protected objects, effective ACLs, the
 * warnings about the VOB object's ACL), its writes, the checks and reprotection of the storage
 * containers a change of its element effective ACL asks for, and the message table.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.  Reads
 * run in a read transaction of their own, nested into the caller's.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_ROLEMAP_H
#define VOB_ACCESS_ROLEMAP_H

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "vob/access/policy.h"
#include "vob/object/ob_d.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A role map's record: the policy it implements and the identities it binds to roles (the
 * caller's; tbs_rolemap_acl_free releases them). */
typedef struct vob_rolemap_info {
  tbs_dbid_t policy;
  tbs_rolemap_acl_h_t bindings;
} vob_rolemap_info_t;

/* --- Reads --- */

/* Reads a role map's record with all its bindings; with `check_readable` the caller must be
 * allowed to read it (1063 otherwise).  Release it with rolemap_free_info. */
QL_API tbs_status_t rolemap_get_info(vobh_t vobh, tbs_dbid_t rolemap, int check_readable,
                                     vob_rolemap_info_t *info);
/* Releases the bindings of a record; the record is empty afterwards. */
QL_API void rolemap_free_info(vob_rolemap_info_t *info);
/* The policy a role map implements.  Mind the sense: the readability test (1063) is made when
 * `skip_check` is 0. */
QL_API tbs_status_t rolemap_get_policy(vobh_t vobh, tbs_dbid_t rolemap, int skip_check,
                                       tbs_dbid_t *policy);
/* The role map's stored effective ACL, through which its objects are listed; 0 (and status 0)
 * below feature level 8. */
QL_API tbs_status_t rolemap_get_eacl(vobh_t vobh, tbs_dbid_t rolemap, tbs_dbid_t *eacl);
/* One batch of at most `batch` objects protected through the stored effective ACL `eacl`,
 * only those of `mtype` unless it is 0 (cursor protocol of ob_d.h: loop while the cursor is not
 * NULL; a caller that stops early closes it with ob_cursor_close).  `*count` is 0 on failure. */
QL_API tbs_status_t rolemap_next_objs(vobh_t vobh, tbs_dbid_t eacl, vob_mtype_t mtype,
                                      ob_cursor_t **cursor, int32_t batch, tbs_dbid_t *objs,
                                      int32_t *count);
/* Whether the role map protects any object. */
QL_API tbs_status_t rolemap_objs_exist(vobh_t vobh, tbs_dbid_t rolemap, int *exist);
/* 1 when both records name the same policy and hold equal bindings (or both none), else 0. */
QL_API int rolemap_cmp_info(const vob_rolemap_info_t *a, const vob_rolemap_info_t *b);
/*
 * The effective ACLs of the role map's objects, at most one per protected kind (1, 5, 43, 44),
 * only that of `*mtype` when it is given.  Without credentials and permission set the answer
 * comes from the handle's effective-ACL cache.  Unless `skip_check` is set the caller must be
 * allowed to read the role map and its policy (1063).  `reserved` is not used.  The policy's
 * oid goes to `policy_oid` when it is given.  Release `eacl` with
 * rolemap_effective_acl_free_info.
 */
QL_API tbs_status_t rolemap_get_effective_acl_info(vobh_t vobh, tbs_dbid_t rolemap,
                                                   const credutl_sid_credentials_t *credentials,
                                                   const vob_mtype_t *mtype,
                                                   const tbs_acl_permission_set_t *permissions,
                                                   int skip_check, vob_eacl_info_t *eacl,
                                                   void *reserved, tbs_oid_t *policy_oid);
/* Frees the ACL of each counted slot; count 0 afterwards. */
QL_API void rolemap_effective_acl_free_info(vob_eacl_info_t *eacl);
/* Warns when `proposed` would give the VOB object an effective ACL (from `policy`) with an
 * owner entry another replica that preserves identities may read differently.  Only in such a
 * replica and only for the VOB object's role map; prints warnings only. */
QL_API tbs_status_t rolemap_warn_if_modifying_vob_acl(vobh_t vobh, tbs_dbid_t rolemap,
                                                      const vob_rolemap_info_t *proposed,
                                                      tbs_dbid_t policy);
/* The same warnings when `obj` is the VOB object and is about to be protected by `rolemap`. */
QL_API tbs_status_t rolemap_warn_if_protecting_vob_acl(vobh_t vobh, tbs_dbid_t obj,
                                                       tbs_dbid_t rolemap);

/* --- Writes --- */

/* Creates a role map with logging and the access check.  The replay of a mkrolemap entry
 * passes only the handle, the entry and `rolemap`.  `info`'s policy is set to `policy`;
 * `cont_rolemap` 0 is "DefaultRolemap"; `reserved` is not used. */
QL_API tbs_status_t rolemap_create(vobh_t vobh, const char *name, vob_globalness_t globalness,
                                   int32_t reserved, tbs_dbid_t policy, tbs_dbid_t cont_rolemap,
                                   vob_rolemap_info_t *info, const vob_event_info_t *event,
                                   const vob_oplog_ent_t *entry, tbs_dbid_t *rolemap);
/* rolemap_create with its switches; `*rolemap` is 0 on failure. */
QL_API tbs_status_t rolemap_create_loggable(vobh_t vobh, const char *name,
                                            vob_globalness_t globalness, int32_t reserved,
                                            tbs_dbid_t policy, tbs_dbid_t cont_rolemap,
                                            vob_rolemap_info_t *info,
                                            const vob_event_info_t *event,
                                            const vob_oplog_ent_t *entry, int log,
                                            int check_access, int default_wk,
                                            tbs_dbid_t *rolemap);
/* Gives a role map a new policy and bindings (and a new containing role map unless
 * `cont_rolemap` is 0); the containers follow when the element effective ACL changed (1050
 * when they could not, the change kept). */
QL_API tbs_status_t rolemap_redefine(vobh_t vobh, tbs_dbid_t rolemap, vob_globalness_t globalness,
                                     tbs_dbid_t policy, tbs_dbid_t cont_rolemap,
                                     vob_rolemap_info_t *info, const vob_event_info_t *event,
                                     const vob_oplog_ent_t *entry, int remote_rule);
/* Deletes a role map that protects nothing, only in a VOB that is not replicated. */
QL_API tbs_status_t rolemap_delete(vobh_t vobh, tbs_dbid_t rolemap, const vob_event_info_t *event,
                                   int remote_rule);
/* Creates "DefaultRolemap" when the VOB crosses from below feature level 8 to 8 or more. */
QL_API tbs_status_t rolemap_define_default(vobh_t vobh, int32_t level_before, int32_t level_after,
                                           const vob_event_info_t *event);
/* Stores the policy and bindings of `info`; with `replace_identities` the caller's own user and
 * group stand for every bound user and group.  1113 when the generated element effective ACL
 * does not fit (a warning, the change kept, in replay and ACL recovery). */
QL_API tbs_status_t rolemap_set_info(vobh_t vobh, tbs_dbid_t rolemap, const vob_rolemap_info_t *info,
                                     int replace_identities);
/* Folds the role map's bound identities into the caller's user and group, in a replica that
 * does not preserve identities.  `sid` none or the caller's user SID. */
QL_API tbs_status_t rolemap_reset_one_npreserve(vobh_t vobh, tbs_dbid_t rolemap,
                                                const credutl_sid_t *sid);
/* `copy` is `source` with every role's users bound as the caller's user SID and its groups as
 * the caller's primary group SID.  `sid` none or the caller's user SID; release `copy` with
 * rolemap_free_info. */
QL_API tbs_status_t rolemap_copy_reset_role_sid(const credutl_sid_t *sid,
                                                const vob_rolemap_info_t *source,
                                                vob_rolemap_info_t *copy);

/* --- Storage containers --- */

/* Checks, outside any transaction, that the element effective ACL `proposed` would give with
 * `policy` (or with the element ACL of `acls` when given) can be set on every source and
 * cleartext pool of the VOB. */
QL_API tbs_status_t rolemap_check_fs_acls_info(vobh_t vobh, const vob_rolemap_info_t *proposed,
                                               tbs_dbid_t policy, const vob_policy_info_t *acls);
/* Reprotects, outside any transaction, the containers of every element the role map protects:
 * 0, 1052 when a container was missing and the rest were done, or the failure. */
QL_API tbs_status_t rolemap_reprotect_containers(vobh_t vobh, tbs_dbid_t rolemap);

/* The role-map message table: catalogue "vob_lib", subsystem "vob/rolemap", set 79, 12 texts
 * by 0-based index.  The record lives for the life of the process. */
QL_API const imsg_msg_table_t *_rolemap_vob_msg_table_adr(void);

QL_END_DECLS

#endif
