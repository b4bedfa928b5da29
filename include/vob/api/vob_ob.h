/*
 * The public VOB interface: what the view client asks of it.  A VOB handle names the per-VOB
 * record of the session core.
 *
 * Defaults for this header: calls return a tbs status.
 */
#ifndef VOB_API_VOB_OB_H
#define VOB_API_VOB_OB_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_repl.h"

QL_BEGIN_DECLS

struct vobinfo;
typedef struct vobinfo *vob_ob_vobh_t;

/* Makes (or finds) the handle of the VOB replica `replica_uuid` from the registry's entries. */
QL_API tbs_status_t vob_ob_register_replica_from_rgy(const tbs_uuid_t *replica_uuid,
                                                     const char *region, const char *rgy_arg,
                                                     int flags, int quiet,
                                                     vob_ob_vobh_t *vobh_out);
/* Copies the VOB's tag into `buf` of `size` bytes; 1084 when it does not fit. */
QL_API tbs_status_t vob_ob_get_tag(vob_ob_vobh_t vobh, int quiet, size_t size, char *buf);
/* The handle of the mounted VOB that holds `pathname`. */
QL_API tbs_status_t vob_ob_mount_pname_to_vobh(const char *pathname, vob_ob_vobh_t *vobh_out);

/* The VOB's mount-directory pathname (its tag with `tag_fallback` when it has none). */
QL_API tbs_status_t vob_ob_get_mount_dir_pname(vob_ob_vobh_t vobh, int quiet, int tag_fallback,
                                               size_t size, char *pname);
QL_API tbs_status_t vob_obj_get_name(vob_ob_vobh_t vobh, tbs_dbid_t dbid, size_t size,
                                     char *name);
QL_API tbs_status_t vob_obj_oids_to_dbids(vob_ob_vobh_t vobh, const tbs_oid_t *oids,
                                          int32_t count, tbs_dbid_t *dbids);
QL_API tbs_status_t vob_replica_is_connected(vob_ob_vobh_t vobh, tbs_dbid_t replica,
                                             int *connected);
/* A replica's information; its first field (name) is the replica's server host. */
QL_API tbs_status_t vob_replica_get_info(vob_ob_vobh_t vobh, tbs_dbid_t replica, int what,
                                         vob_replica_info_t **info, int32_t *further);
QL_API void vob_replica_free_info(vob_ob_vobh_t vobh, vob_replica_info_t *info);
/* The object id of the VOB replica the handle stands for. */
QL_API tbs_status_t vob_ob_get_replica_oid(vob_ob_vobh_t vobh, tbs_oid_t *replica_oid);
/* The VOB's current domain and the user object of a login name in it; 1002 when missing. */
QL_API tbs_status_t vob_domain_lookup_curr(vob_ob_vobh_t vobh, tbs_dbid_t *domain);
QL_API tbs_status_t vob_user_lookup_login_name(vob_ob_vobh_t vobh, tbs_dbid_t domain,
                                               const char *login, tbs_dbid_t *user);
/* The tag of the view of a pathname (the process's current view when it names none). */
QL_API tbs_status_t vob_utl_get_view_from_path(const char *pname, int flags, size_t tag_size,
                                               char *tag, size_t host_size, char *host,
                                               size_t path_size, char *path,
                                               tbs_uuid_t *view_uuid, void *spare1,
                                               void *spare2);

/*
 * The VOB whose tag is the first component of `pname` (a VOB-relative pathname: the tag without
 * its leading separator): its tag, family and replica uuids, server host, storage path to use
 * from this host, local storage path and the rest of the pathname after the tag, each text in a
 * buffer of the given size.  1052 when no VOB has the tag, 1084 when a text does not fit.
 */
QL_API tbs_status_t vob_utl_lookup_vob_prefix(const char *pname, size_t tag_size, char *tag,
                                              tbs_uuid_t *family_uuid, tbs_uuid_t *replica_uuid,
                                              size_t host_size, char *host, size_t path_size,
                                              char *path, size_t local_size, char *local,
                                              size_t rest_size, char *rest);

/* Large-file versions (2147483648 bytes and more).  *supported 1 when the VOB's feature level
 * is 5 or more. */
QL_API tbs_status_t vob_ob_supports_lfs(vob_ob_vobh_t vobh, int *supported);
/* *supported 1 when the VOB and the element type's manager both take large versions. */
QL_API tbs_status_t vob_ob_eltype_supports_lfs(vob_ob_vobh_t vobh, tbs_dbid_t eltype,
                                               int *supported);
/* *ok 1 when the size of `fstat` is below 2147483648 bytes (nothing asked) or the element
 * type takes large versions; else 0 after "VOB schema, feature level, and element's type
 * manager must support large file versions." unless `quiet`.  Status 0 unless a question
 * failed. */
QL_API tbs_status_t vob_ob_eltype_check_size_lfs(vob_ob_vobh_t vobh, tbs_dbid_t eltype,
                                                 const tbs_fstat_db_t *fstat, int quiet,
                                                 int *ok);

QL_END_DECLS

#endif
