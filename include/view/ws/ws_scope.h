/*
 * Load rules and frozen items of a snapshot view: pathnames turned into scopes (pathnames
 * relative to the workspace root that begin with a separator), pathnames expanded into the
 * loaded scopes below them, invisible scopes, the scopes a name operation touches, whether an
 * item or a parent is loaded, the rules for renaming a loaded element, the check that asks
 * before a new config spec drops loaded scopes, the view's load state and the record of an
 * unfinished update, unfrozen view connections and the end of a load session.
 *
 * Defaults for this header: returns are tbs_status_t; `ws` is a workspace handle whose view
 * connection is opened when a call needs it; scopes compare as pathnames in which "/" and "\"
 * are the same character, otherwise byte for byte.
 */
#ifndef VIEW_WS_WS_SCOPE_H
#define VIEW_WS_WS_SCOPE_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"
#include "view/ws/ws.h"

QL_BEGIN_DECLS

/* Kinds of ws_update_name_get_scopes. */
#define WS_SCOPE_KIND_LOAD 1
#define WS_SCOPE_KIND_UNLOAD 2

/* An automatic scope: an object id and a pathname (ordered by ws_scope_cmp). */
typedef struct ws_scope_rec {
  tbs_oid_t oid;
  char *pname;
} ws_scope_rec_t;

/* The name of a load state: "no load rules", "loaded", "needs full update", "updating",
 * else "<unrecognized> (%d)" (in a buffer of the calling thread). */
QL_API const char *view_frz_state_to_str(int32_t state);

/* The loaded scopes, trailing separators removed (at least two characters kept); free with
 * ws_free_scopes. */
QL_API tbs_status_t ws_get_scopes(ws_handle_t *ws, char ***list_out, int *count_out);
QL_API void ws_free_scopes(ws_handle_t *ws, char **list, int count);
/* For each pathname in order: the existing scopes it equals or contains (*expanded set), else
 * the pathname itself; fresh copies, duplicates kept; an empty result is NULL and 0.  Free with
 * ws_free_expand_scopes. */
QL_API tbs_status_t ws_expand_scopes(char **existing, int n_existing, char **pnames, int n,
                                     char ***list_out, int *count_out, int *expanded);
QL_API void ws_free_expand_scopes(char **list, int count);
/* The loaded scopes below pnames that the view no longer selects (lookup 1052). */
QL_API tbs_status_t ws_get_invisible_child_scopes(ws_handle_t *ws, char **pnames, int n,
                                                  char ***list_out, int *count_out);
/* The scope of pname below root (letter case as the disk stores it when the typed form
 * differs); "... is not under the snapshot view ..." and 1001 outside it. */
QL_API tbs_status_t ws_pname_to_scope(const char *root, const char *pname, size_t size,
                                      char *scope_out);
/* Pathnames with "/" as "\", byte for byte; ties by object id. */
QL_API int ws_scope_cmp(const ws_scope_rec_t *a, const ws_scope_rec_t *b);
/* The scopes a name operation (WS_SCOPE_KIND_) on leaf in the directory dir_obj touches, each
 * joined with leaf (free with ws_free_expand_scopes).  A load without one, under
 * AUTO_SCOPE_RULE_GEN, makes the scope of pname (*generated set); with no pname that is
 * "Not yet implemented.\n", 1001. */
QL_API tbs_status_t ws_update_name_get_scopes(const char *pname, const char *leaf,
                                              ws_handle_t *ws, const view_fhandle_t *dir_obj,
                                              const tbs_oid_t *obj_oid, int kind,
                                              char ***list_out, int *count_out,
                                              int *generated);
/* Whether dir\leaf (dir itself for an empty or NULL leaf) is loaded. */
QL_API tbs_status_t ws_is_item_frozen(const char *dir, const char *leaf, ws_handle_t *ws,
                                      int *frozen);
/* Whether dir\leaf or one of its parents is loaded. */
QL_API tbs_status_t ws_is_item_or_parent_frozen(const char *dir, const char *leaf,
                                                ws_handle_t *ws, int *frozen);
/* Rename verdicts: 0 the workspace is not touched, 1 it follows, 5 only one side is loaded
 * (an error unless `quiet`). */
QL_API tbs_status_t ws_rename_eval(ws_handle_t *ws, const char *src_leaf, const char *src_dir,
                                   const char *dst_dir, int quiet, int *verdict);
QL_API tbs_status_t ws_is_rename_ok(ws_handle_t *ws, const char *src_dir, const char *src_leaf,
                                    const char *dst_dir, const char *unused, int quiet,
                                    int *ok);
QL_API tbs_status_t ws_rename_warn_if_slinks(ws_handle_t *ws, const char *first_dir,
                                             const char *second_dir, const char *leaf);
/* Asks the load observer (the default one when the handle has none) before the config spec
 * spec_pname drops loaded scopes; a refusal cancels the handle and answers 1001. */
QL_API tbs_status_t ws_removed_scopes_check(ws_handle_t *ws, const char *spec_pname,
                                            int *n_load_rules);
QL_API tbs_status_t ws_get_num_loaded(ws_handle_t *ws, uint32_t *n);
/* *blocked nonzero when the load state forbids setting a config spec and loading (not for an
 * update in progress under SESS_FORCE_LOAD). */
QL_API tbs_status_t ws_ok_to_load(ws_handle_t *ws, int *blocked);
/* The load state and the record of an unfinished update (each output may be NULL). */
QL_API tbs_status_t ws_get_load_info(ws_handle_t *ws, int32_t *state, int64_t *start_time,
                                     int64_t *second_value, char *user_out, size_t user_size,
                                     char *pid_out, size_t pid_size);
/* 0 when the view may be updated now; else the reason printed and 1. */
QL_API int ws_wrong_view_state(ws_handle_t *ws);
QL_API tbs_status_t ws_get_ptime_prop(ws_handle_t *ws, int *on);
QL_API tbs_status_t ws_set_ptime_prop(ws_handle_t *ws, uint32_t value);
/* A second connection on the view with a build session of flags 6 installed; released by
 * ws_free_unfrozen_viewh (which keeps the connection when ending the session fails). */
QL_API tbs_status_t ws_get_unfrozen_viewh(view_clnt_handle_t *view, view_clnt_handle_t **view_out);
QL_API tbs_status_t ws_free_unfrozen_viewh(view_clnt_handle_t *view);
/* Ends the load session of *ws, closes its update log, frees the handle and clears *ws. */
QL_API tbs_status_t ws_end_load_session(ws_handle_t **ws);
/* Adds load rules for `count` pathnames, leaving out those an existing rule already covers;
 * `skip` non-zero adds them without that test. */
QL_API tbs_status_t ws_add_scopes(ws_handle_t *ws, const char *const *pnames, int count,
                                  int skip);

QL_END_DECLS

#endif
