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
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"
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

/* The object id that stands for a view-private object without a VOB object behind it (the
 * workspace lookups' marker, defined by wkspclient). */
QL_API extern const tbs_oid_t WS_OID_WS_PVT;


/* A checkin turns the view's checkout of `branch` into the branch's next version.  The data:
 * the file `pname` (NULL: none), and optionally the object `data_oid` (NULL, the null id or
 * WS_OID_WS_PVT: none) in the VOB `data_vobh` (NULL: the checkout's VOB), a derived object
 * when its meta-type says so.  `from_other_pname`: the data comes from another pathname than
 * the element's; `cr_only`: only the derived object's configuration record is checked in;
 * `preserve_time`: the file's times stay (else the event's time).  `merges` (count
 * `merge_count`) are versions to record merge arrows from; `ver_num` 0 takes the next free
 * number (another needs the VOB owner or a privileged user).  With `entry` the checkin comes
 * from a replayed entry and most arguments from its payload.  Must be called outside any
 * write transaction: the data is stored by the type manager between the read transactions of
 * the checkin test and the write transaction that records it.  *version is the new version,
 * 0 on failure.  branch_checkin runs the loggable form with the log flag set and starts it
 * again, up to five times in all, while the element's data changes under it (1034). */
QL_API tbs_status_t branch_checkin(vobh_t vobh, tbs_dbid_t branch, const char *view_host,
                                   const char *view_host_pname, const tbs_uuid_t *view_uuid,
                                   vobh_t data_vobh, const tbs_oid_t *data_oid,
                                   const char *pname, int from_other_pname, int cr_only,
                                   int preserve_time, const tbs_dbid_t *merges,
                                   int32_t merge_count, int identical_ok, uint32_t ver_num,
                                   const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                   tbs_dbid_t *version);
QL_API tbs_status_t branch_checkin_loggable(vobh_t vobh, tbs_dbid_t branch,
                                            const char *view_host, const char *view_host_pname,
                                            const tbs_uuid_t *view_uuid, vobh_t data_vobh,
                                            const tbs_oid_t *data_oid, const char *pname,
                                            int from_other_pname, int cr_only,
                                            int preserve_time, const tbs_dbid_t *merges,
                                            int32_t merge_count, int identical_ok,
                                            uint32_t ver_num, const vob_event_info_t *event,
                                            const vob_oplog_ent_t *entry, int log,
                                            tbs_dbid_t *version);

/* One checkout of an atomic checkin.  The caller fills the inputs; each phase finds here
 * what the earlier ones wrote.  The caller's order: branch_checkin_atomic_prep for every
 * item; branch_checkin_atomic_fs for every item with `store_data` set (outside any
 * transaction), then removing `data_pname` when `data_is_tmp` is set; one write transaction
 * running branch_checkin_atomic_dbw for every item, and its commit; after the commit
 * ver_upd_cont_del_old(element, pred_cont, cont_status, new_cont) for every item that stored
 * data. */
typedef struct branch_ckin_item_s {
  /* Inputs, as for branch_checkin. */
  const char *view_host;
  const char *view_host_pname;
  const tbs_uuid_t *view_uuid;
  vobh_t data_vobh;
  tbs_oid_t data_oid;
  const char *pname;
  int from_other_pname;
  int cr_only;
  int preserve_time;
  int identical_ok;
  const vob_event_info_t *event;
  int log;
  /* Prep: the checkin test and the facts of the element. */
  tbs_dbid_t ckout_id;
  vob_ckout_info_t ckout;
  uint32_t ver_num;
  tbs_oid_t ver_oid;  /* the new version's object id */
  int oid_reuse;      /* the derived object gives its id to the version and gets a fresh one */
  int is_do;          /* the data object is a derived object */
  tbs_dbid_t do_dbid; /* in the data object's VOB */
  vob_mtype_t do_mtype;
  tbs_dbid_t element;
  vob_mtype_t elem_mtype;
  tbs_dbid_t eltype;
  tbs_oid_t elem_oid;
  tbs_oid_t branch_oid;
  tbs_dbid_t pool;
  tbs_fstat_db_t elem_fstat;
  tbs_fstat_db_t do_fstat; /* the derived object's stored status (configuration record only) */
  tbs_fstat_db_t fstat;    /* the new version's file status */
  int store_data;          /* fs has data to store */
  int data_is_tmp;         /* data_pname is a temporary unformatted file */
  char data_pname[VOB_PNAME_TEXT_SIZE];
  /* Fs: the store. */
  tbs_dbid_t pred_version; /* the data predecessor the store worked from */
  char pred_cont[VOB_PNAME_TEXT_SIZE];
  char new_cont[VOB_PNAME_TEXT_SIZE];
  uint32_t cont_status;
  /* Dbw: the new version. */
  tbs_dbid_t version;
} branch_ckin_item_t;

/* Phase 1: the checks and the file's status, conversion of a text file (read transactions,
 * then none).  A null handle, branch, view uuid or event: 1001. */
QL_API tbs_status_t branch_checkin_atomic_prep(vobh_t vobh, tbs_dbid_t branch,
                                               branch_ckin_item_t *item);
/* Phase 2: stores the data through the type manager (no transaction). */
QL_API tbs_status_t branch_checkin_atomic_fs(vobh_t vobh, tbs_dbid_t branch,
                                             branch_ckin_item_t *item);
/* Phase 3: records the checkin inside the caller's write transaction, tested again (a
 * checkout or data predecessor changed since prep: 1034, after the retries). */
QL_API tbs_status_t branch_checkin_atomic_dbw(vobh_t vobh, tbs_dbid_t branch,
                                              branch_ckin_item_t *item);

QL_END_DECLS

#endif
