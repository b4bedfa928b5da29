/*
 * Storage-pool writes: creating a pool with its directory (inside the storage, or a link in the
 * storage to a directory elsewhere), changing its size and age parameters, renaming it with its
 * directory, deleting an unused one with its directory, the three predefined pools of a new
 * VOB, and making a pool's directory alone.  Pools belong to one replica: nothing here writes
 * an operation-log entry.
 *
 * Defaults for this header: calls take the VOB handle first and return a tbs status; a missing
 * argument is an internal error and TBS_ST_ERROR (1001).  Pathname buffers are 1024 bytes.
 * pool_create, pool_delete and pool_set_name run their own transactions and refuse with a
 * transaction open on the handle.  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_POOL_W_H
#define VOB_OBJECT_POOL_W_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Size of the pathname buffers of pool_make_pool_dir. */
#define POOL_W_PNAME_SIZE 1024

/* Checks and fills a pool record: a kind other than 1 to 3 is an internal error; negative
 * sizes or age, or a reclaim size above the maximum, an error message; an age of 0 becomes
 * 96.  The alert command is referred to, not copied. */
QL_API tbs_status_t pool_setup_params(vob_pool_info_t *info, vob_poolkind_t kind,
                                      int32_t max_size, int32_t reclaim_size, int32_t age,
                                      const char *alert_cmd);
/* Makes the directory of pool `name`: with `linktext` (absolute) a link at the pool's place in
 * the storage and the directory it names; otherwise the directory in the storage and, with
 * `extra_dir`, that directory too.  *stg_made, *target_made and the two pathnames
 * (POOL_W_PNAME_SIZE bytes each) say what was made, also after a failure, so that the caller
 * can undo it. */
QL_API tbs_status_t pool_make_pool_dir(vobh_t vobh, const char *name, vob_poolkind_t kind,
                                       const char *linktext, const char *extra_dir,
                                       int *stg_made, char *pool_pname, int *target_made,
                                       char *target_pname);
/* A new pool with its directory; *pool 0 after a failure, which leaves no directory made. */
QL_API tbs_status_t pool_create(vobh_t vobh, const char *name, vob_poolkind_t kind,
                                const char *linktext, const char *extra_dir, int32_t max_size,
                                int32_t reclaim_size, int32_t age, const char *alert_cmd,
                                const vob_event_info_t *event, tbs_dbid_t *pool);
/* New parameters of a derived or cleartext pool (a source pool's cannot change). */
QL_API tbs_status_t pool_update(vobh_t vobh, tbs_dbid_t pool, int32_t max_size,
                                int32_t reclaim_size, int32_t age, const char *alert_cmd,
                                const vob_event_info_t *event);
/* Deletes an unused, unlocked pool and its directory; the pool carries a lock of its own while
 * this runs and is unlocked again when a later step fails. */
QL_API tbs_status_t pool_delete(vobh_t vobh, tbs_dbid_t pool, const vob_event_info_t *event);
/* Renames the pool and its directory; the object takes its old name back when the directory
 * cannot follow. */
QL_API tbs_status_t pool_set_name(vobh_t vobh, tbs_dbid_t pool, const char *name,
                                  const vob_event_info_t *event);
/* The predefined pools "sdft", "ddft" and "cdft" (well-known 14, 15, 16) of a new VOB: only
 * when `previous` (the level before) is negative and `level` is not. */
QL_API tbs_status_t pool_define_default(vobh_t vobh, int32_t previous, int32_t level,
                                        const vob_event_info_t *event);
/* Makes the directory of a pool that the database already holds; nothing made is undone on
 * failure. */
QL_API tbs_status_t pool_create_pooldir(vobh_t vobh, const char *name, vob_poolkind_t kind,
                                        const char *linktext);

QL_END_DECLS

#endif
