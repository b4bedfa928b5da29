/*
 * Containers: the files that hold the data of versions and derived objects inside storage
 * pools.  Their names and placement (two directory levels from the hash of an oid), temporary
 * containers, making them permanent, replacing, renaming and deleting them, all through the
 * VOB's vob server.
 *
 * Defaults for this header: calls take the VOB handle and the pool first and return a tbs
 * status; container names are relative to the pool's directory ("\" separated); output names
 * go into the caller's buffer of `size` bytes (1084 after "String buffer too small." when they
 * do not fit).  A vob-server failure is returned after a message naming the operation.
 * Threads: the bound thread; the temporary-name counter is process-wide.
 */
#ifndef VOB_SESSION_POOL_CTR_H
#define VOB_SESSION_POOL_CTR_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* --- Temporary containers, placed by `oid` (the element's, the derived object's or the
 * version's); the server receives the status record's type and its mode with 0622 added --- */

QL_API tbs_status_t pool_create_tmp_source_container(vobh_t vobh, tbs_dbid_t pool,
                                                     const tbs_oid_t *oid,
                                                     const tbs_fstat_db_t *fstat, size_t size,
                                                     char *name);
QL_API tbs_status_t pool_create_tmp_source_container_full(vobh_t vobh, tbs_dbid_t pool,
                                                          const tbs_oid_t *oid,
                                                          const tbs_fstat_full_t *fstat,
                                                          size_t size, char *name);
/* Refused inside a transaction (the internal error "Can't perform operation ... while
 * transaction in progress" and 1001), as are the later derived and cleartext calls. */
QL_API tbs_status_t pool_create_tmp_derived_container(vobh_t vobh, tbs_dbid_t pool,
                                                      const tbs_oid_t *oid,
                                                      const tbs_fstat_db_t *fstat, size_t size,
                                                      char *name);
QL_API tbs_status_t pool_create_tmp_cltxt_container(vobh_t vobh, tbs_dbid_t pool,
                                                    const tbs_oid_t *oid,
                                                    const tbs_fstat_db_t *fstat, size_t size,
                                                    char *name);

/* --- Permanent containers --- */

/* The leaf "<manager id>-<element oid, 32 hex digits>" beside the temporary container,
 * protected for the element (owner from `fstat`, the effective ACL of `rolemap`, or of the
 * role map of the object `prot_oid`, where ACLs are enforced).  A manager without an id is an
 * internal error (1001) and nothing is sent. */
QL_API tbs_status_t pool_make_source_container_permanent(
    vobh_t vobh, tbs_dbid_t pool, const tbs_oid_t *elem_oid, const tbs_oid_t *prot_oid,
    tbs_dbid_t rolemap, const tbs_fstat_db_t *fstat, const char *mgr, const char *tmp,
    size_t size, char *perm);
/* The leaf of the derived object's oid beside the temporary container; the reply's size and
 * time to *size_out and *time (each NULL allowed). */
QL_API tbs_status_t pool_make_derived_container_permanent(vobh_t vobh, tbs_dbid_t pool,
                                                          const tbs_oid_t *do_oid,
                                                          const char *tmp, size_t size,
                                                          char *perm, uint64_t *size_out,
                                                          struct timeval *time);
/* The cleartext name of a version ("<oid>" or "<oid>.<suffix>") with its placement; no
 * directory is made. */
QL_API tbs_status_t pool_gen_cltxt_container_pname(vobh_t vobh, tbs_dbid_t pool,
                                                   const tbs_oid_t *ver_oid, const char *suffix,
                                                   size_t size, char *name);
/* Both names given; an existing `perm` (1067) is returned without a message. */
QL_API tbs_status_t pool_make_cltxt_container_permanent(vobh_t vobh, tbs_dbid_t pool,
                                                        const tbs_oid_t *ver_oid,
                                                        const char *tmp, const char *perm);

/* --- Other operations --- */

/* Empty names do nothing (0); failures print their warning. */
QL_API tbs_status_t pool_replace_container(vobh_t vobh, tbs_dbid_t pool, const char *name,
                                           const char *replacement);
QL_API tbs_status_t pool_delete_container(vobh_t vobh, tbs_dbid_t pool, const char *name);
/* The directory of the containers of the element `elem_oid` ("." without one). */
QL_API tbs_status_t pool_get_related_source_container_dir(vobh_t vobh, tbs_dbid_t pool,
                                                          const tbs_oid_t *elem_oid, size_t size,
                                                          char *dir);
/* For the object layer's storage checker: renames the source container `current` to its
 * permanent leaf with a unique tag (placed by `place_oid`, named by `name_oid`), at most five
 * tags tried; outside transactions.  A manager without an id is an internal error (1001). */
QL_API tbs_status_t pool_rename_source_container(vobh_t vobh, tbs_dbid_t pool,
                                                 const tbs_oid_t *place_oid,
                                                 const tbs_oid_t *name_oid, const char *mgr,
                                                 const char *current, size_t size, char *out);

QL_END_DECLS

#endif
