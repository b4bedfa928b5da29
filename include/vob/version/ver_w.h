/*
 * Writes on single versions ("vob/ver"): the version object itself, its labels (also replayed
 * from other replicas' operation-log entries, one at a time or many in one transaction), merge
 * arrows, task links, and the storing of its data through the type manager with the record of
 * the container that holds it.
 *
 * Defaults for this header: calls return a tbs status, take the VOB handle first and run in
 * (or nest into) the handle's write transaction, except the storing entries, which must be
 * called outside any transaction.  ver_drop_label is declared in vob/version/ver.h.
 */
#ifndef VOB_VERSION_VER_W_H
#define VOB_VERSION_VER_W_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_mastership.h"
#include "vob/version/ver.h"

QL_BEGIN_DECLS

/* --- The version object, labels, merge arrows and task links --- */

/* A version object of meta-type `mtype` (8, 3 or 6; any other is refused, traced or not) for
 * `element`, with `oid` (NULL or the null id: a new one) and `ref` as the database's second
 * object reference (0 for none).  `fstat` (may be NULL: a fresh one for the meta-type with
 * the VOB's clock and no owner) is copied without its inode and access time.  Entered in
 * the caches; its creation event (kind 1) names the element.  *version 0 on failure. */
QL_API tbs_status_t ver_create(vobh_t vobh, const tbs_oid_t *oid, tbs_dbid_t element,
                               vob_mtype_t mtype, tbs_dbid_t ref, const vob_event_info_t *event,
                               const tbs_fstat_db_t *fstat, tbs_dbid_t *version);
/* ver_add_label_loggable with the log flag set. */
QL_API tbs_status_t ver_add_label(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                                  int replace, tbs_dbid_t element, const char *lbtype_name,
                                  vob_occurs_t occurs, const vob_event_info_t *event,
                                  const vob_oplog_ent_t *entry, tbs_dbid_t *previous);
/* Puts the label of `lbtype` on the version; a label of the type elsewhere in its scope (the
 * element for the occurrence rule 1, else the branch) moves only with `replace`.  `element`
 * (0), `lbtype_name` (NULL) and `occurs` (0) are looked up when not given.  *previous is the
 * version that carried the label (0 when none, the version itself when it did); 0 on
 * failure.  With `entry` a replayed "mklabel" entry names version and type and the label
 * moves; with `log` a replicated VOB logs the application. */
QL_API tbs_status_t ver_add_label_loggable(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                                           int replace, tbs_dbid_t element,
                                           const char *lbtype_name, vob_occurs_t occurs,
                                           const vob_event_info_t *event,
                                           const vob_oplog_ent_t *entry, int log,
                                           tbs_dbid_t *previous);
/* Replays the NULL-terminated array of "mklabel" entries of one replica in one transaction;
 * an entry naming an object this VOB lacks is skipped with an event on the VOB object and
 * still appended; any other failure undoes the whole batch. */
QL_API tbs_status_t ver_add_labels_loggable_in_batch(vobh_t vobh,
                                                     const vob_oplog_ent_t *const *entries,
                                                     int log);
/* ver_add_labels_loggable_in_batch for "rmlabel" entries through ver_drop_label. */
QL_API tbs_status_t ver_drop_labels_in_batch(vobh_t vobh, const vob_oplog_ent_t *const *entries,
                                             int log);
/* One merge arrow from each of contributors[0 .. count-1] to `version`, all of its element;
 * an existing arrow is refused, or with `replace` made again.  Without `full_check` the
 * hyperlink access checks are skipped below feature level 8 or with ACL enforcement 0 or 1.
 * Any failure leaves no arrow of the call. */
QL_API tbs_status_t ver_create_merges(vobh_t vobh, tbs_dbid_t version,
                                      const tbs_dbid_t *contributors, int32_t count, int replace,
                                      const vob_event_info_t *event, int full_check);
/* Deletes the merge arrow from `from` to `to` once the caller may remove hyperlinks of the
 * "Merge" type at `to`; 1002 when there is none. */
QL_API tbs_status_t ver_delete_merge(vobh_t vobh, tbs_dbid_t from, tbs_dbid_t to,
                                     const vob_event_info_t *event);
/* The task links of a version (obj_update_task and its kin, in a write transaction). */
QL_API tbs_status_t ver_update_task(vobh_t vobh, tbs_dbid_t version, const vob_task_info_t *task);
QL_API tbs_status_t ver_update_tasks(vobh_t vobh, tbs_dbid_t version, int replace, int32_t count,
                                     const char *const *names);
QL_API tbs_status_t ver_remove_task(vobh_t vobh, tbs_dbid_t version, const vob_task_info_t *task);
QL_API tbs_status_t ver_remove_all_tasks(vobh_t vobh, tbs_dbid_t version);

/* --- Storing a version's data and recording its container --- */

QL_END_DECLS

#endif
