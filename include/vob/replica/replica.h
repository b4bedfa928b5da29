/*
 * Replication as the object-layer utilities ask of it: a replica's epoch row.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_REPLICA_REPLICA_H
#define VOB_REPLICA_REPLICA_H

#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The replica's epoch row: one entry per replica of the family, in `area`. */
QL_API tbs_status_t replica_get_epoch_row(vobh_t vobh, tbs_dbid_t replica, stg_area_t area,
                                          vob_epoch_row_entry_t **entries, int32_t *count);
QL_API tbs_status_t replica_free_epoch_row(vobh_t vobh, tbs_dbid_t replica,
                                           vob_epoch_row_entry_t *entries, int32_t count);

QL_END_DECLS

#endif
