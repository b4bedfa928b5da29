/*
 * Small VOB services of the view-aware utilities: waiting until VOBs are unlocked, a cache of
 * view host information, whether the local replica masters anything, the syntax of a VOB tag,
 * the ACL recovery switch and the text of an activity's meta-type.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_VIEWUTL_UTL_SVC_V_H
#define VOB_VIEWUTL_UTL_SVC_V_H

#include <stddef.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/*
 * Waits until no VOB of vobhs[0 .. count-1] is locked for the caller (with `honour_exceptions`
 * a lock that excepts the caller does not count), rechecking once a minute.  `limit` minutes
 * (0: no limit) allow that many waits; then 1001 after an error.  1001 at once when one of the
 * handles has a transaction open.
 */
QL_API tbs_status_t vob_utl_wait4_unlock_voblist(vob_ob_vobh_t *vobhs, int32_t count, int quiet,
                                                 int honour_exceptions, int32_t limit);

/* A cache of view host information by view uuid, for vob_utl_get_view_host_info. */
typedef struct vob_utl_view_host_cache vob_utl_view_host_cache_t;
QL_API vob_utl_view_host_cache_t *vob_utl_new_view_host_info_cache(void);
/* Frees the cache and clears *cache; a null cache is left alone. */
QL_API void vob_utl_delete_view_host_info_cache(vob_utl_view_host_cache_t **cache);
/*
 * The view server's host and the view storage pathname local to it, from the cache (may be
 * null), else the registry, else the VOB's view object.  1084 when a text does not fit.
 */
QL_API tbs_status_t vob_utl_get_view_host_info(const tbs_uuid_t *view_uuid,
                                               vob_utl_view_host_cache_t *cache,
                                               vob_ob_vobh_t vobh, size_t host_size,
                                               char *host, size_t path_size, char *path);

/* 1 when the local replica of a replicated VOB masters some object, or when that cannot be
 * told (a failure); 0 otherwise. */
QL_API int vob_utl_replica_masters_objects(vob_ob_vobh_t vobh);

/* 1 for a valid VOB tag (*single 1 when it has one component), else 0. */
QL_API int vob_utl_is_valid_vob_tag_syntax(const char *tag, int *single);

/* Turns ACL checking off on the handle: refused with 1063 (checks stay on) unless the
 * handle's ACL recovery mode is on or the caller is privileged. */
QL_API tbs_status_t vob_utl_map_acls_off(vob_ob_vobh_t vobh);
/* Turns ACL checking back on. */
QL_API tbs_status_t vob_utl_map_acls_on(vob_ob_vobh_t vobh);

/* The selector of an activity (meta-type 28), or the name of any other meta-type; an activity
 * text lies in a static buffer that the next call overwrites.  Null when the selector cannot
 * be read. */
QL_API const char *vob_utl_act_mtype_to_str(vob_ob_vobh_t vobh, tbs_dbid_t obj,
                                            vob_mtype_t mtype);

QL_END_DECLS

#endif
