/*
 * Checkout, uncheckout, reservation and checkin of a branch ("vob/branch").
 *
 * Defaults for this header: calls return a tbs status and take the VOB handle first.
 */
#ifndef VOB_VERSION_BRANCH_W_H
#define VOB_VERSION_BRANCH_W_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "vob/version/branch.h"

QL_BEGIN_DECLS

/* --- Checkout, uncheckout and reservation --- */

/* branch_checkout_loggable with the log flag and the directory-copy flag set. */
QL_API tbs_status_t branch_checkout(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                                    const char *view_pname, const tbs_uuid_t *view_uuid,
                                    tbs_dbid_t pred_ver, int reserved,
                                    const tbs_dbid_t *merge_vers, int32_t merge_count,
                                    const vob_event_info_t *event, int not_master_ok,
                                    const vob_oplog_ent_t *entry, tbs_dbid_t *ckout_ver);
/* Checks the branch out to the view in one write transaction: access, the branch's reserved
 * checkout (for a reserved one), one checkout of the element per view, the view registered,
 * a placeholder version of the element's version meta-type after `pred_ver` (0: the latest on
 * the branch) with the checkout record and its event (kind 3, op 10); a directory version gets
 * its predecessor's entries with `dir_copy`; merge arrows from each of merge_vers.  With `log`
 * a replicated VOB logs a checkout entry of the feature level's kind.  With `entry` every
 * other argument comes from the replayed entry.  *ckout_ver is 0 on failure. */
QL_API tbs_status_t branch_checkout_loggable(vobh_t vobh, tbs_dbid_t branch,
                                             const char *view_host, const char *view_pname,
                                             const tbs_uuid_t *view_uuid, tbs_dbid_t pred_ver,
                                             int reserved, const tbs_dbid_t *merge_vers,
                                             int32_t merge_count,
                                             const vob_event_info_t *event, int not_master_ok,
                                             const vob_oplog_ent_t *entry, int log,
                                             int dir_copy, tbs_dbid_t *ckout_ver);
/* branch_uncheckout_loggable with the log flag set. */
QL_API tbs_status_t branch_uncheckout(vobh_t vobh, tbs_dbid_t branch, int clear_pending,
                                      const tbs_uuid_t *view_uuid, const char *view_tag,
                                      const vob_event_info_t *event,
                                      const vob_oplog_ent_t *entry);
/* Cancels the view's checkout of the branch: its version's "Change" hyperlink (at most one)
 * is removed outside any transaction, then, in a write transaction that tests the checkout
 * again, the checked-out version goes with its checkout; with `clear_pending` (from feature
 * level 6) the branch's pending reserved checkout flag is cleared.  Must be called outside
 * any transaction.  With `entry` the checkout comes from the replayed entry. */
QL_API tbs_status_t branch_uncheckout_loggable(vobh_t vobh, tbs_dbid_t branch,
                                               int clear_pending, const tbs_uuid_t *view_uuid,
                                               const char *view_tag,
                                               const vob_event_info_t *event,
                                               const vob_oplog_ent_t *entry, int log);
/* Makes the view's checkout of the branch reserved (none of the branch may be), with its
 * event (kind 7, op 37); a replicated VOB logs it.  With `entry` the checkout comes from the
 * replayed entry. */
QL_API tbs_status_t branch_reserve(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                                   const char *view_pname, const tbs_uuid_t *view_uuid,
                                   const vob_event_info_t *event, const vob_oplog_ent_t *entry);
/* Makes the view's reserved checkout of the branch unreserved (event kind 7, op 41). */
QL_API tbs_status_t branch_unreserve(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                                     const char *view_pname, const tbs_uuid_t *view_uuid,
                                     const vob_event_info_t *event,
                                     const vob_oplog_ent_t *entry);
/* Whether a view holds the branch reserved: *found (may be NULL) 1 and its view's uuid in
 * *view_uuid (may be NULL).  Found without `test_only`: "Branch "%s" of element is checked
 * out reserved by view %s ("%s:%s")." and 1001. */
QL_API tbs_status_t branch_check_reserved(vobh_t vobh, tbs_dbid_t branch, int test_only,
                                          int *found, tbs_uuid_t *view_uuid);
/* Clears the pending reserved checkout flag (0x8000000) of a branch or checked-out version,
 * and of a version its local checkout flag (0x10000000) too, in a write transaction of its own;
 * other meta-types are left alone with 0. */
QL_API tbs_status_t branch_clear_pending_co_flag(vobh_t vobh, tbs_dbid_t obj);

/* --- Checkin --- */

QL_END_DECLS

#endif
