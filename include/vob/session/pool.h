/*
 * Storage pools of a VOB: a pool's kind, record and pathname, lookup by name, the elements and
 * derived objects that use a pool, whether anything still does, and the pool module's message
 * table (catalogue "vob_lib", subsystem "vob/pool", set 26, 30 texts by 0-based index).
 *
 * Defaults for this header: calls take the VOB handle first and return a tbs status.  Threads:
 * the bound thread.
 */
#ifndef VOB_SESSION_POOL_H
#define VOB_SESSION_POOL_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The pathname of the pool `pool` (relative to the storage directory with `relative`) into
 * buffer; TBS_ST_ENAMETOOLONG (1084) after "String buffer too small." when it does not fit
 * `size`. */
QL_API tbs_status_t pool_get_pname(vobh_t vobh, tbs_dbid_t pool, int relative, size_t size,
                                   char *buffer);
/* The kind of the pool `pool`, through the per-VOB pool-kind cache. */
QL_API tbs_status_t pool_get_poolkind(vobh_t vobh, tbs_dbid_t pool, int32_t *kind);
/* The pool's record.  With STG_AREA_HEAP the record is the database's, freed with
 * pool_free_info; with any other area the alert command is copied into that area and nothing
 * is left to free. */
QL_API tbs_status_t pool_get_info(vobh_t vobh, tbs_dbid_t pool, stg_area_t area,
                                  vob_pool_info_t *info);
QL_API tbs_status_t pool_free_info(vobh_t vobh, vob_pool_info_t *info);
/* The pool named `name`: TBS_ST_NOT_FOUND (1002) when there is none.  With `check_obsolete` a
 * pool locked obsolete is "Pool is obsolete" and TBS_ST_ERROR with *pool 0. */
QL_API tbs_status_t pool_lookup(vobh_t vobh, const char *name, int check_obsolete,
                                tbs_dbid_t *pool);
/* The next batch of the elements using the pool, and of the derived objects stored in it: the
 * cursor protocol of ob_d.h (a NULL cursor after a call ends the scan; ob_cursor_close ends
 * it early). */
QL_API tbs_status_t pool_next_elems(vobh_t vobh, tbs_dbid_t pool, ob_cursor_t **cursor,
                                    int32_t maximum, tbs_dbid_t *elements, int32_t *count);
QL_API tbs_status_t pool_next_dos(vobh_t vobh, tbs_dbid_t pool, ob_cursor_t **cursor,
                                  int32_t maximum, tbs_dbid_t *dos, int32_t *count);
/* *used 1 when an element uses the pool or (for a derived pool) a derived object is stored in
 * it.  Without `quiet` a used pool is an error message and TBS_ST_ERROR. */
QL_API tbs_status_t pool_check_used(vobh_t vobh, tbs_dbid_t pool, int quiet, int *used);

QL_API const imsg_msg_table_t *_pool_vob_msg_table_adr(void);

QL_END_DECLS

#endif
