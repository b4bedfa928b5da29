/*
 * The file-system driver's knowledge of mounted VOBs: the mount directory of a VOB or replica,
 * the VOB facts of a mount, and a replica's pool maps.
 *
 * Defaults for this header: calls return a tbs status; buffers come with their sizes.
 */
#ifndef VOB_SESSION_MFS_H
#define VOB_SESSION_MFS_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The mount directory of the VOB `vob_oid`; *value is the driver's returned word. */
QL_API tbs_status_t mfs_vob_oid_to_mount_dir_pname(const tbs_oid_t *vob_oid, size_t size,
                                                   char *buffer, int32_t *value);
/* The mount directory of the replica `replica_uuid`. */
QL_API tbs_status_t mfs_replica_uuid_to_mount_dir_pname(const tbs_uuid_t *replica_uuid,
                                                        size_t size, char *buffer);
/* The VOB facts of the mount that holds `pname`; every output may be NULL (size 0);
 * *by_driver is 1 when the driver answered. */
QL_API tbs_status_t mfs_mount_pname_to_vob_info(const char *pname, int lookup, int try_ws,
                                                tbs_oid_t *vob_oid, tbs_uuid_t *replica_uuid,
                                                size_t tag_size, char *tag, size_t stg_size,
                                                char *stg, size_t host_size, char *host,
                                                size_t local_size, char *local,
                                                int32_t *by_driver);
/* (Re)loads the handle's pool maps; the two arguments pass through to the registry read. */
QL_API tbs_status_t map_fill_in_poolmaps(vobh_t vobh, int32_t pass1, int32_t pass2);

QL_END_DECLS

#endif
