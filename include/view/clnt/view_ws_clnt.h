/*
 * The load session of a snapshot view: begin and end, one load per object (and per symbolic
 * link), what the layer did with the local copies (attributes, renames, unloads,
 * invalidations), what is loaded and under which load rules, aliases of load rules, and the
 * objects the session did not visit.
 *
 * Defaults as in view/clnt/view_clnt.h: outputs are written on status 0 only.  A server's
 * failure status prints the stub's message and the hint naming the view log on the server's
 * host.  The begin, load and unvisited stubs first ask whether the view is automatic (its
 * failure is returned, no call made): automatic views take the 9-plus procedures.
 */
#ifndef VIEW_CLNT_VIEW_WS_CLNT_H
#define VIEW_CLNT_VIEW_WS_CLNT_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr_ws.h"

QL_BEGIN_DECLS

/* Begins a load session (72 / 127); the number is sent and the generation written only in the
 * 9-plus form (generation_out may be NULL). */
QL_API tbs_status_t view_ws_begin_load_session(view_clnt_handle_t *h, uint32_t flags,
                                               const char *user, const char *process,
                                               uint32_t number, int *wrong_state_out,
                                               uint32_t *generation_out);
QL_API tbs_status_t view_ws_end_load_session(view_clnt_handle_t *h, int completed);
/*
 * Loads one object (92 / 125).  The load-scope oid is sent in the 9-plus form only; a NULL
 * object id sends the null oid, a NULL local copy the bool 0 alone.  The older reply writes
 * only the older form's fields of *info_out.  Statuses 1014 and 1052 print nothing, 1063
 * nothing when quiet_on_denied is set.
 */
QL_API tbs_status_t view_ws_load_one_object_ext(
    view_clnt_handle_t *h, const tbs_uuid_t *load_scope_oid, const view_fhandle_t *directory,
    const char *directory_pathname, const char *name, uint32_t load_flags, int64_t mtime,
    const view_ws_wso_info_t *local, const tbs_uuid_t *object_id, int quiet_on_denied,
    view_ws_wso_upd_info_t *info_out, view_fhandle_t *object_out);
QL_API tbs_status_t view_ws_load_one_object(
    view_clnt_handle_t *h, const tbs_uuid_t *load_scope_oid, const view_fhandle_t *directory,
    const char *directory_pathname, const char *name, uint32_t load_flags, int64_t mtime,
    const view_ws_wso_info_t *local, const tbs_uuid_t *object_id,
    view_ws_wso_upd_info_t *info_out, view_fhandle_t *object_out);
/* Loads a symbolic link with its target's directory and name (93 / 126); prints 1063. */
QL_API tbs_status_t view_ws_load_one_slink(
    view_clnt_handle_t *h, const tbs_uuid_t *load_scope_oid, const view_fhandle_t *directory,
    const char *directory_pathname, const char *name, const view_fhandle_t *target_directory,
    const char *target_name, uint32_t load_flags, int64_t mtime, const view_ws_wso_info_t *local,
    const tbs_uuid_t *object_id, view_ws_wso_upd_info_t *info_out, view_fhandle_t *object_out);
QL_API tbs_status_t view_ws_rename_object(view_clnt_handle_t *h, const char *from_pathname,
                                          const char *from_name, const char *to_pathname,
                                          const char *to_name);
QL_API tbs_status_t view_ws_is_frozen_object(view_clnt_handle_t *h, const char *pathname,
                                             const char *name, int *loaded_out);
QL_API tbs_status_t view_ws_upd_wso_attrs(view_clnt_handle_t *h, const char *pathname,
                                          const char *name, uint32_t mask, uint32_t checksum,
                                          int64_t mtime);
QL_API tbs_status_t view_ws_is_modified_wso_ext(view_clnt_handle_t *h, const char *pathname,
                                                const view_ws_wso_info_t *local,
                                                int *check_needed_out, int *modified_out,
                                                uint32_t *checksum_out, uint32_t *flags_out);
/* Loaded pathnames of an object (81); free with view_ws_free_scopes. */
QL_API tbs_status_t view_ws_get_obj_scopes(view_clnt_handle_t *h, const tbs_uuid_t *replica,
                                           const tbs_uuid_t *oid, uint32_t number,
                                           char ***pathnames_out, int *count_out);
QL_API void view_ws_free_scopes(view_clnt_handle_t *h, char **pathnames, int count);
/* Aliases of load rule pathnames (76); free with view_ws_free_scope_aliases. */
QL_API tbs_status_t view_ws_get_scope_aliases(view_clnt_handle_t *h, char **pathnames, int count,
                                              char ***aliases_out, int *count_out);
QL_API void view_ws_free_scope_aliases(view_clnt_handle_t *h, char **aliases, int count);
/*
 * At most `maximum` objects the session did not visit, from *position (77 / 133), which
 * becomes the next position (0 at the end); free with view_ws_free_unvisited_wsos, which
 * releases lists of either form.
 */
QL_API tbs_status_t view_ws_get_unvisited_wsos(view_clnt_handle_t *h, uint32_t *position,
                                               char **load_rule_pathnames, int count,
                                               uint32_t maximum,
                                               view_ws_unvisited_wso_t ***objects_out,
                                               int *count_out);
QL_API void view_ws_free_unvisited_wsos(view_clnt_handle_t *h, view_ws_unvisited_wso_t **objects,
                                        int count);
QL_API tbs_status_t view_ws_invalidate_object(view_clnt_handle_t *h, const char *pathname,
                                              uint32_t events);
QL_API tbs_status_t view_ws_unload_one_object(view_clnt_handle_t *h, const char *pathname);
QL_API tbs_status_t view_ws_unload_one_object_ext(view_clnt_handle_t *h, uint32_t flags,
                                                  uint32_t build_session, const char *pathname);

QL_END_DECLS

#endif
