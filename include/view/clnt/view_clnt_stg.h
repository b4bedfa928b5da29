/*
 * View server calls that act on no file-system object: storage protection applied by the
 * server for a client that cannot apply it, the view owner's identity, the VOB lists of a
 * view's current activity and of hyperlinks, the server's statistics and settable values, and
 * re-parenting a VOB in the view.
 *
 * Defaults for this header: as view/clnt/view_clnt_ctl.h.  Arrays handed out are the RPC
 * library's decoded blocks, released with the family's free routine.
 */
#ifndef VIEW_CLNT_VIEW_CLNT_STG_H
#define VIEW_CLNT_VIEW_CLNT_STG_H

#include <stdint.h>

#include "ks/credutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"

QL_BEGIN_DECLS

/* The name buffer callers of the protection requests pass. */
#define VIEW_PIPE_NAME_SIZE 1024

/* --- Storage protection (1007 for a server without the procedure) --- */

/*
 * Asks the server to protect (unprotect) the view storage.  `capacity` is sent; the pipe name
 * the server answers (possibly empty: no pipe exchange is needed) is decoded into `pipe_name`
 * of `capacity` bytes; a name that does not fit fails the call (1004).
 */
QL_API tbs_status_t view_protect_stg_as_client(view_clnt_handle_t *handle, uint32_t capacity,
                                               char *pipe_name);
QL_API tbs_status_t view_unprotect_stg_as_client(view_clnt_handle_t *handle, uint32_t capacity,
                                                 char *pipe_name);
/* Whether the server applied the protection (removed it). */
QL_API tbs_status_t view_protect_stg_check(view_clnt_handle_t *handle);
QL_API tbs_status_t view_unprotect_stg_check(view_clnt_handle_t *handle);

/* --- Owner --- */

/*
 * The view owner's SID, mapped from the server's host to this one; the mapping's status on
 * failure.  A server without the procedure gives 1007 with no message.
 */
QL_API tbs_status_t view_getown_sid(view_clnt_handle_t *handle, credutl_sid_t *owner_out);

/* --- VOB lists --- */

/* Sends the replica ids of the VOBs of an activity change; *token_out is written whatever the
 * status (callers use it only on 0). */
QL_API tbs_status_t view_setwork_set_vobs(view_clnt_handle_t *handle,
                                          const tbs_uuid_t *replica_ids, int count,
                                          int *token_out);
QL_API tbs_status_t view_setwork_cleanup(view_clnt_handle_t *handle, int token);
/* The replica ids the server recorded (*count_out may be 0 with a NULL array); released with
 * view_setwork_free_vobs. */
QL_API tbs_status_t view_setwork_get_vobs(view_clnt_handle_t *handle,
                                          tbs_uuid_t **replica_ids_out, int *count_out);
QL_API void view_setwork_free_vobs(view_clnt_handle_t *handle, tbs_uuid_t *replica_ids,
                                   int count);
/* The hyperlink family: the same forms. */
QL_API tbs_status_t view_hlink_set_vobs(view_clnt_handle_t *handle,
                                        const tbs_uuid_t *replica_ids, int count,
                                        int *token_out);
QL_API tbs_status_t view_hlink_cleanup(view_clnt_handle_t *handle, int token);
QL_API tbs_status_t view_hlink_get_vobs(view_clnt_handle_t *handle,
                                        tbs_uuid_t **replica_ids_out, int *count_out);
QL_API void view_hlink_free_vobs(view_clnt_handle_t *handle, tbs_uuid_t *replica_ids,
                                 int count);

/* --- Statistics and values --- */

/*
 * The server's values as *pairs_out pairs (2 x pairs values), released with
 * view_free_statistics.  A reply with an odd count breaks the protocol: it is logged as an
 * internal error, released, and TBS_ST_ERROR returned.
 */
QL_API tbs_status_t view_statistics(view_clnt_handle_t *handle, uint32_t **values_out,
                                    int *pairs_out);
/* Sends `pairs` pairs (2 x pairs values) and receives the resulting pairs as view_statistics
 * does. */
QL_API tbs_status_t view_set_values(view_clnt_handle_t *handle, const uint32_t *values,
                                    int pairs, uint32_t **values_out, int *pairs_out);
QL_API void view_free_statistics(view_clnt_handle_t *handle, uint32_t *values, int pairs);

/* --- Re-parenting --- */

/* A failed status prints "Unable to reparent view. (%s).\n" and the view-log hint with the
 * server's host, and is returned. */
QL_API tbs_status_t view_reparent_vob(view_clnt_handle_t *handle, tbs_uuid_t first,
                                      tbs_uuid_t second);

QL_END_DECLS

#endif
