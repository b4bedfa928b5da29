/*
 * VOB storage identity and pool storage facts: the identity files of a storage directory
 * (`vob_oid`, `replica_uuid`), the check that a pathname is a storage directory, the pathnames
 * of pool-kind directories and pools, the `pool_id` file of a pool directory, the listing of a
 * storage directory and its pools, and the handle's pool maps.
 *
 * Defaults for this header: calls return a tbs status; on failure an identifier read is null;
 * quiet suppresses the user messages (internal errors are logged regardless).  Pathnames are
 * Win32 pathnames joined with "\".  Results that are arrays or strings lie in the caller's
 * memory area until it is deleted.  Pool names joined into a pathname must be plain leaves:
 * one holding "\", "/" or ":", or equal to "." or "..", is refused as an internal error with
 * TBS_ST_ERROR.  Threads: the bound thread.
 */
#ifndef VOB_SESSION_MAP_STG_H
#define VOB_SESSION_MAP_STG_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_ckout.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Pool kinds; their directory leaves and `pool_id` names are "s", "d" and "c". */
enum { MAP_POOL_SOURCE = 1, MAP_POOL_DERIVED = 2, MAP_POOL_CLEARTEXT = 3 };

/* The identity a `pool_id` file gives a pool directory. */
typedef struct map_pool_stg_id_info {
  vob_poolkind_t poolkind;
  tbs_oid_t pool_oid;
  tbs_uuid_t replica_uuid;
  tbs_oid_t vob_oid;
} map_pool_stg_id_info_t;

/* One pool as map_get_pool_stg_info finds it. */
typedef struct map_pool_stg_info {
  char *pname;                     /* relative to the storage directory */
  char *stg_pname;                 /* where the pool's files are */
  int32_t mapped;                  /* 1: from the pool map */
  tbs_status_t status;             /* of the pool's checks */
  map_pool_stg_id_info_t *id_info; /* NULL when the pool has no identity */
} map_pool_stg_info_t;

/* The handle's pool map as map_get_poolmaps hands it out: it points into the handle and dies
 * with the next fill or the handle. */
typedef struct map_poolmap {
  int32_t count;
  vobinfo_poolmap_entry_t *source;
  vobinfo_poolmap_entry_t *target;
} map_poolmap_t;

/* --- Identity files --- */

/*
 * Writes "<storage pathname>\vob_oid" (or "\replica_uuid"): the identifier's text and a
 * newline, owned by the caller's SID credentials, read-only for everyone afterwards.
 * Returns 0 or TBS_ST_ERROR after the messages of the step that failed.
 */
QL_API tbs_status_t map_make_vob_oid_file(const char *stg_pname, const tbs_oid_t *vob_oid);
QL_API tbs_status_t map_make_replica_uuid_file(const char *stg_pname,
                                               const tbs_uuid_t *replica_uuid);
/*
 * Reads an identity file (at most 51 characters of either text form).  Unless quiet a failure
 * ends its messages with "Versioned object base not found".  Returns 0; the errno status when
 * the storage directory cannot be reached; for a missing `vob_oid` TBS_ST_ERROR, for a missing
 * `replica_uuid` TBS_ST_ENOENT; the errno status of an open, read or close failure;
 * TBS_ST_ERROR for a text that does not parse.
 */
QL_API tbs_status_t map_read_vob_oid(const char *stg_pname, int quiet, tbs_oid_t *vob_oid);
QL_API tbs_status_t map_read_replica_uuid(const char *stg_pname, int quiet,
                                          tbs_uuid_t *replica_uuid);
/* The same reads with messages. */
QL_API tbs_status_t map_stg_pname_to_vob_uuid(const char *stg_pname, tbs_oid_t *vob_oid);
QL_API tbs_status_t map_stg_pname_to_replica_uuid(const char *stg_pname,
                                                  tbs_uuid_t *replica_uuid);

/* --- Verifying a storage directory --- */

/* 0 when the directory and its `vob_oid` can be reached; TBS_ST_EACCES when permission is
 * denied for either, else TBS_ST_NOT_FOUND. */
QL_API tbs_status_t map_vrfy_stg_dir(const char *stg_pname);
/* Verdicts of map_vrfy_stg_path. */
enum { MAP_STG_IS_VOB = 0, MAP_STG_NOT_VOB = 1, MAP_STG_OTHER_VOB = 2 };
/*
 * *verdict MAP_STG_NOT_VOB (status 0) for a pathname that is no storage directory; otherwise
 * both identifiers are read and the verdict is MAP_STG_OTHER_VOB when an expected identifier
 * (NULL or null: none) differs from the one read.  Returns 0, TBS_ST_EACCES, or the failure of
 * an identity read.
 */
QL_API tbs_status_t map_vrfy_stg_path(const char *stg_pname, const tbs_oid_t *expected_vob_oid,
                                      const tbs_uuid_t *expected_replica_uuid, int *verdict,
                                      tbs_oid_t *vob_oid, tbs_uuid_t *replica_uuid);

