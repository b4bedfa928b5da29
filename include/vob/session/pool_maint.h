/*
 * Upkeep of storage pools: containers adopted into a pool's lost+found directory, scans of a
 * pool tree for containers, source container pathnames taken apart and classified, the vob
 * server's deferred-deletion question, and the pool's identity file checked and rewritten.
 *
 * Defaults for this header: calls take the VOB handle first and return a tbs status; names
 * are relative to the pool.  The adoption, the scan, the cursor release and the identity
 * refresh refuse to run while a transaction is open on the handle (1001).  Threads: the bound
 * thread.
 */
#ifndef VOB_SESSION_POOL_MAINT_H
#define VOB_SESSION_POOL_MAINT_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* One container a scan found. */
typedef struct pool_scan_entry {
  char *pname;       /* relative to the pool directory; a heap copy */
  uint32_t spare;    /* not filled in by the scan */
  int64_t atime;     /* last access, as the tree walk's status gives it */
  int64_t ctime;     /* creation */
  int64_t size;      /* bytes, from the same status */
  int64_t mtime;     /* last modification, from the same status */
} pool_scan_entry_t;

typedef struct pool_scan_cursor pool_scan_cursor_t;

/* *preserving 1 when the vob server keeps the container for deferred deletion. */
QL_API tbs_status_t pool_is_deferred_deletion_container(vobh_t vobh, tbs_dbid_t pool,
                                                        const char *name, int *preserving);
/* Moves the container `name` under the pool's "lost+found" (a copy when it cannot be renamed);
 * its name relative to "lost+found" into `out`. */
QL_API tbs_status_t pool_laf_adopt_container(vobh_t vobh, tbs_dbid_t pool, const char *name,
                                             int create_flag, size_t size, char *out);
/* Takes a source container's pathname apart: the type manager of its manager id, the element
 * oid and (tag_size non-zero) its tag. */
QL_API tbs_status_t pool_crack_source_cont_pname(vobh_t vobh, tbs_dbid_t pool,
                                                 const char *pname, size_t mgr_size, char *mgr,
                                                 tbs_oid_t *elem_oid, size_t tag_size,
                                                 char *tag);
/* *special 1 for temporary and tagged names, *tagged 1 for the tagged ones. */
QL_API tbs_status_t pool_check_source_container_pname(vobh_t vobh, tbs_dbid_t pool,
                                                      const char *pname, int *special,
                                                      int *tagged);
/* The next entries (at most `maximum`; their names freed by the caller with stg_free) of a
 * scan of the pool; a NULL cursor starts one.  The call after the last batch answers no
 * entries and clears the cursor; pool_cursor_free ends a scan early. */
QL_API tbs_status_t pool_next_containers(vobh_t vobh, tbs_dbid_t pool,
                                         pool_scan_cursor_t **cursor, int32_t maximum,
                                         pool_scan_entry_t *entries, int32_t *count);
QL_API tbs_status_t pool_cursor_free(vobh_t vobh, pool_scan_cursor_t **cursor);
/* Checks the pool's "pool_id" against the pool and writes it anew. */
QL_API tbs_status_t pool_refresh_id_info(vobh_t vobh, tbs_dbid_t pool, int fix, int quiet);

QL_END_DECLS

#endif
