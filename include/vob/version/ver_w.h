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
#include "tbs/tbs_fstat.h"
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

/* Container status: what the type manager reports about the source container and what the
 * database then records (ver_store_data_write, ver_upd_cont_del_old). */
#define VER_CONT_NONE 0     /* a failed store */
#define VER_CONT_UNUSED 1   /* no new container; the old one is no longer needed */
#define VER_CONT_NEW 2      /* the data went into a new container at the new pathname */
#define VER_CONT_IN_PLACE 3 /* the data was added to the old container in place */
#define VER_CONT_REPLACE 4  /* a new file replaced the old container at the new pathname */

/* The type-manager step of storing a version's data, with the data predecessor's facts given:
 * no source version runs create_element (status 4); number 0 with the source version the data
 * predecessor runs create_branch; a data pathname runs create_version (identical data accepted
 * for number 0 or with `identical_ok`); anything else is "Unexpected error." and 1001.  The
 * event time (`time_lo`, `time_hi`: seconds) reaches the manager as hexadecimal text.  No
 * transaction may be open.  *cont_status 0 on failure. */
QL_API tbs_status_t ver_store_data_upd_cont_tsop_full(
    vobh_t vobh, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
    const tbs_oid_t *branch_oid, tbs_dbid_t eltype, tbs_dbid_t pool, uint32_t ver_num,
    uint32_t time_lo, uint32_t time_hi, int identical_ok, const char *data_pname,
    tbs_dbid_t src_version, tbs_dbid_t pred_version, const tbs_oid_t *pred_oid,
    uint32_t pred_num, const tbs_oid_t *pred_branch_oid, const char *pred_cont,
    const tbs_fstat_full_t *fstat, size_t size, char *new_cont, uint32_t *cont_status);
/* The same with the file status in database form. */
QL_API tbs_status_t ver_store_data_upd_cont_tsop(
    vobh_t vobh, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
    const tbs_oid_t *branch_oid, tbs_dbid_t eltype, tbs_dbid_t pool, uint32_t ver_num,
    uint32_t time_lo, uint32_t time_hi, int identical_ok, const char *data_pname,
    tbs_dbid_t src_version, tbs_dbid_t pred_version, const tbs_oid_t *pred_oid,
    uint32_t pred_num, const tbs_oid_t *pred_branch_oid, const char *pred_cont,
    tbs_fstat_db_t *fstat, size_t size, char *new_cont, uint32_t *cont_status);
/* Stores a version's data: checks the data file's size against large-file support (1077),
 * finds the source version's data predecessor and its container (one read transaction) and
 * runs ver_store_data_upd_cont_tsop_full.  `data_pname` may be NULL or empty (no data file);
 * *pred_version is the data predecessor, `pred_cont` (of `pred_size` bytes) its container's
 * pathname.  No transaction may be open. */
QL_API tbs_status_t ver_store_data_upd_cont_full(
    vobh_t vobh, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
    const tbs_oid_t *branch_oid, tbs_dbid_t eltype, tbs_dbid_t pool, uint32_t ver_num,
    tbs_dbid_t src_version, const char *data_pname, uint32_t time_lo, uint32_t time_hi,
    const tbs_fstat_full_t *fstat, int identical_ok, tbs_dbid_t *pred_version,
    size_t pred_size, char *pred_cont, size_t size, char *new_cont, uint32_t *cont_status);
/* The same with the file status in database form. */
QL_API tbs_status_t ver_store_data_upd_cont(
    vobh_t vobh, const tbs_oid_t *ver_oid, const tbs_oid_t *elem_oid,
    const tbs_oid_t *branch_oid, tbs_dbid_t eltype, tbs_dbid_t pool, uint32_t ver_num,
    tbs_dbid_t src_version, const char *data_pname, uint32_t time_lo, uint32_t time_hi,
    tbs_fstat_db_t *fstat, int identical_ok, tbs_dbid_t *pred_version, size_t pred_size,
    char *pred_cont, size_t size, char *new_cont, uint32_t *cont_status);
/* Records the version's container by container status (write transaction): 1 nothing; 2 a new
 * container record of `new_cont`; 3 the source version's container; 4 the source version's
 * container renamed to `new_cont` (without a source version as 2); any other 1001. */
QL_API tbs_status_t ver_store_data_write(vobh_t vobh, tbs_dbid_t version, const char *new_cont,
                                         tbs_dbid_t src_version, uint32_t cont_status);
/* Cleans up the old container in the element's pool after the data was stored (no
 * transaction): 1 deletes `old_cont`, 4 replaces it by `new_cont`, 2 and 3 nothing, any other
 * 1001.  The pool operations' own results are not checked. */
QL_API tbs_status_t ver_upd_cont_del_old(vobh_t vobh, tbs_dbid_t element, const char *old_cont,
                                         uint32_t cont_status, const char *new_cont);
/* Records a container after a version's data was removed from it (write transaction): 4 sets
 * its pathname to `new_cont`, 1 and 3 nothing, any other 1001. */
QL_API tbs_status_t ver_del_data_write(vobh_t vobh, tbs_dbid_t container, const char *new_cont,
                                       uint32_t cont_status);

QL_END_DECLS

#endif
