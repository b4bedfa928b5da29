/*
 * The identity files of a VOB storage directory: `vob_oid` and `replica_uuid`.
 *
 * Defaults for this header: calls return a tbs status; on failure the identifier read is
 * null; quiet suppresses the messages.
 */
#ifndef VOB_SESSION_MAP_STG_H
#define VOB_SESSION_MAP_STG_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

QL_API tbs_status_t map_read_vob_oid(const char *stg_pname, int quiet, tbs_oid_t *vob_oid);
/* TBS_ST_ENOENT (1052) when the storage directory has no `replica_uuid` file. */
QL_API tbs_status_t map_read_replica_uuid(const char *stg_pname, int quiet,
                                          tbs_uuid_t *replica_uuid);

QL_END_DECLS

#endif
