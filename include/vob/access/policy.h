/*
 * Permissions of the protected kinds and the reads of policies.
 *
 * From feature level 8 four kinds of object carry SID-based ACLs: the VOB object (kind 1),
 * elements with their versions (kind 5; directory elements, 2, read as 5), policies (43) and
 * role maps (44).  A policy holds one ACL per kind.  This header gives each kind's permission
 * vocabulary (names and bits, and what the generic rights Read, Change, Execute and Full mean
 * for it), the reads of a policy's ACLs, the default ACLs of a new VOB's default policy, the
 * role maps that use a policy, and the policy message table.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 * Every read runs in a read transaction of its own, nested into the caller's.  ACLs handed
 * out belong to the caller.  Threads: the bound thread.
 */
#ifndef VOB_ACCESS_POLICY_H
#define VOB_ACCESS_POLICY_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "ks/strutl.h"
#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/utl_enum.h"

QL_BEGIN_DECLS

/* One permission of a kind: its name ("read-info", "lock" ...) and its bit.  The rows have
 * the form of a flag table, so a kind's table serves the ACL printers and parsers as it is. */
typedef strutl_flag_item_t policy_app_perm_t;

/* What the generic rights of an ACL entry grant for one kind (Read, Change, Execute, Full),
 * in the form the ACL printers and parsers take. */
typedef tbs_acl_generic_map_t policy_app_masks_t;

/* The standard rights the access checks ask beside a kind's table: removing the object,
 * reading and changing its role map.  Every kind's Full holds all three, its Read AclRead. */
#define POLICY_PERM_DELETE TBS_ACL_PERM_DELETE       /* 0x10000 */
#define POLICY_PERM_ACL_READ TBS_ACL_PERM_ACL_READ   /* 0x20000 */
#define POLICY_PERM_ACL_WRITE TBS_ACL_PERM_ACL_WRITE /* 0x40000 */

/* The most ACLs a policy holds: one per protected kind. */
#define VOB_POLICY_MAX_ACLS 4

/* One ACL of a policy: its kind (1, 5, 43 or 44) and the ACL, or NULL for none. */
typedef vob_oplog_policy_acl_t vob_policy_acl_t;

/* A policy's ACLs: `count` (0 to 4) entries in the database's order. */
typedef struct vob_policy_info {
  int32_t count;
  vob_policy_acl_t entries[VOB_POLICY_MAX_ACLS];
} vob_policy_info_t;

/* The kind's permission table (static, `*count` rows) and generic masks, for kinds 1, 2, 5,
 * 43 and 44; any other kind is 1002 with nothing written. */
QL_API tbs_status_t policy_get_app_perms(vob_mtype_t kind, int32_t *count,
                                         const policy_app_perm_t **table,
                                         policy_app_masks_t *masks);
/* The permission that governs reading the storage containers of the kind's objects:
 * read-info (0x4000) for elements (2, 5); any other kind has none (1002). */
QL_API tbs_status_t policy_get_fs_read_perm(vob_mtype_t kind, tbs_acl_permission_set_t *permission);

/*
 * The ACLs of a policy, at most one per protected kind, in the database's order; entries of
 * other kinds are left out.  With `check_readable` the caller must be allowed to read the
 * policy (1063 otherwise).  Not a policy: an internal error and 1001.  A database that lacks
 * data the list needs prints "Unable to continue list operation due to missing data. Please
 * try again." first; every database failure comes back as the session core maps it.  `info`
 * is empty on failure; on success release it with policy_free_info.
 */
QL_API tbs_status_t policy_get_info(vobh_t vobh, tbs_dbid_t policy, int check_readable,
                                    vob_policy_info_t *info);
/* Releases the entries' ACLs and empties the info; 0. */
QL_API tbs_status_t policy_free_info(vob_policy_info_t *info);
/* The policy's ACL of one kind (2 read as 5), with its kind, after the readability test
 * (1063 when refused); 1002 when the policy has no entry of the kind.  `acl` is cleared
 * first; its ACL is the caller's (tbs_sid_acl_free). */
QL_API tbs_status_t policy_get_acl(vobh_t vobh, tbs_dbid_t policy, vob_mtype_t kind,
                                   vob_policy_acl_t *acl);
/* A new ACL for `kind` in the default policy of a new VOB: for the VOB object Everyone may
 * read (and remove elements) and the VOB owner has every right; for elements their owner has
 * every right and their group may change them, remove versions and labels; for policies and
 * role maps their owner has every right and Everyone may read.  1002 for another kind. */
QL_API tbs_status_t policy_build_default_acl(vobh_t vobh, vob_mtype_t kind, tbs_sid_acl_h_t *acl);
/* Warns when `new_info` would give the VOB object an effective ACL with an owner entry, whose
 * identity another replica that preserves identities may read differently.  Only in such a
 * replica and only for the VOB object's own policy; prints warnings only. */
QL_API tbs_status_t policy_warn_if_modifying_vob_acl(vobh_t vobh, tbs_dbid_t policy,
                                                     const vob_policy_info_t *new_info);
/* The next batch of the role maps that use the policy, at most `max` (cursor protocol of
 * ob_d.h: loop while the cursor is not NULL; a caller that stops early closes it with
 * ob_cursor_close). */
