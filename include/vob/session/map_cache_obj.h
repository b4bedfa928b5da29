/*
 * Cached facts of single objects: flags, meta-type, type, oid, name, database file status and
 * the caller's permissions, and the turning of an oid or a name into a dbid.  Each answers
 * from the handle's caches (map_cache.h) when it can, else reads the VOB database in a read
 * transaction (nested into the caller's) or, where the server offers them, through its quick
 * procedures without one, and stores what it read.
 *
 * Defaults for this header: calls return 0, TBS_ST_NOT_FOUND (1002), TBS_ST_ERROR (1001) for
 * a bad handle, a missing argument or an internal failure, or the status a failed database
 * read maps to; on failure the outputs are zero (the null oid for oids).  Optional outputs
 * may be NULL.
 */
#ifndef VOB_SESSION_MAP_CACHE_OBJ_H
#define VOB_SESSION_MAP_CACHE_OBJ_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Any of the four facts at once: one miss reads all four (and stores them).  *read is 1 when
 * the database was read. */
QL_API tbs_status_t map_obj_get_info_general(vobh_t vobh, tbs_dbid_t dbid, uint32_t *flags,
                                             int32_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid,
                                             int *read);
QL_API tbs_status_t map_obj_get_info(vobh_t vobh, tbs_dbid_t dbid, uint32_t *flags,
                                     int32_t *mtype, tbs_dbid_t *type, tbs_oid_t *oid);
QL_API tbs_status_t map_obj_get_flags(vobh_t vobh, tbs_dbid_t dbid, uint32_t *flags);
QL_API tbs_status_t map_obj_get_mtype(vobh_t vobh, tbs_dbid_t dbid, int32_t *mtype);
QL_API tbs_status_t map_obj_get_mtype_general(vobh_t vobh, tbs_dbid_t dbid, int32_t *mtype,
                                              int *read);
QL_API tbs_status_t map_obj_get_type(vobh_t vobh, tbs_dbid_t dbid, tbs_dbid_t *type);

/* The dbid of an oid; TBS_ST_NOT_FOUND when the VOB holds no such object. */
QL_API tbs_status_t map_obj_oid_to_dbid(vobh_t vobh, const tbs_oid_t *oid, tbs_dbid_t *dbid);
/* The oid of a dbid: the cache first (map_obj_get_oid), or read past it and stored
 * (map_obj_get_oid_readthru); both are map_obj_get_oid_general. */
QL_API tbs_status_t map_obj_get_oid(vobh_t vobh, tbs_dbid_t dbid, tbs_oid_t *oid);
QL_API tbs_status_t map_obj_get_oid_readthru(vobh_t vobh, tbs_dbid_t dbid, tbs_oid_t *oid);
QL_API tbs_status_t map_obj_get_oid_general(vobh_t vobh, tbs_dbid_t dbid, int use_cache,
                                            tbs_oid_t *oid);

/* The database file status; map_obj_get_fstat_db checks the caller's read permission where
 * ACLs are enforced (a refusal is TBS_ST_NOT_FOUND) and alone fills the cache. */
QL_API tbs_status_t map_obj_get_fstat_db(vobh_t vobh, tbs_dbid_t dbid, tbs_fstat_db_t *fstat);
QL_API tbs_status_t map_obj_get_fstat_db_no_perm(vobh_t vobh, tbs_dbid_t dbid,
                                                 tbs_fstat_db_t *fstat);
QL_API tbs_status_t map_obj_get_fstat_db_int(vobh_t vobh, tbs_dbid_t dbid, int check_perm,
                                             tbs_fstat_db_t *fstat);

/* The name of a named object into `buffer` of `size` bytes: "String buffer too small." and
 * TBS_ST_ENAMETOOLONG (1084) when it does not fit.  Where ACLs are enforced a name the caller
 * may not see is TBS_ST_NOT_FOUND. */
QL_API tbs_status_t map_obj_get_name(vobh_t vobh, tbs_dbid_t dbid, size_t size, char *buffer);
/* The object of a meta-type with that name (compared byte for byte). */
QL_API tbs_status_t map_obj_resolve_name(vobh_t vobh, int32_t mtype, const char *name,
                                         tbs_dbid_t *dbid);
/* The caller's permission bits on the object; "Unable to fetch permission for object dbid:
 * %d." when the database cannot tell. */
QL_API tbs_status_t map_obj_get_permission(vobh_t vobh, tbs_dbid_t dbid, uint32_t *perms);

QL_END_DECLS

#endif
