/*
 * View tags in the registry.
 *
 * Defaults for this header: calls return a tbs status; every out argument may be NULL (that
 * item is not read).  Texts are the active code page.
 */
#ifndef VIEW_CLNT_VIEW_TAG_H
#define VIEW_CLNT_VIEW_TAG_H

#include <stddef.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "brokd/brokd_find.h"
#include "tbs/tbs_uuid.h"

QL_BEGIN_DECLS

/*
 * The registry information of `tag` in `region`: the view's uuid, server host, host-local
 * storage pathname and storage pathname, each bounded by its capacity.
 */
QL_API tbs_status_t view_rgy_getinfo(const char *tag, const char *region, const char *options,
                                     tbs_uuid_t *uuid_out, size_t host_size, char *host_out,
                                     size_t host_path_size, char *host_path_out,
                                     size_t path_size, char *path_out);

/* Export ids of view tags: 1 to VIEW_EXPORT_ID_MAX per server host; 0 is none. */
#define VIEW_EXPORT_ID_MAX 4095

/*
 * As view_rgy_getinfo, and the tag's global storage pathname mapped through the drive prefix
 * map.  TBS_ST_NOT_FOUND without an entry of the tag; TBS_ST_ENAMETOOLONG for a path that does
 * not fit.
 */
QL_API tbs_status_t view_rgy_getinfo_ex(const char *tag, const char *region, const char *options,
                                        tbs_uuid_t *uuid_out, size_t host_size, char *host_out,
                                        size_t host_path_size, char *host_path_out,
                                        size_t path_size, char *path_out, size_t global_size,
                                        char *global_out);
/* The tag's global storage pathname from its entry in the default region. */
QL_API tbs_status_t view_tag_get_path(const char *tag, size_t size, char *global_out);
/*
 * Adds the view_tag entry of `tag` (region NULL: the default region; uuid NULL or null: the
 * uuid in the ".view" of `storage_path`), with an export id of the server host when
 * `allocate_exid`.  An existing entry gives TBS_ST_EEXIST unless `replace`, which removes the
 * old tag first.  TBS_ST_REGISTRY_MODIFIED after ten additions the registry refused as stale.
 */
QL_API tbs_status_t view_create_view_tag_uuid(const char *tag, const char *storage_path,
                                              const char *title, const char *host,
                                              const char *global_path, const char *region,
                                              const char *options, int replace, int lookup,
                                              int allocate_exid, const tbs_uuid_t *uuid);
QL_API tbs_status_t view_create_view_tag(const char *tag, const char *storage_path,
                                         const char *title, const char *host,
                                         const char *global_path, const char *region,
                                         const char *options, int replace, int lookup,
                                         int allocate_exid);
/* Unregisters the tag from the driver and, unless the driver failed otherwise than "unknown"
 * or "absent", removes its registry entry. */
QL_API tbs_status_t view_rm_view_tag(const char *tag, const char *region, const char *options,
                                     int lookup);

/* --- The file-system driver's tags --- */

/* Registers the view's tag with the driver for use on this host; *is_snapshot_out 1 for a
 * snapshot view (which the driver cannot serve: TBS_ST_ERROR). */
QL_API tbs_status_t view_register_view_tag_ws(const char *tag, int lookup,
                                              int32_t *is_snapshot_out);
QL_API tbs_status_t view_register_view_tag(const char *tag, int lookup);
/* Registers the tag with the driver, trying each server address (an IPv4 one first as an
 * IPv4-mapped IPv6 address); `global_path` NULL sends the plain record. */
QL_API tbs_status_t view_mfs_register_tag_ex(const char *tag, const char *storage_path,
                                             const char *host, const char *host_path,
                                             const char *global_path, const tbs_uuid_t *uuid,
                                             const brokd_server_addr_t *addrs, int lookup);
QL_API tbs_status_t view_mfs_register_tag(const char *tag, const char *storage_path,
                                          const char *host, const char *host_path,
                                          const tbs_uuid_t *uuid,
                                          const brokd_server_addr_t *addrs, int lookup);
/* The driver's "unknown" becomes TBS_ST_NOT_FOUND in these. */
QL_API tbs_status_t view_mfs_unregister_tag(const char *tag, int lookup);
QL_API tbs_status_t view_mfs_unregister_alltags(void);
QL_API tbs_status_t view_mfs_export_tag(const char *tag, int32_t export_id, int lookup);
QL_API tbs_status_t view_mfs_unexport_tag(const char *tag, int lookup);
QL_API tbs_status_t view_mfs_get_tag_exportid(const char *tag, int lookup,
                                              int32_t *export_id_out);
/* 1 when the tag's directory exists under the view root, else 0. */
QL_API int view_is_active(const char *tag);

/* --- Non-shareable derived objects --- */

/* 1 when `name` is the extended name of a non-shareable derived object (its number has the top
 * bit set), with its base name in base_out; else 0 (also when the base does not fit). */
QL_API int view_looks_like_nshareable_do_ext_name(const char *name, size_t size, char *base_out);
/*
 * The base name and VOB handle of the derived object `name` (an extended non-shareable name
 * or a plain one), checked against the object's status; the status is returned and also left
 * in *status_out.
 */
QL_API tbs_status_t view_resolve_nshareable_do(const char *name, int lookup, size_t size,
                                               char *base_out, void **vobh_out,
                                               tbs_status_t *status_out);

QL_END_DECLS

#endif
