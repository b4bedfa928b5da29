/*
 * The administration client: which server acts for a host (this host through the local calls,
 * another through its administration server, program 390523 version 1), the view storage
 * operations done on a host's behalf, the host name recorded in a storage, and storage
 * locations of the registry.
 *
 * Defaults for this header: calls return a tbs status of the shared space; pointer arguments
 * are non-NULL unless a call says otherwise; paths are Windows path texts.  A host NULL or ""
 * is this host.  For another host the calls through its administration server are not
 * available in this build: they answer TBS_ST_ERROR after an internal error naming the call.
 * Threads: the bound thread.
 */
#ifndef ADM_ADM_H
#define ADM_ADM_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_utl.h"

QL_BEGIN_DECLS

#define ADM_PROGRAM 390523
#define ADM_VERSION 1

/* --- Which server acts for a host --- */

/* An administration service: a host name (NULL or "": this host). */
typedef const char *adm_svch_t;
/* The kept connection to one host's administration server (private; lives for the process). */
typedef struct adm_handle adm_handle_t;

#define ADM_KIND_LOCAL 0
#define ADM_KIND_SERVER 2

/*
 * Whether `svch` is this host (*kind_out ADM_KIND_LOCAL, *handle_out and *host_out NULL) or is
 * served by its administration server (ADM_KIND_SERVER: *handle_out the kept connection,
 * found once per host through the host's broker, and *host_out its host name, owned by the
 * handle).  Returns 0 or the broker's status.
 */
QL_API tbs_status_t adm_get_svch_info(adm_svch_t svch, int32_t *kind_out,
                                      adm_handle_t **handle_out, const char **host_out);

/* --- View storage on a host --- */

/* view_vrfy_stg_path for `host` (`handle` NULL for this host). */
QL_API tbs_status_t adm_view_vrfy_stg_path(adm_handle_t *handle, const char *host,
                                           const char *path, const tbs_uuid_t *expected_uuid,
                                           int32_t *state_out, tbs_uuid_t *uuid_out);
/* view_get_info for `host`; released with adm_view_get_info_free. */
QL_API tbs_status_t adm_view_get_info(adm_handle_t *handle, const char *host, const char *path,
                                      const credutl_sid_credentials_t *credentials,
                                      view_info_t **info_out);
QL_API void adm_view_get_info_free(adm_handle_t *handle, const char *host,
                                   const credutl_sid_credentials_t *credentials,
                                   view_info_t *info);

/* --- Storage locations --- */

/* Kinds of storage locations, and their registry names. */
#define STGLOC_KIND_VOB 0
#define STGLOC_KIND_VIEW 1

/* A storage location of the registry; texts and record are released with stgloc_entry_dtor. */
typedef struct stgloc_entry {
  char *name;
  int32_t kind;
  char *hostname;
  char *local_path;
  char *global_path;
  tbs_uuid_t id;
  char *owner;
} stgloc_entry_t;

/* The registry name of `kind` ("view" for 1, "vob" for 0) into *value_out (static); `flags`
 * is carried unchanged.  TBS_ST_EINVAL for another kind. */
QL_API tbs_status_t stgloc_rgy_kind_val(int32_t kind, int32_t flags, const char **value_out);
/*
 * The storage location `name` of `kind` in `region` of the registry at `rgy_host` (NULL: the
 * configured one).  On success *entry_out is the caller's (stgloc_entry_dtor).  Returns 0,
 * TBS_ST_NOT_FOUND when the registry holds no such location, or the registry's status.
 */
QL_API tbs_status_t stgloc_get_entry(const char *rgy_host, const char *region, const char *name,
                                     int32_t kind, stgloc_entry_t **entry_out);
QL_API void stgloc_entry_dtor(stgloc_entry_t *entry);

/*
 * Creates a view storage on `host` through its administration server: the location's
 * identity fields, its host path, the credentials, the view definition record, the mode, two
 * administration values and the storage's host-local path.
 */
QL_API tbs_status_t adm_stg_view_create(const char *host, const stgloc_entry_t *location,
                                        const char *location_host_path,
                                        const credutl_sid_credentials_t *credentials,
                                        const void *definition, uint32_t mode, int32_t value1,
                                        int32_t value2, const char *host_local_path);
/* Deletes the view storage at `host_local_path` through its host's administration server. */
QL_API tbs_status_t adm_stg_view_delete(const credutl_sid_credentials_t *credentials,
                                        const tbs_uuid_t *view_uuid,
                                        const char *host_local_path);
/*
 * Records `host` in the storage directory `host_local_path` (its ".hostname" file); for this
 * host here, else through the host's administration server.  TBS_ST_ERROR when the file cannot
 * be written.
 */
QL_API tbs_status_t adm_stg_hostname_create(const char *host_local_path, const char *host);
/* map_vob_vrfy_stg_path made by the host's administration server: the verdict and the
 * storage's VOB oid and replica uuid. */
QL_API tbs_status_t adm_vob_ob_vrfy_stg_path(adm_handle_t *handle, const char *host,
                                             const char *path, const tbs_oid_t *vob_oid,
                                             const tbs_uuid_t *replica_uuid,
                                             int32_t *verdict_out, tbs_oid_t *vob_oid_out,
                                             tbs_uuid_t *replica_uuid_out);

/* --- Build stamp --- */

/* Prints the library's name, version and build time. */
QL_API void hostadmin_print_verid(void);

QL_END_DECLS

#endif
