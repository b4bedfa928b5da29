/*
 * The trim of a replicated VOB's operation log: its oldest entries go in batches, each batch in
 * a write transaction of its own.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_REPLICA_OPLOG_W_H
#define VOB_REPLICA_OPLOG_W_H

#include <time.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Deletes the log's oldest entries: with `by_time` those created before `time_limit` (the low
 * 32 bits compared, unsigned), else those whose order is at most `order_limit`.  Batches of
 * QUILLON_MAX_OPLOG_TRIM_ENTRIES entries (1 to 100, else 100; read on every call).  *count is
 * 0 first and, on success, the number deleted; a failure leaves the batches committed before
 * it deleted.  An unreplicated VOB is left alone. */
QL_API tbs_status_t oplog_trim_entries(vobh_t vobh, int by_time, time_t time_limit,
                                       vob_oplog_order_t order_limit, int32_t *count);

QL_END_DECLS

#endif
