/*
 * Mapping SID-based ACLs, role maps and single ACL identities between this host and a server
 * host: each user and group identity is mapped through the file-status mapping of
 * "credmap/credmap_map.h"; identities of other kinds are copied as they are.
 *
 * Defaults for this header: calls return a tbs status; a NULL ACL or role map gives a NULL
 * result and 0.  The new ACL or role map is the caller's, released with tbs_sid_acl_free or
 * tbs_rolemap_acl_free; on failure it is NULL.  Threads: the library lock.
 */
#ifndef CREDMAP_CREDMAP_ACL_H
#define CREDMAP_CREDMAP_ACL_H

#include "ql/export.h"
#include "tbs/tbs_acl.h"

QL_BEGIN_DECLS

/* Failure modes: stop at the first identity that does not map, drop it, or keep it as it is. */
#define CREDMAP_ACL_STRICT 0
#define CREDMAP_ACL_DROP 1
#define CREDMAP_ACL_KEEP 2
/* Some identity was dropped or kept unmapped. */
#define CREDMAP_STATUS_PARTIAL 1033

/* Strict; a mapped SID of another type than the host uses (NT for a Windows or same-domain
 * host, else UNIX) fails with 1072.  A failing identity prints message 41 or 40, then 30. */
QL_API int credmap_sid_acl_local_to_remote(const char *host, tbs_sid_acl_h_t acl,
                                           tbs_sid_acl_h_t *new_acl);
/* In `mode` (1072 for another); 1033 when some identity was dropped or kept.  Modes 0 and 1
 * print message 38 or 37, then 30, for a failing identity. */
QL_API int credmap_sid_acl_remote_to_local(const char *host, int mode, tbs_sid_acl_h_t acl,
                                           tbs_sid_acl_h_t *new_acl);
QL_API int credmap_rolemap_local_to_remote(const char *host, tbs_rolemap_acl_h_t map,
                                           tbs_rolemap_acl_h_t *new_map);
QL_API int credmap_rolemap_remote_to_local(const char *host, int mode, tbs_rolemap_acl_h_t map,
                                           tbs_rolemap_acl_h_t *new_map);
/* The identity's SID mapped in place for `host`; 1001 when it maps to nobody. */
QL_API int credmap_sid_acl_id_local_to_remote(const char *host, tbs_sid_acl_id_t *id);

QL_END_DECLS

#endif
