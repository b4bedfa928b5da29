/*
 * Registry lookups of VOB replicas: the facts of one replica from its `vob_object` and
 * `vob_tag` entries, a replica of a VOB family that has a tag in a region, and the tag entries
 * of a replica.
 *
 * Defaults for this header: calls return a tbs status (the registry's own, TBS_ST_NOT_FOUND
 * where said, TBS_ST_ENAMETOOLONG when a usable storage pathname does not fit); messages are
 * printed as errors unless quiet.  A NULL registry host means the default one, a NULL region
 * the process's default region.  Buffers come with their sizes; an optional buffer is NULL with
 * size 0.
 */
#ifndef VOB_SESSION_MAP_RGY_H
#define VOB_SESSION_MAP_RGY_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/*
 * The host and host-local pathname of a replica's `vob_object` entry and, from the region's
 * `vob_tag` entry, the usable storage pathname (the host-local pathname on this host, else the
 * global pathname through the prefix map).  Tag-lookup mode 1 reads no host from the tag
 * entry; with no storage buffer, `check` 0 and mode 1 the tag registry is not read at all.
 */
QL_API tbs_status_t map_rgy_get_replica_info(const tbs_uuid_t *replica_uuid, int quiet,
                                             const char *rgy_host, const char *region,
                                             int mode, int check, size_t host_size, char *host,
                                             size_t local_size, char *local, size_t stg_size,
                                             char *stg);
/*
 * The first replica of the family `vob_oid` that has a tag entry in `region`: its tag, host,
 * host-local and usable storage pathnames, its uuid, and *more 1 when more than one replica
 * or tag entry qualified.  Returns 0, TBS_ST_NOT_FOUND, or the walk's failure.
 */
QL_API tbs_status_t map_rgy_get_tag_by_uuid(const char *region, const tbs_oid_t *vob_oid,
                                            int quiet, size_t tag_size, char *tag,
                                            size_t host_size, char *host, size_t local_size,
                                            char *local, size_t stg_size, char *stg,
                                            tbs_uuid_t *replica_uuid, int32_t *more);
/*
 * Counts the region's tag entries of a replica; the first whose items can be read gives its
 * tag, host and global pathname to the buffers given.  Returns 0 with *count at least 1, or
 * TBS_ST_NOT_FOUND.
 */
QL_API tbs_status_t map_rgy_find_tag_entry(const char *region, const tbs_uuid_t *replica_uuid,
                                           int quiet, size_t tag_size, char *tag,
                                           size_t host_size, char *host, size_t global_size,
                                           char *global, int32_t *count);
/* map_rgy_get_replica_info with the caller's buffers, mode 0, the check on, and the default
 * registry host and region. */
QL_API tbs_status_t map_rgy_getinfo_from_uuid(const tbs_uuid_t *replica_uuid, int quiet,
                                              size_t host_size, char *host, size_t local_size,
                                              char *local, size_t stg_size, char *stg);
/* The default region's tag of a replica of the VOB family `vob_oid`. */
QL_API tbs_status_t map_get_default_vobtag_by_oid(const tbs_oid_t *vob_oid, int quiet,
                                                  size_t size, char *buffer);
/* The same for the VOB whose storage directory is `stg_pname`. */
QL_API tbs_status_t map_get_default_vobtag_by_stgpname(const char *stg_pname, int quiet,
                                                       size_t size, char *buffer);

QL_END_DECLS

#endif
