/*
 * File contents moved between a workspace and a VOB's host through the file copy service, with
 * a one-entry connection cache that a scope load keeps from its first transfer to its end.
 *
 * Defaults for this header: returns are tbs_status_t: 0; 1002 when the VOB is not reached
 * through the file copy service (the caller then copies by pathname, and no message is
 * printed); any other failure after "Unable to copy ... to ...".  A NULL cache means no reuse.
 */
#ifndef VIEW_WS_WS_XFER_H
#define VIEW_WS_WS_XFER_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

typedef struct ws_xfer_cache ws_xfer_cache_t;

/* Fetches `source` on the VOB's host into the local `destination`; *cache is made when NULL. */
QL_API tbs_status_t ws_xfer_recvfile(int is_vob_object, const tbs_uuid_t *replica_uuid,
                                     const char *source, const char *destination,
                                     ws_xfer_cache_t **cache);
/* Stores the local `source` as `destination` on the VOB's host. */
QL_API tbs_status_t ws_xfer_sendfile(int is_vob_object, const tbs_uuid_t *replica_uuid,
                                     const char *source, const char *destination,
                                     ws_xfer_cache_t **cache);
/* Closes the cached connection and frees the record; NULL is accepted. */
QL_API void ws_xfer_free_cache(ws_xfer_cache_t *cache);

QL_END_DECLS

#endif
