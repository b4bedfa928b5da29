/* Making a new replica's storage from an existing VOB: the dump of the existing VOB's
 * database, its load into the new storage, and the finish that makes the loaded database the
 * new replica's own.  Each runs outside any transaction and opens what it needs.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread. */
#ifndef VOB_OBJECT_OB_REPLICA_W_H
#define VOB_OBJECT_OB_REPLICA_W_H

#include "ql/export.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_status.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Dumps the VOB's database into `dump_dir`, made here, on the VOB host.  On success the
 * directory stays and the VOB object is left locked "Locked for replica dump"; on failure the
 * directory is removed and a lock this call set is undone. */
QL_API tbs_status_t ob_replica_dump(vobh_t vobh, const char *dump_dir);
/* Loads the dump in `dump_dir` into the VOB's database (with `schema` unless it is
 * OB_NOT_GIVEN). */
QL_API tbs_status_t ob_replica_load(vobh_t vobh, const char *dump_dir, int32_t schema);
/* Makes the replica of `replica_oid` the local one of the loaded database: it takes over the
 * old local replica's epoch row, its own log starts at 0 and every pool gets a new identity. */
QL_API tbs_status_t ob_replica_finish(vobh_t vobh, const tbs_oid_t *replica_oid);

QL_END_DECLS

#endif
