/*
 * Per-VOB caches of object facts and the actions on them.  Every cache starts disabled in
 * every process; a save into a disabled cache stores nothing.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 */
#ifndef VOB_SESSION_MAP_CACHE_H
#define VOB_SESSION_MAP_CACHE_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Cache actions (vob_cache_actn_t). */
typedef int32_t vob_cache_actn_t;
enum {
  VOB_CACHE_ENABLE = 1,
  VOB_CACHE_DISABLE = 2,
  VOB_CACHE_CLEAR = 3,
  VOB_CACHE_PRINT = 4,
  VOB_CACHE_PUSH_ENABLE = 5,
  VOB_CACHE_PUSH_DISABLE = 6,
  VOB_CACHE_POP = 7
};

/* Applies `action` to every cache of `vobh` (NULL: of every registered handle); with
 * `global` the process default is kept as well. */
QL_API tbs_status_t map_all_cache_action(vobh_t vobh, vob_cache_actn_t action, int global);

/* Stores one fact of an object into its cache. */
QL_API void map_objflags_cache_save(vobh_t vobh, tbs_dbid_t dbid, uint32_t flags);
QL_API void map_oid_cache_save(vobh_t vobh, tbs_dbid_t dbid, const tbs_oid_t *oid);
QL_API void map_mtype_cache_save(vobh_t vobh, tbs_dbid_t dbid, int32_t mtype);
QL_API void map_objtype_cache_save(vobh_t vobh, tbs_dbid_t dbid, tbs_dbid_t type);

QL_END_DECLS

#endif
