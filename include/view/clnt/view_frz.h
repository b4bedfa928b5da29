/*
 * A snapshot view's load state on its view server: the state itself, whether a new config spec
 * may be set, the record of an update that did not finish, the number of loaded objects, the
 * load rules and the per-VOB load scopes with their generations, the loaded entries of a
 * directory, and creating the database of a new snapshot view.
 *
 * Defaults as in view/clnt/view_clnt.h: h is an open handle; every stub returns a tbs_status_t
 * and writes its outputs on status 0 only.  A failed call prints "<call name> call failed" and
 * answers 1004.  Where a stub prints a message of its own for a server's failure status it is
 * followed by the hint naming the view log on the server's host.
 */
#ifndef VIEW_CLNT_VIEW_FRZ_H
#define VIEW_CLNT_VIEW_FRZ_H

#include <stdint.h>
#include <sys/time.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr_ws.h"

QL_BEGIN_DECLS

/* Creates the snapshot database of the view (68).  A server without the procedure: "View
 * "%s:%s" doesn't support snapshot views: wrong version of Quillon." and 1004. */
QL_API tbs_status_t view_ws_create_db(view_clnt_handle_t *h);
/* The load rule pathnames (69); free with view_frz_free_scopes. */
QL_API tbs_status_t view_frz_get_scopes(view_clnt_handle_t *h, char ***pathnames_out,
                                        int *count_out);
QL_API void view_frz_free_scopes(view_clnt_handle_t *h, char **pathnames, int count);
/* The load state (70), a view_frz_state_t. */
QL_API tbs_status_t view_frz_get_freeze_state(view_clnt_handle_t *h, int *state_out);
/* Who began the update that did not finish (71); free with view_frz_free_reload_info. */
QL_API tbs_status_t view_frz_get_reload_info(view_clnt_handle_t *h,
                                             view_frz_reload_info_t *info_out);
/* Releases the record's two texts: 0, or 1001 when the RPC library's release failed. */
QL_API tbs_status_t view_frz_free_reload_info(view_clnt_handle_t *h,
                                              view_frz_reload_info_t *info);
/* Whether a new config spec may be set (74); a server's 1063 prints the hint alone. */
QL_API tbs_status_t view_frz_ok_to_set_spec(view_clnt_handle_t *h, int *allowed_out);
/* The number of loaded objects (80). */
QL_API tbs_status_t view_frz_get_num_frozen(view_clnt_handle_t *h, uint32_t *count_out);
/*
 * Up to `maximum` loaded entries of `directory` from position `start` (128) into `entries`
 * (room for `maximum`).  A reply with more entries than asked for is refused (1004) and
 * nothing is written.  No message of its own.
 */
QL_API tbs_status_t view_frz_readdir(view_clnt_handle_t *h, const view_fhandle_t *directory,
                                     uint32_t start, uint32_t maximum, uint32_t *next_out,
                                     uint32_t *count_out, int *end_out, view_dirent_t *entries);
/*
 * Records a load scope (129).  NULL oid, replica uuid or record send the null oid, the null
 * uuid and an all-zero record.  A pathname of 1,024 characters or more, or a record whose
 * pathname is longer than 255, returns 1072 without a call.  No message of its own.
 */
QL_API tbs_status_t view_frz_set_load_scope(view_clnt_handle_t *h, const tbs_uuid_t *scope_oid,
                                            const char *scope_pathname,
                                            const tbs_uuid_t *replica_uuid,
                                            const view_frz_load_scope_info_t *info);
/* Every load scope (130); free with view_frz_free_load_scopes.  No message of its own. */
QL_API tbs_status_t view_frz_get_load_scopes(view_clnt_handle_t *h,
                                             view_frz_load_scope_info_t **scopes_out,
                                             int *count_out);
QL_API void view_frz_free_load_scopes(view_clnt_handle_t *h, view_frz_load_scope_info_t *scopes,
                                      int count);
/* The view's load generation and its companions (134); each output only when given. */
QL_API tbs_status_t view_frz_get_gen(view_clnt_handle_t *h, uint32_t *generation_out,
                                     uint32_t *number_out, struct timeval *time_out,
                                     int *state_out);

QL_END_DECLS

#endif