QL_API tbs_status_t policy_next_rolemaps(vobh_t vobh, tbs_dbid_t policy, ob_cursor_t **cursor,
                                         int32_t max, tbs_dbid_t *rolemaps, int32_t *count);
/* 1 when the two infos hold the same ACL for the same kinds (in any order), else 0. */
QL_API int policy_cmp_info(const vob_policy_info_t *a, const vob_policy_info_t *b);

/* The policy message table: catalogue "vob_lib", subsystem "vob/policy", set 74, 15 texts by
 * 0-based index.  The record lives for the life of the process. */
QL_API const imsg_msg_table_t *_policy_vob_msg_table_adr(void);


/* --- Writes ---
 * Policies exist from feature level 8.  A received entry (`entry`) replaces the other inputs:
 * the replay passes the handle, the entry and the out-parameter.  A new or redefined ACL list
 * is stored compacted: its slots with an ACL, in order, at most four. */

/* Creates a policy with logging and the access check: policy_create_loggable with log on,
 * access check on, default_wk false.  `reserved` is not used; `cont_rolemap` 0 is
 * "DefaultRolemap".  `*policy` is 0 on failure. */
QL_API tbs_status_t policy_create(vobh_t vobh, const char *name, vob_globalness_t globalness,
                                  int32_t reserved, const vob_policy_info_t *info,
                                  tbs_dbid_t cont_rolemap, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *policy);
/* policy_create with its switches.  A replayed entry whose default_wk is set passes the
 * feature-level rule; a replayed name in use becomes a generated one, while the entry logged
 * keeps the name it came with. */
QL_API tbs_status_t policy_create_loggable(vobh_t vobh, const char *name,
                                           vob_globalness_t globalness, int32_t reserved,
                                           const vob_policy_info_t *info,
                                           tbs_dbid_t cont_rolemap,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int log,
                                           int check_access, tbs_boolean_t default_wk,
                                           tbs_dbid_t *policy);
/* Stores a policy's ACLs (with `replace_identities`, the copy of policy_copy_reset_acl_sid).
 * When the element effective ACL the server generates for a role map implementing the policy
 * would be too large: 1113 after the error, nothing stored; a warning and the change kept in
 * replay and for a privileged local caller during ACL recovery. */
QL_API tbs_status_t policy_set_acl_info(vobh_t vobh, tbs_dbid_t policy,
                                        const vob_policy_info_t *info, int replace_identities);
/* `copy` gets `source`'s slots with every user entry of each ACL folded into one for the
 * caller's user SID and every group entry into one for the caller's primary group SID.
 * `identity` is none or the caller's user SID; another identity is an internal error and 1072
 * with nothing made.  Release `copy` with policy_free_info. */
QL_API tbs_status_t policy_copy_reset_acl_sid(const credutl_sid_t *identity,
                                              const vob_policy_info_t *source,
                                              vob_policy_info_t *copy);
/* Gives a policy new ACLs (and a new containing role map unless `cont_rolemap` is 0).  A new
 * element ACL is first checked against the pools of every role map implementing the policy;
 * after the commit, when the element ACL changed, their containers are reprotected (1050 when
 * they could not be, the change kept).  A replayed entry from a replica that does not
 * preserve identities is only logged. */
QL_API tbs_status_t policy_redefine(vobh_t vobh, tbs_dbid_t policy, vob_globalness_t globalness,
                                    const vob_policy_info_t *info, tbs_dbid_t cont_rolemap,
                                    const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                    int remote_rule);
/* Deletes a policy that no role map implements (1001 after the error otherwise). */
QL_API tbs_status_t policy_delete(vobh_t vobh, tbs_dbid_t policy, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, int remote_rule);
/* Creates "DefaultPolicy" (well-known object 80) when the VOB crosses from below feature level
 * 8 to 8 or more (`level_before` -1 for a new VOB); otherwise nothing. */
QL_API tbs_status_t policy_define_default(vobh_t vobh, int32_t level_before, int32_t level_after,
                                          const vob_event_info_t *event);
/* Folds the identities of a policy's stored ACLs into the caller's, in a replica that does not
 * preserve identities; a too-large generated effective ACL is only a warning.  `identity` as
 * for policy_copy_reset_acl_sid. */
QL_API tbs_status_t policy_reset_one_npreserve(vobh_t vobh, tbs_dbid_t policy,
                                               const credutl_sid_t *identity);
/* Outside any transaction: reprotects the element containers of every role map implementing
 * the policy.  `quiet` leaves out the success messages. */
QL_API tbs_status_t policy_reprotect_containers(vobh_t vobh, tbs_dbid_t policy, int quiet);
/* Outside any transaction, over every role map implementing the policy: mode 0 reprotects
 * their containers (a failing role map does not stop the others; 1001 after the summary),
 * mode 1 checks `proposed` against their pools (the first failure stops the scan). */
QL_API tbs_status_t policy_scan_all_rolemaps(vobh_t vobh, tbs_dbid_t policy,
                                             const vob_policy_info_t *proposed, int quiet,
                                             int32_t mode);
/* Outside any transaction: checks the element ACL of `proposed` (none: nothing to check)
 * against the pools of every role map implementing the policy. */
QL_API tbs_status_t policy_check_fs_acls_info(vobh_t vobh, const vob_policy_info_t *proposed,
                                              tbs_dbid_t policy);

QL_END_DECLS

#endif
