/*
 * The trim of a replicated VOB's operation log: its oldest entries go in batches, each batch in
 * a write transaction of its own.  The payloads of branch creation, checkout and checkin, whose
 * form follows the VOB's feature level: a store routine encodes the newest form the level
 * allows, a get routine checks that this VOB accepts an entry's form and turns its oids into
 * dbids.  The configuration records a replayed checkin of a derived object carries.  The
 * replay of received entries through the write operations that made them, and the text form
 * of entries for people.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_REPLICA_OPLOG_W_H
#define VOB_REPLICA_OPLOG_W_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <rpc/rpc.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* Deletes the log's oldest entries: with `by_time` those created before `time_limit` (the low
 * 32 bits compared, unsigned), else those whose order is at most `order_limit`.  Batches of
 * QUILLON_MAX_OPLOG_TRIM_ENTRIES entries (1 to 100, else 100; read on every call).  *count is
 * 0 first and, on success, the number deleted; a failure leaves the batches committed before
 * it deleted.  An unreplicated VOB is left alone. */
QL_API tbs_status_t oplog_trim_entries(vobh_t vobh, int by_time, time_t time_limit,
                                       vob_oplog_order_t order_limit, int32_t *count);

/* --- Stored payloads of branch creation, checkout and checkin ---
 * A store routine fills `payload`, encodes it and hands back *length and *bytes, which live in
 * *encoded until the caller's oplog_encode_free; on failure it frees the stream itself.  File
 * statuses come in the database form.  A get routine decodes entry->payload into `payload`;
 * the entry's kind must be the decoded one (1072), the VOB's feature level must accept the
 * form (1043), and an oid missing here is saved with oplog_save_missing_oid (1028).  A kind
 * the routine does not read: "Unexpected error.\n", 1001, no output filled.  On failure the
 * decoded payload is freed; on success the mkbranch and checkout gets leave it in `payload`
 * (the checkout's view texts point into it) and the checkin gets hand it over in *decoded;
 * either way the caller frees it with oplog_decode_free. */

/* Kind 33 up to level 1, 139 at 2 to 4, 170 from 5. */
QL_API tbs_status_t oplog_store_mkbranch(vobh_t vobh, const tbs_oid_t *elem_oid,
                                         const tbs_oid_t *branch_oid,
                                         const tbs_oid_t *brtype_oid,
                                         const tbs_oid_t *from_ver_oid,
                                         const tbs_oid_t *zero_ver_oid,
                                         const tbs_fstat_db_t *branch_fstat,
                                         const tbs_fstat_db_t *zero_ver_fstat, int mkelem_master,
                                         size_t *length, char **bytes, vob_oplog_data_t *payload,
                                         XDR **encoded);
/* Kind 33 gives *mkelem_master 0. */
QL_API tbs_status_t oplog_get_mkbranch(vobh_t vobh, tbs_dbid_t *elem, tbs_oid_t *branch_oid,
                                       tbs_dbid_t *brtype, tbs_dbid_t *from_ver,
                                       tbs_oid_t *zero_ver_oid, tbs_fstat_db_t *branch_fstat,
                                       tbs_fstat_db_t *zero_ver_fstat, int *mkelem_master,
                                       const vob_oplog_ent_t *entry, vob_oplog_data_t *payload);
/* Kind 36 up to level 0, 113 at 1, 134 at 2 to 4, 171 at 5, 175 from 6.  `branch` and `pred`
 * are stored as oids (0: the null oid).  Kind 175 carries `reserve` in its pending_reserve
 * field and `pending_reserve` in its reserve field. */
QL_API tbs_status_t oplog_store_checkout(vobh_t vobh, const tbs_oid_t *ckout_ver_oid,
                                         const tbs_fstat_db_t *ver_fstat, tbs_dbid_t branch,
                                         tbs_dbid_t pred, uint32_t pred_num,
                                         const char *view_host, const char *view_host_pname,
                                         const tbs_uuid_t *view_uuid, int reserve,
                                         int pending_reserve, int not_master_ok, size_t *length,
                                         char **bytes, vob_oplog_data_t *payload, XDR **encoded);
/* Kind 36 gives *pred 0 and leaves *pred_num alone; kinds 36 and 113 give *not_master_ok 0;
 * only kind 175 gives a nonzero *pending_reserve. */
QL_API tbs_status_t oplog_get_checkout(vobh_t vobh, tbs_oid_t *ckout_ver_oid,
                                       tbs_fstat_db_t *ver_fstat, tbs_dbid_t *branch,
                                       tbs_dbid_t *pred, uint32_t *pred_num,
                                       const char **view_host, const char **view_host_pname,
                                       tbs_uuid_t *view_uuid, int *reserve, int *pending_reserve,
                                       int *not_master_ok, const vob_oplog_ent_t *entry,
                                       vob_oplog_data_t *payload);
/* Kind 38 up to level 4, 172 from 5. */
QL_API tbs_status_t oplog_store_checkin(vobh_t vobh, const tbs_oid_t *ver_oid, uint32_t ver_num,
                                        const tbs_fstat_db_t *ver_fstat,
                                        const tbs_oid_t *ckout_ver_oid, size_t *length,
                                        char **bytes, vob_oplog_data_t *payload, XDR **encoded);
QL_API tbs_status_t oplog_get_checkin(vobh_t vobh, tbs_oid_t *ckout_ver_oid, tbs_oid_t *ver_oid,
                                      tbs_fstat_db_t *ver_fstat, uint32_t *ver_num,
                                      const vob_oplog_ent_t *entry, vob_oplog_data_t *payload,
                                      vob_oplog_data_t **decoded);
