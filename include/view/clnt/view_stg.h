/*
 * View storage: what describes a view in its storage directory.
 *
 * Defaults for this header: calls return a tbs status; texts are the active code page.
 */
#ifndef VIEW_CLNT_VIEW_STG_H
#define VIEW_CLNT_VIEW_STG_H

#include <stddef.h>
#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_def.h"

QL_BEGIN_DECLS

/*
 * The configuration of the view stored in `storage_dir`: its uuid, its server host and its
 * storage pathname on that host, each text bounded by its capacity.
 */
QL_API tbs_status_t view_read_config(const char *storage_dir, tbs_uuid_t *uuid_out,
                                     char *host_out, size_t host_size, char *host_path_out,
                                     size_t host_path_size);

/* The view uuid recorded in the view definition file of `storage_dir`. */
QL_API tbs_status_t view_get_uuid_from_pname(const char *storage_dir, tbs_uuid_t *uuid_out);

/*
 * Fills the existing storage directory `storage_dir` for the view *info: identity files, ".s",
 * ".view", "config_spec", ".new_db" and "readme.txt", owned by `owner` with the record's view
 * mode (else the process's default less the others' write bit).
 */
QL_API tbs_status_t view_init_storage_from_hostpaths(const char *storage_dir,
                                                     const credutl_sid_credentials_t *owner,
                                                     const view_definition_info_t *info);
/*
 * Creates a view on this host: its storage at `storage` (which must not exist), its
 * view_object entry, its host name and, unless `no_config_spec`, the default config spec.
 * `kind` holds VIEW_KIND_ bits.  A failure removes what was made.
 */
QL_API tbs_status_t view_create_from_hostpaths(const char *storage, const char *host,
                                               const char *host_path, const char *private_path,
                                               int32_t text_mode, int no_config_spec,
                                               uint32_t cache_size, uint32_t kind,
                                               int32_t hijacked_mode);
/*
 * Creates a view in the server storage location `location` through the administration client;
 * its host into host_out, "<no-gpath>" into global_out and its new uuid into *uuid_out.
 */
QL_API tbs_status_t view_create_from_stgloc(const char *location, int32_t admin_value,
                                            int32_t text_mode, int no_config_spec,
                                            uint32_t cache_size, uint32_t kind,
                                            int32_t hijacked_mode, size_t host_size,
                                            char *host_out, int32_t admin_value2,
                                            const char *host_path, size_t global_size,
                                            char *global_out, tbs_uuid_t *uuid_out);
/* Records `host` in the storage at `host_path`; an administration server too old to do so
 * counts as done; other failures give TBS_ST_ERROR. */
QL_API tbs_status_t view_set_hostname(const char *host_path, const char *host);
/* Deletes the view's storage (through the administration client for "<no-gpath>"). */
QL_API tbs_status_t view_delete(view_clnt_handle_t *handle);
/* Deletes the storage at `host_path` of this host, owned by `owner` (the caller's own SID
 * unless the caller is privileged: else TBS_ST_EPERM), of the view `uuid` (NULL or null:
 * any). */
QL_API tbs_status_t view_delete_by_hostpath(const credutl_sid_credentials_t *owner,
                                            const tbs_uuid_t *uuid, const char *host_path);
/*
 * Stops the view's server, renames `storage` aside (20 tries 500 ms apart), waits for its
 * ".pid" to go (60 checks 1 s apart), removes the tree and the view_object entry.  The
 * storage's ".view" must name the handle's view.
 */
QL_API tbs_status_t view_delete_stg(view_clnt_handle_t *handle, const char *storage);
/* The storage steps of view_delete_stg alone (no server to stop), for the administration
 * client of this host. */
QL_API tbs_status_t view_remove_stg_dir(const char *storage, const tbs_uuid_t *uuid);
/* 0 when the caller may remove the view, TBS_ST_EPERM when not. */
QL_API tbs_status_t view_has_remove_perms(view_clnt_handle_t *handle);
/* 0 when `pathname` or one of its ancestors holds a ".view"; TBS_ST_NOT_FOUND when none;
 * TBS_ST_EACCES when a candidate cannot be tested. */
QL_API tbs_status_t view_find_stg_dir_root(const char *pathname);

QL_END_DECLS

#endif
