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
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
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

/*
 * The actions on one cache.  1 enable, 2 disable (the content is dropped), 3 clear, 4 print
 * the hit statistics; another code is an internal error naming the routine (TBS_ST_ERROR),
 * except for the caches without statistics (ACL enforcement, feature level, replica
 * preservation modes) and the two version tables, which ignore the codes they do not know.
 * The well-known-object array always answers; its 1 and 2 do nothing.  The version tables
 * keep their content on 2 and drop it on 3 even when disabled.
 */
QL_API tbs_status_t map_wkobj_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_mtype_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_poolkind_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_tsop_wc_mgr_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_name_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_oid_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_userobj_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_objflags_cache_action(vobh_t vobh, vob_cache_actn_t action);
/* 2 and 3 also give the cache back to no identity. */
QL_API tbs_status_t map_objperm_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_objtype_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_master_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_fstat_cache_action(vobh_t vobh, vob_cache_actn_t action);
/* 3 forgets the setting. */
QL_API tbs_status_t map_acl_enforcement_cache_action(vobh_t vobh, vob_cache_actn_t action);
/* 3 marks the facts of the VOB object stale. */
QL_API tbs_status_t map_feature_level_cache_action(vobh_t vobh, vob_cache_actn_t action);
/* 3 drops the modes. */
QL_API tbs_status_t map_td_preserve_mode_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_effective_acl_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_ver_get_elem_cache_action(vobh_t vobh, vob_cache_actn_t action);
QL_API tbs_status_t map_ver_get_branch_cache_action(vobh_t vobh, vob_cache_actn_t action);

/* Let writes put the fact they just made into its cache: 0, or TBS_ST_ERROR for a bad
 * handle.  A disabled cache stores nothing. */
QL_API tbs_status_t map_mtype_cache_enter(vobh_t vobh, tbs_dbid_t dbid, int32_t mtype);
QL_API tbs_status_t map_oid_cache_enter(vobh_t vobh, tbs_dbid_t dbid, const tbs_oid_t *oid);
QL_API tbs_status_t map_objflags_cache_enter(vobh_t vobh, tbs_dbid_t dbid, uint32_t flags);
QL_API tbs_status_t map_objperm_cache_enter(vobh_t vobh, tbs_dbid_t dbid, uint32_t perms);
QL_API tbs_status_t map_objtype_cache_enter(vobh_t vobh, tbs_dbid_t dbid, tbs_dbid_t type);
QL_API tbs_status_t map_fstat_cache_enter(vobh_t vobh, tbs_dbid_t dbid,
                                          const tbs_fstat_db_t *fstat);
/* Drops one role map's effective ACLs: 0 when an entry went, TBS_ST_NOT_FOUND when the cache
 * is disabled or holds none for it. */
QL_API tbs_status_t map_effective_acl_info_cache_invalidate(vobh_t vobh, tbs_dbid_t dbid);

/* The stores of the other caches (the handle is not checked).  A name is copied; mtype 0
 * means not known yet.  The effective-ACL cache copies the ACLs and keeps the value of a
 * role map it already holds. */
QL_API void map_objperm_cache_save(vobh_t vobh, tbs_dbid_t dbid, uint32_t perms);
QL_API void map_fstat_cache_save(vobh_t vobh, tbs_dbid_t dbid, const tbs_fstat_db_t *fstat);
QL_API void map_name_cache_save(vobh_t vobh, tbs_dbid_t dbid, int32_t mtype, const char *name);
QL_API void map_effective_acl_info_cache_save(vobh_t vobh, tbs_dbid_t dbid,
                                              const vob_eacl_info_t *eacl);

/* Lookups: 0 and the value on a hit, TBS_ST_NOT_FOUND on a miss.  An enabled cache counts a
 * probe, and a hit when it holds the key.  map_eacl_cache_lookup copies the ACLs. */
QL_API tbs_status_t map_mtype_cache_lookup(vobh_t vobh, tbs_dbid_t dbid, int32_t *mtype);
QL_API tbs_status_t map_oid_cache_lookup(vobh_t vobh, tbs_dbid_t dbid, tbs_oid_t *oid);
QL_API tbs_status_t map_objflags_cache_lookup(vobh_t vobh, tbs_dbid_t dbid, uint32_t *flags);
QL_API tbs_status_t map_objperm_cache_lookup(vobh_t vobh, tbs_dbid_t dbid, uint32_t *perms);
QL_API tbs_status_t map_objtype_cache_lookup(vobh_t vobh, tbs_dbid_t dbid, tbs_dbid_t *type);
QL_API tbs_status_t map_fstat_cache_lookup(vobh_t vobh, tbs_dbid_t dbid,
                                           tbs_fstat_db_t *fstat);
QL_API tbs_status_t map_eacl_cache_lookup(vobh_t vobh, tbs_dbid_t dbid, vob_eacl_info_t *eacl);

/* The cache state of a record the registry has just made (the enabled flags take the
 * process default), and the release of everything its caches still hold when it is freed. */
QL_API void map_cache_init_vobinfo(vobinfo_t *record);
QL_API void map_cache_free_vobinfo(vobinfo_t *record);

QL_END_DECLS

#endif