/* --- Pool pathnames --- */

/*
 * The leaf of a pool kind's directory, or (leaf_only 0) its full pathname, kept in the handle
 * until one of its names changes.  TBS_ST_ERROR for a kind other than 1 to 3 or a handle
 * without storage pathname.
 */
QL_API tbs_status_t map_get_pool_dir_pname(vobh_t vobh, vob_poolkind_t kind, int leaf_only,
                                           const char **pname);
/*
 * The pathname of a pool: relative, the kind's leaf, "\" and the name; otherwise the pool
 * map's translation of that, or the kind's directory joined with the name.  Returns 0,
 * TBS_ST_ENAMETOOLONG when it does not fit `size`, or the translation's failure.
 */
QL_API tbs_status_t map_get_pool_pname(vobh_t vobh, vob_poolkind_t kind, const char *pool_name,
                                       int relative, size_t size, char *buffer);
/*
 * The relative pathnames of the VOB's pools (of the kinds given; kind_count 0 for all) in
 * `area`.  Returns 0, the failure of a pool's kind or name, or TBS_ST_ERROR when the walk of
 * the pools failed.
 */
QL_API tbs_status_t map_get_all_pools_pnames(vobh_t vobh, stg_area_t area, int32_t kind_count,
                                             const vob_poolkind_t *kinds, int32_t *count,
                                             char ***pnames);
/* map_get_all_pools_pnames without the last step: *walk_failed is 1 when the walk failed. */
QL_API tbs_status_t map_collect_pool_pnames(vobh_t vobh, stg_area_t area, int32_t kind_count,
                                            const vob_poolkind_t *kinds, int32_t *count,
                                            char ***pnames, int *walk_failed);

/* --- Pool identity --- */

/*
 * Reads "<pool directory>\pool_id".  A file that cannot be opened leaves *info cleared and
 * gives 0 with *file_status the errno status (TBS_ST_ENOENT when missing); otherwise
 * *file_status is 0.  Returns 0, TBS_ST_ERROR for a file with no data line, too few fields or
 * a field that does not parse, or the errno status of a read error.
 */
QL_API tbs_status_t map_get_pool_stg_id_info(vobh_t vobh, const char *pool_dir,
                                             map_pool_stg_id_info_t *info,
                                             tbs_status_t *file_status);
/* Writes the `pool_id` file at `pname` for the pool `pool_dbid`.  Returns 0, the failure of
 * the pool's kind or oid, or the errno status of an open or write failure. */
QL_API tbs_status_t map_set_pool_stg_id_info(vobh_t vobh, tbs_dbid_t pool_dbid,
                                             const char *pname);

/* --- Listings --- */

/*
 * The pools of a kind: the pool map's entries under the kind's leaf (mapped 1), then the
 * entries of the kind's directory (mapped 0), each with its checks.  Returns 0, TBS_ST_ERROR
 * when the kind's directory cannot be read, TBS_ST_ENOMEM, or the failure of an identity read.
 */
QL_API tbs_status_t map_get_pool_stg_info(vobh_t vobh, stg_area_t area, vob_poolkind_t kind,
                                          int32_t *count, map_pool_stg_info_t **pools);
/* One entry per pool-map entry: a copy of its source pathname, with a status array of 0s. */
QL_API tbs_status_t map_get_remotepool_stg_info(vobh_t vobh, stg_area_t area, char ***pnames,
                                                int32_t *count, tbs_status_t **statuses);
/*
 * The entries of the storage directory and of its "c", "d" and "s" directories ("c\<name>"
 * ...), each with its storage item (0 for none).  Returns 0, TBS_ST_ERROR for a handle without
 * storage pathname or a directory that cannot be read, or TBS_ST_ENOMEM.
 */
QL_API tbs_status_t map_get_stg_info(vobh_t vobh, stg_area_t area, char ***names,
                                     int32_t *count, vob_stg_items_t **items);

/* --- Pool maps --- */

QL_API tbs_status_t map_get_poolmaps(vobh_t vobh, map_poolmap_t *poolmap);
/* The translation of a pool pathname, or "" when none applies. */
QL_API tbs_status_t map_get_pool_mapping(const map_poolmap_t *poolmap, const char *pool_pname,
                                         size_t size, char *buffer);
/* The translation of a VOB-relative pathname, or "" when none applies. */
QL_API tbs_status_t map_translate_vrel_pathname(const map_poolmap_t *poolmap,
                                                const char *vrel_pname, size_t size,
                                                char *buffer);
/*
 * Reads the handle's pool map from the `-mount_options` of its tag entry (the default region
 * unless no_region).  No entry or empty options leave no pool map (0).  Returns 0, the
 * region's or registry's status, or the crack's.
 */
QL_API tbs_status_t map_rgy_get_poolmaps(vobh_t vobh, const char *rgy_host, int no_region);
/* Drops the handle's pool map and its area. */
QL_API void map_free_poolmap_area(vobh_t vobh);

QL_END_DECLS

#endif
