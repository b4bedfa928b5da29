/*
 * Cached facts of a VOB as a whole and of links between objects: the dbids of the VOB's
 * well-known objects, its feature level and ACL-enforcement setting, the effective ACLs of role
 * maps, masters, replica preservation modes, the element and branch of versions, user objects
 * of logins, pool kinds and element types that use the whole-copy manager.
 *
 * Defaults for this header: as "vob/session/map_cache_obj.h".
 */
#ifndef VOB_SESSION_MAP_CACHE_VOB_H
#define VOB_SESSION_MAP_CACHE_VOB_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_acl.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Numbers of well-known objects (vob_wkobj_t): 1 the VOB object, 2 the root directory ...
 * Slots 0 to 87 exist. */
typedef int32_t vob_wkobj_t;
#define VOB_WKOBJ_SLOTS 88

/* The dbid of a well-known object: 0 with status 0 when the VOB has none under the number
 * (asked again next time).  A number outside the slots is refused as invalid input. */
QL_API tbs_status_t map_get_wk_obj(vobh_t vobh, vob_wkobj_t number, tbs_dbid_t *dbid);
/* The number of the well-known object of `mtype` with that dbid, 0 for none. */
QL_API tbs_status_t map_find_wk_obj(vobh_t vobh, tbs_dbid_t dbid, int32_t mtype,
                                    vob_wkobj_t *number);
/* The VOB's feature level, refreshed when more than 300 seconds old or marked stale. */
QL_API tbs_status_t map_get_feature_level(vobh_t vobh, int32_t *level);
/* The ACL-enforcement setting: 0 below feature level 8, else 1 disabled, 2 or 3 enabled. */
QL_API tbs_status_t map_get_acl_enforcement(vobh_t vobh, int32_t *setting);
/* The effective ACLs of a role map, only those of `*mtype` when it is given; without
 * credentials and permissions the cache answers.  At most 4 entries of the kinds 1, 5, 43
 * and 44; the caller owns the copies of the ACLs. */
QL_API tbs_status_t map_get_effective_acl_info(vobh_t vobh, tbs_dbid_t rolemap,
                                               const credutl_sid_credentials_t *credentials,
                                               const int32_t *mtype,
                                               const tbs_acl_permission_set_t *permissions,
                                               vob_eacl_info_t *eacl);
QL_API tbs_status_t map_get_master(vobh_t vobh, tbs_dbid_t dbid, tbs_dbid_t *master);
/* 1 identities and permissions preserved, 2 nothing preserved, 3 only permissions. */
QL_API tbs_status_t map_replica_get_td_preserve(vobh_t vobh, tbs_dbid_t replica, int32_t *mode);
QL_API tbs_status_t map_ver_get_elem(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t *element);
QL_API tbs_status_t map_ver_get_branch(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t *branch);
QL_API tbs_status_t map_get_userobj(vobh_t vobh, tbs_dbid_t domain, const char *login,
                                    tbs_dbid_t *user);
QL_API tbs_status_t map_pool_get_poolkind(vobh_t vobh, tbs_dbid_t pool, int32_t *kind);
/* *flag 1 when the element type's manager is "whole_copy". */
QL_API tbs_status_t map_eltype_get_tsop_wc_mgr(vobh_t vobh, tbs_dbid_t eltype, int *flag);

QL_END_DECLS

#endif
