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
#include "tbs/vob_xdr_repl.h"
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
/* Sets one entry of the row of `row_replica`. */
QL_API tbs_status_t replica_set_epoch_row_entry(vobh_t vobh, tbs_dbid_t row_replica,
                                                const vob_epoch_row_entry_t *pair, int flag);
/* Remembers, for the replay's error report, an oid a replayed entry named that is missing. */
QL_API void oplog_save_missing_oid(const tbs_oid_t *oid);

QL_END_DECLS

#endif