/* Kind 39 up to level 4, 173 from 5; `count` names and directory-element oids. */
QL_API tbs_status_t oplog_store_checkin_do(vobh_t vobh, const tbs_oid_t *ver_oid,
                                           uint32_t ver_num, const tbs_fstat_db_t *ver_fstat,
                                           const tbs_oid_t *ckout_ver_oid, int32_t count,
                                           const char *const *names,
                                           const tbs_oid_t *nsdir_elem_oids, size_t *length,
                                           char **bytes, vob_oplog_data_t *payload,
                                           XDR **encoded);
/* *names points into the decoded payload; *nsdir_elems is a new array of *count dbids
 * (stg_malloc, NULL for none) that the caller frees with stg_free. */
QL_API tbs_status_t oplog_get_checkin_do(vobh_t vobh, tbs_oid_t *ckout_ver_oid,
                                         tbs_oid_t *ver_oid, tbs_fstat_db_t *ver_fstat,
                                         uint32_t *ver_num, int32_t *count, char ***names,
                                         tbs_dbid_t **nsdir_elems, const vob_oplog_ent_t *entry,
                                         vob_oplog_data_t *payload, vob_oplog_data_t **decoded);

/* --- Configuration records of a replayed checkin of a derived object ---
 * `counter` (may be NULL) counts the records stored for one checkin; at each multiple of 1000
 * the open transaction levels are committed and opened again (oplog_flush_trans).  A failure
 * leaves the records made before it in the caller's transaction. */

/* The record of `part` with its nested parts; *cr its handle. */
QL_API tbs_status_t oplog_store_cr(const vob_oplog_cr_t *part, vobh_t vobh, vob_cr_h_t *cr,
                                   int32_t *counter);
/* One handle in handles[i] for each of part's sub-records: kind 1 the record that built that
 * derived object (1028 with its oid saved when missing), kind 2 its nested part stored, any
 * other kind "Unexpected error.\n" 1001. */
QL_API tbs_status_t oplog_store_sub_cr(vobh_t vobh, const vob_oplog_cr_t *part,
                                       vob_cr_h_t *handles, int32_t *counter);
/* The record of `part` alone, given its sub-records' handles: the first derived object's
 * record when it has one (its data replaced by part's when it names a view), else a new one. */
QL_API tbs_status_t oplog_store_one_cr(vobh_t vobh, const vob_oplog_cr_t *part,
                                       const vob_cr_h_t *subs, vob_cr_h_t *cr);
/* Commits every open transaction level and starts as many write transactions again; 0 at
 * once without a write transaction. */
QL_API tbs_status_t oplog_flush_trans(vobh_t vobh);

/* --- Replay of received entries ---
 * The caller has put the handle into replay mode with the exporting replica (ob_set_replay);
 * these leave the mode alone.  What they print follows the tracing of "vob/oplog_replay", read
 * once per process (oplog_replay_init_trace). */

/* Applies `entry` through the write operation of its kind; `text` goes to the branch creation
 * and checkin kinds only, `view` (NULL or empty for none) names file-system objects when the
 * entry is printed.  An operation that reports a concurrent change (1034, 1035) is run again
 * at once, at most 10 times in all, then 1001.  0 when the entry was applied, was applied
 * before, or named an object this VOB lacks and was recorded in the log as skipped (an event
 * on the VOB object says so); otherwise the failure. */
QL_API tbs_status_t oplog_replay_entry(vobh_t vobh, const vob_oplog_ent_t *entry,
                                       const char *text, const char *view);
/* A NULL-terminated run of label entries, all "mklabel" (44) or all "rmlabel" (45), in one
 * batch operation; `ignored` is not read.  Empty: 0.  Mixed kinds: nothing applied, the invalid
 * arguments reported, 1072.  A batch records no skipped entries. */
QL_API tbs_status_t oplog_replay_entries_in_batch(vobh_t vobh,
                                                  const vob_oplog_ent_t *const *entries,
                                                  const char *ignored, const char *view);
/* Sets the replay's print switches from the tracing of "vob/oplog_replay" on the first call;
 * later calls do nothing. */
QL_API void oplog_replay_init_trace(void);

/* --- Text form of entries ---
 * Every line goes through the message layer with one kind per entry. */

/* oplog_dump_entry_genl with message kind 0. */
QL_API tbs_status_t oplog_dump_entry(vobh_t vobh, const vob_oplog_ent_t *entry, int long_form,
                                     int payload, int names, const char *view);
/* Prints `entry`: the one-line summary, or with `long_form` its generic fields; with `payload`
 * then its members (the names of the objects with `names`, file-system objects through `view`).
 * Kind 0 prints nothing.  The dump's message kind is `kind` for the call and restored after. */
QL_API tbs_status_t oplog_dump_entry_genl(vobh_t vobh, const vob_oplog_ent_t *entry,
                                          int long_form, int payload, int names,
                                          const char *view, int kind);
/* The members of one decoded payload; a kind without members prints "Operation not supported"
 * and answers 1001. */
QL_API tbs_status_t oplog_dump_data(vobh_t vobh, const vob_oplog_data_t *payload, int names,
                                    const char *view);
/* One object member: "<label>= <oid>", with `names` the object's name in parentheses (with its
 * meta-type when `with_mtype`), wrapped onto a second line past 70 characters.  A failed lookup
 * other than "not found" leaves the line open and answers its status. */
QL_API tbs_status_t oplog_dump_print_obj(vobh_t vobh, const tbs_oid_t *oid, const char *view,
                                         const char *label, int names, int with_mtype);
/* A policy's meta-type and ACL pairs, each ACL with that meta-type's permission names; a pair
 * that cannot be printed says which call failed and the next follows. */
QL_API void oplog_dump_policy_acls(const vob_oplog_policy_acl_t *list, int32_t count);

QL_END_DECLS

#endif
