/*
 * Element writes ("vob/elem"): creating a file or directory element with its main branch and
 * the branch's version 0, cataloged under a name in a directory version, with its pools, role
 * map, owner, the initial data of version 0 stored through the type manager and the parent
 * directory's inherited triggers; recording an element's pools and its component root
 * directory element.  Creation and the component setting are loggable writes: a replicated
 * VOB logs each, and an incoming entry of another replica is replayed.
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first.  Element
 * creation must be called outside any transaction (the type manager runs between its read and
 * its write transaction); the other writes run in (or nest into) the handle's write
 * transaction.  Flags are int booleans; `entry` is NULL except in replay.
 */
#ifndef VOB_VERSION_ELEM_W_H
#define VOB_VERSION_ELEM_W_H

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/version/ver.h"

QL_BEGIN_DECLS

/* Creates an element of `eltype` (file or directory; tree elements are refused) cataloged as
 * `name` in `dir_version` (NULL: cataloged nowhere, the VOB's default pools and role map).
 * `rolemap` 0 takes the default rule; `mode` -1 the default mode less the file-creation mask.
 * `require_ckout` and `ci_exempt` go to the catalog step.  *element is the new element, 0 on
 * failure. */
QL_API tbs_status_t elem_create_cat_loggable(vobh_t vobh, tbs_dbid_t dir_version,
                                             const char *name, tbs_dbid_t eltype,
                                             tbs_dbid_t rolemap, tbs_fmode_t mode,
                                             int require_ckout, int ci_exempt,
                                             const vob_event_info_t *event, int mastership,
                                             const vob_oplog_ent_t *entry, int log,
                                             tbs_dbid_t *element);
/* elem_create_cat_loggable with no checked-in exemption and the log flag set. */
QL_API tbs_status_t elem_create_cat(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                    tbs_dbid_t eltype, tbs_dbid_t rolemap, tbs_fmode_t mode,
                                    int require_ckout, const vob_event_info_t *event,
                                    int mastership, const vob_oplog_ent_t *entry,
                                    tbs_dbid_t *element);
/* elem_create_cat_loggable with the log flag set. */
QL_API tbs_status_t elem_create_cat_rcheck(vobh_t vobh, tbs_dbid_t dir_version, const char *name,
                                           tbs_dbid_t eltype, tbs_dbid_t rolemap,
                                           tbs_fmode_t mode, int require_ckout, int ci_exempt,
                                           const vob_event_info_t *event, int mastership,
                                           const vob_oplog_ent_t *entry, tbs_dbid_t *element);
/* Records the element's source, cleartext and derived pools (each 0: the slot is kept);
 * replacing a pool the element has needs the pool-change access check.  No event, no log. */
QL_API tbs_status_t elem_set_pools(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t source_pool,
                                   tbs_dbid_t cleartext_pool, tbs_dbid_t derived_pool);
/* Records the element's component root directory element (`crde` may be 0); an element of
 * another component is not reassigned.  Needs feature level 3; no event. */
QL_API tbs_status_t elem_set_crde(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t crde, int log,
                                  const vob_oplog_ent_t *entry);
/* Puts the trigger types of `parent`'s inheritance list on the new element's own trigger list
 * (and, for a directory element, on its inheritance list too), with the comment "Inherited
 * from parent directory."; a type whose restriction excludes the element is skipped.  Runs in
 * the caller's write transaction. */
QL_API tbs_status_t elem_inherit_triggers(vobh_t vobh, const vob_event_info_t *event,
                                          tbs_dbid_t element, tbs_dbid_t parent);

/* --- Branch creation --- */

/* Sprouts a branch of `brtype` from `sprout_ver` of the element, with its version 0 taking the
 * sprout's data (stored anew through the type manager), directory entries or derived-object
 * identity.  `master_here` masters the branch here; `mastership` (feature level 2) is the
 * access flag of the mkbranch check and is logged; `data_pname` (NULL: none) supplies version
 * 0's data in replay; `keep_time` gives version 0 the sprout's modification time instead of
 * the event time.  No transaction may be open.  Up to five attempts while another process
 * changes the data predecessor (1034); the fifth is 1001.  *branch 0 on failure. */
QL_API tbs_status_t elem_create_branch(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t sprout_ver,
                                       tbs_dbid_t brtype, const vob_event_info_t *event,
                                       const vob_oplog_ent_t *entry, int log, int master_here,
                                       const char *data_pname, int mastership, int keep_time,
                                       tbs_dbid_t *branch);
/* One attempt of elem_create_branch: 1034 when the data predecessor or its container changed
 * while the type manager ran. */
QL_API tbs_status_t elem_create_branch_no_retry(vobh_t vobh, tbs_dbid_t element,
                                                tbs_dbid_t sprout_ver, tbs_dbid_t brtype,
                                                const vob_event_info_t *event,
                                                const vob_oplog_ent_t *entry, int log,
                                                int master_here, const char *data_pname,
                                                int mastership, int keep_time,
                                                tbs_dbid_t *branch);
/* Removes from directory version `zero` (a new branch's version 0 sprouted from `sprout`) the
 * names of elements that are their own component's root directory element.  Runs in the
 * caller's write transaction. */
QL_API tbs_status_t elem_uncat_component_roots(vobh_t vobh, tbs_dbid_t zero, tbs_dbid_t sprout);

/* --- Deletion --- */

/* Deletes, in transactions of its own (none may be open): the element itself
 * (`delete_element`, no branches or versions), or one branch with its sub-branches and all
 * their versions, or versions with the branches sprouting from them, or with `data_only` only
 * the data of versions (not of a directory element).  `view` (NULL: none) names the element
 * in the destroyed-element event.  The type manager rebuilds the containers between the read
 * and the write phase; a change meanwhile is refused ("Element was modified by another
 * process during this operation.\n", 1001; 1034 in replay).  Logged with `log` in a
 * replicated VOB; `entry` replays kinds 32, 34 and 35.  Failures after the commit are returned
 * while the deletion stays done. */
QL_API tbs_status_t elem_delete_ebv(vobh_t vobh, tbs_dbid_t element, int delete_element,
                                    const tbs_dbid_t *branches, int32_t branch_count,
                                    const tbs_dbid_t *versions, int32_t ver_count,
                                    int data_only, view_clnt_handle_t *view,
                                    const vob_event_info_t *event,
                                    const vob_oplog_ent_t *entry, int log);
/* elem_delete_ebv of versions[0 .. count-1] of the element, logged. */
QL_API tbs_status_t elem_delete_vers(vobh_t vobh, tbs_dbid_t element, const tbs_dbid_t *versions,
                                     int32_t count, int data_only,
                                     const vob_event_info_t *event);

QL_END_DECLS

#endif
