/*
 * Registry client bindings: one broker connection per registry host for the life of the
 * process, failover from the configured registry host to its backups, and the short-lived
 * per-host per-database caches of lookups by uuid and by string.  The registry operations
 * (brokd/rgy.h) and the site configuration use them.
 *
 * Defaults for this header: calls return a tbs status: 0, TBS_ST_EINVAL for a missing or too
 * long host name, the broker's status when no handle can be got, TBS_ST_ENOMEM.  The binding
 * table and the caches are process-wide and unlocked; one thread at a time makes registry
 * calls.  Caches change inside the fault manager's inhibit bracket.
 */
#ifndef BROKD_RGY_BIND_H
#define BROKD_RGY_BIND_H

#include <stdint.h>

#include "brokd/brokd_handle.h"
#include "brokd/rgy.h"
#include "ks/date.h"
#include "ks/hash.h"
#include "ql/export.h"

QL_BEGIN_DECLS

/* One lookup result as the server sent it, kept in a cache table. */
typedef struct rgy_cached_lookup {
  date_timeval_t fill_time;
  char *region;             /* stg copy or NULL */
  rgy_item_t item;
  const void *key;          /* the table's key: a tbs_uuid_t or a text */
  int32_t maximum;
  int32_t count;            /* 0 or 1 */
  uint32_t position_sent;
  uint32_t position_returned;
  rgy_dbstamp_t stamp_sent;
  rgy_dbstamp_t stamp_returned;
  rgy_elist_t entries;      /* owned by the cache */
} rgy_cached_lookup_t;

/* The lookup cache of one database at one registry host. */
typedef struct rgy_cache {
  hash_ht_t uuid_hash;      /* keys: tbs_uuid_t; data: rgy_cached_lookup_t */
  hash_ht_t string_hash;    /* keys: stg copies of the texts; data: rgy_cached_lookup_t */
  rgy_dbstamp_t stamp;      /* of the last fill */
  date_timeval_t fill_time; /* of the last fill */
} rgy_cache_t;

/* One slot of the binding table: unused (no handle), in use (count above 0) or idle. */
typedef struct rgy_binding {
  int32_t refcount;
  brokd_handle_t *handle;
  char host[RGY_HOST_SIZE];
  rgy_cache_t *caches[RGY_DB_COUNT];
} rgy_binding_t;

/* The configured registry host name (a process-wide buffer), read on first need. */
QL_API tbs_status_t rgy_registry_host(const char **name);

/*
 * A binding to `host`, its count raised; *index is its slot, which stays valid for the life of
 * the process (-1 on failure).  A non-zero `invalidate` first discards the binding's cache of
 * `db` (of every database for RGY_DB_ALL).
 */
QL_API tbs_status_t rgy_bind(const char *host, int32_t invalidate, rgy_db_kind_t db,
                             int32_t *index);
/*
 * As rgy_bind; a NULL *host means the configured registry host, and when that times out
 * (TBS_ST_TIMED_OUT) or is no registry server (TBS_ST_NOT_REGISTRY_SERVER) the backup hosts
 * are tried in order.  *host then names the host that answered (a process-wide text).
 * Returns TBS_ST_ERROR when every backup fails that way too.
 */
QL_API tbs_status_t rgy_bind_default(const char **host, int32_t *index, int32_t invalidate,
                                     rgy_db_kind_t db);
/* Gives a binding back and sets *index to -1; -1 and unused slots are left alone. */
QL_API void rgy_unbind(int32_t *index);
/* The broker handle of a binding; an index outside the table is an assertion failure. */
QL_API brokd_handle_t *rgy_binding_handle(int32_t index);

/*
 * Fixes the registry host of a search cursor: a cursor host that is set must equal a given
 * host (else TBS_ST_EINVAL; NULL is accepted); one that is not set becomes a stg copy of the
 * host or of the configured registry host.
 */
QL_API tbs_status_t rgy_cursor_host(const char *host, char **cursor_host);

/* The binding's cache of `db`, made when missing; a cache unfilled for more than 60 seconds,
 * or filled before the last switch-off, is replaced first.  NULL while caching is off or for a
 * database above 11. */
QL_API rgy_cache_t *rgy_cache_get(rgy_db_kind_t db, int32_t index);
/*
 * A stored result for the same key, item, region, maximum, cursor position and cursor stamp
 * that is at most 5 seconds old (or whose cache was filled within 5 seconds) and from the
 * database as it was at the cache's last fill: 1 with *lookup pointing into the cache, else 0
 * (a stored result that does not serve is discarded).
 */
QL_API int32_t rgy_cache_find_uuid(rgy_cache_t *cache, const rgy_cursor_t *cursor,
                                   const tbs_uuid_t *key, rgy_item_t item, const char *region,
                                   int32_t maximum, rgy_cached_lookup_t **lookup);
QL_API int32_t rgy_cache_find_string(rgy_cache_t *cache, const rgy_cursor_t *cursor,
                                     const char *key, rgy_item_t item, const char *region,
                                     int32_t maximum, rgy_cached_lookup_t **lookup);
/* Enters a result; the cache takes `entries` (freed at once when `cache` is NULL or caching is
 * off). */
QL_API void rgy_cache_enter_uuid(rgy_cache_t *cache, const tbs_uuid_t *key, const char *region,
                                 rgy_item_t item, int32_t maximum, int32_t count,
                                 uint32_t position_sent, uint32_t position_returned,
                                 const rgy_dbstamp_t *stamp_sent,
                                 const rgy_dbstamp_t *stamp_returned, rgy_elist_t entries);
QL_API void rgy_cache_enter_string(rgy_cache_t *cache, const char *key, const char *region,
                                   rgy_item_t item, int32_t maximum, int32_t count,
                                   uint32_t position_sent, uint32_t position_returned,
                                   const rgy_dbstamp_t *stamp_sent,
                                   const rgy_dbstamp_t *stamp_returned, rgy_elist_t entries);
/* Discards the binding's cache of `db` (every database for RGY_DB_ALL). */
QL_API void rgy_cache_flush_db(rgy_db_kind_t db, int32_t index);

QL_END_DECLS

#endif
