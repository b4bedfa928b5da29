/*
 * View handles: every request to a view server goes through a per-caller handle, and the
 * handles of one view, one transport and one user share one connection to the view's server.
 * Handles open by location, by view tag, by view uuid or by the view's storage; released
 * connections stay in a small cache (at most 5, at most 2 of them with a socket) that a timer
 * of the event loop sweeps a minute after their release.
 *
 * Defaults for this header: calls return a tbs status (0, or a status of the shared space);
 * texts are the active code page; pointer arguments are non-NULL unless a call says otherwise.
 * Texts a handle hands out belong to its connection and live while a handle holds it.
 * Threads: the process-wide cache changes inside the fault manager's inhibit bracket; the RPC
 * calls of an open run outside it.
 */
#ifndef VIEW_CLNT_VIEW_CLNT_OC_H
#define VIEW_CLNT_VIEW_CLNT_OC_H

#include <stdint.h>
#include <sys/socket.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* Call time-outs of a handle, by the transport it was opened for. */
#define VIEW_TIMEOUT_TCP 305
#define VIEW_TIMEOUT_UDP 65
/* Local paths of a connection opened without a global path, and of one whose opener had none
 * to give. */
#define VIEW_RESTRICTED_GPATH "<restricted use view handle - no gpath specified>"
#define VIEW_NO_GPATH "<no-gpath>"

/* The connection that handles of one view, transport and user share (private). */
typedef struct view_shared_handle view_shared_handle_t;

/* One handle per open, the caller's until view_free_handle. */
typedef struct view_clnt_handle {
  view_shared_handle_t *vsh;
  int32_t timeout_sec;   /* VIEW_TIMEOUT_TCP or VIEW_TIMEOUT_UDP */
  int32_t timeout_usec;  /* always 0 */
  view_bhandle_t bhandle; /* {0, 0} when opened; sent in every request of this handle */
} view_clnt_handle_t;

/* --- Opening --- */

/*
 * Opens a handle on the view of `view_uuid` served from `host_path` on `host`: a cached
 * connection of the same view, transport and user is shared, else the server is found
 * through the host's broker; every open contacts the server.  `gpath` (NULL allowed) is the
 * view storage's global path.  On failure *handle_out is NULL.
 * Returns 0, TBS_ST_EINVAL (1072) for an empty host or host path (nothing is sent),
 * TBS_ST_ENOMEM (1062), TBS_ST_ERROR after messages when the server cannot be contacted,
 * answers with another uuid or the caller has no authentication, TBS_ST_VERSION_MISMATCH for a
 * protocol other than 8 and 9, the broker's status, or the contact's status after
 * "Error trying to contact view_server ...".  A fault raised inside passes on after the
 * handle and a connection only it used are released.
 */
QL_API tbs_status_t view_get_handle_config(const char *gpath, const char *host,
                                           const char *host_path, const tbs_uuid_t *view_uuid,
                                           int use_tcp, view_clnt_handle_t **handle_out);
/*
 * Opens by view tag: a connection opened by the same tag, transport and user is shared, else
 * the tag's registry information locates the view.  Returns TBS_ST_ERROR for a NULL tag or a
 * tag the registry does not give (after "View tag ..."), else as view_get_handle_config.
 */
QL_API tbs_status_t view_get_handle_by_tag(const char *tag, int use_tcp,
                                           view_clnt_handle_t **handle_out);
/*
 * Opens by view uuid: a cached connection is shared, else the view's registry entries give
 * its host and paths.  `last_known_host` and `last_known_path` appear only in the message of
 * a failed look-up, whose status is returned.
 */
QL_API tbs_status_t view_get_handle_by_uuid(const tbs_uuid_t *view_uuid,
                                            const char *last_known_host,
                                            const char *last_known_path, int use_tcp,
                                            view_clnt_handle_t **handle_out);
/* Opens the view whose storage is `view_storage_path` (its configuration gives uuid, host and
 * host path); the configuration's status on failure. */
QL_API tbs_status_t view_get_handle(const char *view_storage_path, int use_tcp,
                                    view_clnt_handle_t **handle_out);
/* A new handle on the connection of `handle`, with its time-out and no build session.
 * Returns 0 or TBS_ST_ENOMEM (*handle_out NULL). */
QL_API tbs_status_t view_dup_handle(view_clnt_handle_t *handle, view_clnt_handle_t **handle_out);

/* --- Releasing --- */

/* Releases a handle; its connection is cached once no handle holds it. */
QL_API void view_free_handle(view_clnt_handle_t *handle);
/* Closes every cached connection released more than 60 seconds ago, for programs that do not
 * run the event loop. */
QL_API void view_free_cached_handles(void);

/* --- What a handle holds --- */

/* 1 when the connection has no global path (absent, empty or VIEW_RESTRICTED_GPATH), else 0. */
QL_API int view_is_restricted_handle(const view_clnt_handle_t *handle);
QL_API const char *view_get_host(const view_clnt_handle_t *handle);
QL_API const char *view_get_host_path(const view_clnt_handle_t *handle);
QL_API tbs_uuid_t view_get_uuid(const view_clnt_handle_t *handle);
/* Copies the server's first socket address; prints "socket: ..." when it cannot. */
QL_API void view_get_addr(const view_clnt_handle_t *handle, struct sockaddr *sockaddr_out);
/*
 * The view storage's pathname as this host reaches it: the connection's global path; for a
 * restricted one the host path when the server is this host, else the registry's global path
 * (kept in the connection).  After a failed look-up (message "Unable to get view tag registry
 * information ...") the path held so far.  VIEW_NO_GPATH comes back as it is.
 */
QL_API const char *view_get_path(view_clnt_handle_t *handle);

/* --- Build stamp --- */

/* Prints the library's name, version and build time. */
QL_API void wkspclient_print_verid(void);

QL_END_DECLS

#endif
