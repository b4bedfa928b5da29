/*
 * View control: stop a view's server, invalidate its caches, reload, fetch or replace its
 * config spec, and manage the view's private storage containers.
 *
 * Defaults for this header: every call takes an open handle first and returns a tbs status:
 * the reply's status, TBS_ST_TIMED_OUT (1004) for a failed call or a dead connection (after
 * "<call name> call failed" with the RPC library's text), TBS_ST_VERSION_MISMATCH (1007) for a
 * server without the procedure where a call says so.  Out values are written on status 0
 * only.  Texts are the active code page; container pathnames are host-local Windows forms
 * (sent in canonical form).  Threads: the bound thread.
 */
#ifndef VIEW_CLNT_VIEW_CLNT_CTL_H
#define VIEW_CLNT_VIEW_CLNT_CTL_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"

QL_BEGIN_DECLS

/* --- The server as a whole --- */

/*
 * Tells the view's server to exit.  The connection is voided first: handles that hold it keep
 * working until they are released, and the next open makes a new one.  Also sent over a dead
 * connection.
 */
QL_API tbs_status_t view_server_exit(view_clnt_handle_t *handle);
/* As view_server_exit; the server also removes the view's tag. */
QL_API tbs_status_t view_server_exit_rmtag(view_clnt_handle_t *handle);
/* Drops the server's cached data of the given kind; `uuid1`, `uuid2` and `name` may be NULL
 * (null uuids and an empty name are sent). */
QL_API tbs_status_t view_invalidate(view_clnt_handle_t *handle, int32_t kind,
                                    const tbs_uuid_t *uuid1, const tbs_uuid_t *uuid2,
                                    const char *name);
QL_API tbs_status_t view_reload_spec(view_clnt_handle_t *handle);
QL_API tbs_status_t view_reload_spec_ext(view_clnt_handle_t *handle, uint32_t options);

/* --- Config spec --- */

/*
 * Fetches the config spec and writes its text to `spec_path` and, when `compiled_path` is not
 * NULL or empty, the compiled text to that file.  Returns the status of errno when a file
 * cannot be written, 1007 for a server without the procedure.
 */
QL_API tbs_status_t view_get_config_spec(view_clnt_handle_t *handle, const char *spec_path,
                                         const char *compiled_path);
/*
 * Reads the config spec text from `spec_path` and the compiled text from `compiled_path`
 * (NULL or empty: an empty text) and sets them with `options`.  A file that cannot be read
 * gives the status of errno after its message, and nothing is sent.  1007 for a server
 * without the procedure.
 */
QL_API tbs_status_t view_set_config_spec(view_clnt_handle_t *handle, const char *spec_path,
                                         const char *compiled_path, uint32_t options);

/* --- Containers (1007 for a server without the procedure) --- */

/*
 * Creates a container; `owner` is mapped for the server's host first (a failure gives
 * TBS_ST_ERROR and nothing is sent); `flag`, `number1` and `number2` are carried unchanged.
 * On success *pname_out is the server's pathname, released with stg_free; TBS_ST_ENOMEM after
 * "Unable to allocate storage.\n" when it cannot be copied.
 */
QL_API tbs_status_t view_create_container(view_clnt_handle_t *handle, const char *pname,
                                          int flag, const credutl_sid_credentials_t *owner,
                                          uint32_t number1, uint32_t number2, char **pname_out);
QL_API tbs_status_t view_remove_container(view_clnt_handle_t *handle, const char *pname);
QL_API tbs_status_t view_rename_container(view_clnt_handle_t *handle, const char *from,
                                          const char *to);
QL_API tbs_status_t view_replace_container(view_clnt_handle_t *handle, const char *replaced,
                                           const char *replacing);
/* Sets a container's owner (mapped for the server's host first: a failure gives TBS_ST_ERROR
 * and nothing is sent) and mode. */
QL_API tbs_status_t view_protect_container(view_clnt_handle_t *handle, const char *pname,
                                           const credutl_sid_credentials_t *owner,
                                           uint32_t mode);
/* The container's file status, owner and group mapped back to this host's identities. */
QL_API tbs_status_t view_fstat_container(view_clnt_handle_t *handle, const char *pname,
                                         tbs_fstat_db_t *fstat_out);

QL_END_DECLS

#endif
