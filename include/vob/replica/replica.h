/*
 * What the replication subsystem gives the object layer: epoch rows (per replica, the
 * highest operation-log id of each replica held there) and the oid a replay missed.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_REPLICA_REPLICA_H
#define VOB_REPLICA_REPLICA_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_repl.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/oplog_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The replica's epoch row, its entries allocated from `area`. */
QL_API tbs_status_t replica_get_epoch_row(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                                          vob_epoch_row_entry_t **entries, int32_t *count);
QL_API tbs_status_t replica_free_epoch_row(vobh_t vobh, tbs_dbid_t replica,
                                           vob_epoch_row_entry_t *entries, int32_t count);
/* The pair the row of `row_replica` holds for `entry_replica`. */
QL_API tbs_status_t replica_get_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                                tbs_dbid_t entry_replica,
                                                vob_epoch_row_entry_t *pair);
/* Sets one entry of the row of `row_replica` (the VOB owner or a privileged user only; a
 * deleted replica's row unless `flag`).  A replica's own entry goes into the local row too;
 * the local replica's own entry resets the log's current id, only while it awaits recovery. */
QL_API tbs_status_t replica_set_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                                const vob_epoch_row_entry_t *pair, int flag);
/* Writes one entry into the row of `row_replica` only (the VOB owner or a privileged user, a
 * replica not deleted).  The local replica's own entry is never stored in a row: refused as an
 * internal error (1001). */
QL_API tbs_status_t replica_restore_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                                    const vob_epoch_row_entry_t *pair);
/* 1 in *flag when the replica awaits recovery (restored from a backup). */
QL_API tbs_status_t replica_is_awaiting_recovery(vobh_t vobh, tbs_dbid_t replica, int *flag);
/* 0 unless the replica is deleted: then 1001 with a message, except while replaying with the
 * VOB object's import switch on (a warning naming the replica).  No transaction of its own. */
QL_API tbs_status_t replica_ensure_not_removed(vobh_t vobh, tbs_dbid_t replica);
/* The replica's recorded feature level; -1 (and 0) when none is recorded. */
QL_API tbs_status_t replica_get_feature_level(vobh_t vobh, tbs_dbid_t replica,
                                              vob_feature_level_t *level);
/* *allowed 1 when every replica but the local one and `ignored` (0: none) is deleted, so that
 * replication may be turned off; 0 at the first other live replica. */
QL_API tbs_status_t replica_disable_is_allowed(vobh_t vobh, tbs_dbid_t ignored, int *allowed);
/* Remembers, for the replay's error report, an oid a replayed entry named that is missing. */
QL_API void oplog_save_missing_oid(const tbs_oid_t *oid);

/* The default replica type "unfiltered" (well-known object 20) of a VOB being created. */
QL_API tbs_status_t rptype_define_default(vobh_t vobh, const vob_event_info_t *event);
/* The local replica "original" (well-known object 21) of a VOB being created, with `uuid`. */
QL_API tbs_status_t replica_define_default(vobh_t vobh, const tbs_uuid_t *uuid,
                                           const vob_event_info_t *event);
/* Raises the recorded feature level of `replica` (0: the local replica), logged. */
QL_API tbs_status_t replica_raise_feature_level(vobh_t vobh, tbs_dbid_t replica, int32_t level,
                                                int32_t flags, const vob_event_info_t *event,
                                                const vob_oplog_ent_t *entry);

QL_END_DECLS

#ifdef __cplusplus
namespace vob::replica {
// The oid oplog_save_missing_oid kept last (the null oid before any).
QL_API const tbs_oid_t &missing_oid();
}  // namespace vob::replica
#endif

#endif
