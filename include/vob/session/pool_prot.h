/*
 * Container protection: the owner, mode and (where the VOB enforces ACLs) effective ACL an
 * element's containers carry, applied now to one container or deferred into a batch applied
 * later in few requests, and the comparison of a container's protection with the computed
 * one.  Containers that cannot be protected are recorded by their element in the problem log
 * "err_elem_oid_log" of the temporary directory (started afresh by the first entry of a
 * process).
 *
 * Defaults for this header: calls take the VOB handle first and return a tbs status; container
 * names are relative to their pool; an ACL argument (NULL: the element's effective ACL where
 * ACLs are enforced) is used as given and only where ACLs are enforced.  Threads: the bound
 * thread.
 */
#ifndef VOB_SESSION_POOL_PROT_H
#define VOB_SESSION_POOL_PROT_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"
#include "vob/session/vobsvr_xdr.h"

QL_BEGIN_DECLS

/* A batch of deferred containers (opaque; NULL while empty). */
typedef struct pool_prot_batch pool_prot_batch_t;
/* Most containers a batch holds before it is applied. */
#define POOL_PROT_BATCH_MAX 50

/* Protects `name` of `pool` for `element` now. */
QL_API tbs_status_t pool_fix_container_protection(vobh_t vobh, tbs_dbid_t pool,
                                                  tbs_dbid_t element,
                                                  const vob_eacl_obj_mappable_t *acl,
                                                  const char *name);
/* Adds the container to *batch: a batch of another protection (VOB, mode, owner, ACL ...) is
 * applied first and a new one started; the 50th container applies the batch and empties the
 * handle.  Returns the first failure of an application or of the protection's computation. */
QL_API tbs_status_t pool_fix_container_protection_defer(vobh_t vobh, tbs_dbid_t pool,
                                                        tbs_dbid_t element,
                                                        const vob_eacl_obj_mappable_t *acl,
                                                        const char *name,
                                                        pool_prot_batch_t **batch);
/* Applies the batch (nothing for NULL) and empties the handle. */
QL_API tbs_status_t pool_fix_container_protection_execute(pool_prot_batch_t **batch);
/* Discards the batch and empties the handle. */
QL_API tbs_status_t pool_fix_container_protection_abort(pool_prot_batch_t **batch);
/* The server's comparison of the container's protection with the element's: *result and
 * *report (a heap text released with stg_free, or NULL).  Refused inside a transaction. */
QL_API tbs_status_t pool_check_container_protections(vobh_t vobh, tbs_dbid_t pool,
                                                     const char *name, tbs_dbid_t element,
                                                     uint32_t *result, char **report);

QL_END_DECLS

#endif
