/*
 * The handle of one snapshot workspace and its root: the `view.dat` file that ties a directory
 * tree to its view, the search for the root from any pathname inside it (with a process-wide
 * cache), creating and removing a workspace root, the load preferences, the cached view
 * properties of a handle, and the process's list of known workspaces.
 *
 * Defaults for this header: returns are tbs_status_t; sizes are the capacities of the buffers
 * beside them; pathnames fit 1024 bytes (1084, "String buffer too small.\n", otherwise); a
 * handle is the caller's until ws_free_handle.
 */
#ifndef VIEW_WS_WS_H
#define VIEW_WS_WS_H

#include <stddef.h>
#include <stdint.h>

#include "ks/hash.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr_ws.h"

QL_BEGIN_DECLS

#define WS_PNAME_SIZE 1024

/* Load preferences (`prefs`). */
#define WS_PREF_SLINK_NFOLLOW 0x1u
#define WS_PREF_WALK_DIRONLY 0x2u
#define WS_PREF_WALK_NRECURSE 0x4u
#define WS_PREF_WSFILE_NVER_UPD 0x8u
#define WS_PREF_NO_UPD_COPY_ALIASES 0x10u
#define WS_PREF_WSFILE_UPD_MOD 0x20u
#define WS_PREF_WSFILE_NRENAME_MOD 0x40u
#define WS_PREF_WSFILE_NFTP_XPORT 0x80u
#define WS_PREF_WSFILE_MAX_NOUPD_MOD_CHK 0x100u
#define WS_PREF_WSFILE_MAX_UPD_MOD_CHK 0x200u
#define WS_PREF_WSFILE_EVAL_ONLY 0x400u
#define WS_PREF_SESS_FORCE_LOAD 0x1000u
#define WS_PREF_SET_CSPEC_NO_UPDATE 0x2000u
#define WS_PREF_DUMP_INFO 0x4000u
#define WS_PREF_AUTO_SCOPE_RULE_GEN 0x8000u
#define WS_PREF_SET_CSPEC_UNCHANGED 0x10000u
#define WS_PREF_APPEND_LOG 0x20000u
#define WS_PREF_AUTOCOMMIT_RULE_ONLY_CHANGES 0x40000u
#define WS_PREF_WALK_POSTORDER 0x80000u
#define WS_PREF_WSFILE_ALLOW_NON_LOADED_SCOPES 0x100000u
#define WS_PREF_CLTXT_PNAME_ONLY 0x200000u
#define WS_PREF_CLTXT_ONLY_IF_CHANGED 0x400000u
#define WS_PREF_CLTXT_WANTED 0x800000u
#define WS_PREF_WSFILE_NO_EXPAND_SCOPES 0x1000000u
#define WS_PREF_AUTOMATIC_RESUME_UPDATE 0x2000000u
#define WS_PREF_AUTOMATIC_FORCE_UPDATE 0x4000000u
#define WS_PREF_AUTOMATIC_UPDATE_AUTO_SCOPE 0x8000000u
#define WS_PREF_AUTOMATIC_SURGICAL_UPDATE 0x10000000u
#define WS_PREF_UPDATE_FOR_MKELEM 0x20000000u

typedef struct ws_load_observer ws_load_observer_t;

/* One workspace.  A fresh handle has every field zero except root_pname, view, view_uuid,
 * ws_oid and is_automatic; the session fields belong to the load engine. */
typedef struct ws_handle {
  char root_pname[WS_PNAME_SIZE]; /* absolute, without a trailing separator */
  view_clnt_handle_t *view;       /* NULL until ws_ensure_view_handle opens it */
  tbs_uuid_t view_uuid;
  tbs_oid_t ws_oid;
  int is_automatic;
  int uses_slinks_known, uses_slinks;
  int text_mode_known;
  tbs_text_mode_t text_mode;
  int hijacked_mode_known, hijacked_mode;
  int web_view_known, is_web_view; /* 0 or 1 */
  int automatic_known, automatic;
  uint32_t prefs;
  ws_load_observer_t *observer;
  ws_load_observer_t *log_observer;
  char log_pname[WS_PNAME_SIZE];
  stg_area_t area;
  hash_ht_t visited;
  char **active_dir_slinks;
  int active_dir_slink_count;
  view_bhandle_t bhandle;
  int load_completed;
  int cancelled;
  int set_spec_update;
  int full_update;
  view_frz_load_scope_info_t cur_scope;
  uint32_t session_generation;
} ws_handle_t;

/* --- The workspaces switch (on at start) --- */

QL_API void ws_enable_workspaces(int on);
QL_API int ws_workspaces_enabled(void);

/* --- Pathnames and the root --- */

/* The absolute form of pname; "Unable to get the absolute pathname of ..." and the status of
 * the error number on failure. */
QL_API tbs_status_t ws_get_abs_pname(const char *pname, char *out, size_t size);
/* 1 with the root (no trailing separator unless it is all of it) of the workspace holding
 * pname, else 0; *from_cache tells whether the answer came from the root cache. */
QL_API int ws_find_ws_root(const char *pname, char *root_out, size_t size, int *from_cache);
/* Whether pname lies in a workspace (primes the cache). */
QL_API int ws_find_ws_root_external(const char *pname);
/* "view.dat". */
QL_API const char *ws_get_info_name(void);
/* Joins two pathname parts with a backslash unless the first ends in one or in a slash; an
 * empty or NULL part gives the other.  0, or 1 when the result does not fit. */
QL_API int ws_concat_pname_sz(char *out, size_t size, const char *first, const char *second);
/* The names of the set flags of `table`, joined by blanks (strutl_flags_to_str). */
QL_API const char *ws_flags_to_str(uint32_t flags, const strutl_flag_item_t *table, int count);
/* The table of the load preference names, and its length. */
QL_API const strutl_flag_item_t *ws_prefs_table(int *count);

/* --- Handles --- */

/* The handle of the workspace holding pname: 1003 when workspaces are off or pname lies in
 * none; with no_view set the handle has no view connection. */
QL_API tbs_status_t ws_get_handle(const char *pname, int no_view, ws_handle_t **out);
/* Makes a handle from its parts (the view is the handle's from now on): asks whether the view
 * is automatic, applies the web-view check and records the workspace as known. */
QL_API tbs_status_t ws_get_handle_int(view_clnt_handle_t *view, const tbs_uuid_t *view_uuid,
                                      const tbs_oid_t *ws_oid, const char *root,
                                      ws_handle_t **out);
/* Makes a workspace root (1067 when it exists and may_exist is 0); with a view writes its
 * view.dat, registers it for the user (not for a web view) and gives its handle in *out. */
QL_API tbs_status_t ws_create(const char *root, view_clnt_handle_t *view, int may_exist,
                              int unused, ws_handle_t **out);
/* Unregisters the root and removes its tree (1001 when that fails). */
QL_API tbs_status_t ws_destroy(const char *root);
/* A copy with its own view connection (none with no_view) and no session fields. */
QL_API tbs_status_t ws_copy_handle(ws_handle_t *ws, int no_view, ws_handle_t **out);
/* Sets *ws to NULL, ends the handle's build session, releases everything; 0. */
QL_API tbs_status_t ws_free_handle(ws_handle_t **ws);

QL_API const char *ws_get_pname(ws_handle_t *ws);
QL_API const tbs_uuid_t *ws_get_view_uuid(ws_handle_t *ws);
QL_API const tbs_oid_t *ws_get_ws_oid(ws_handle_t *ws);
/* The view connection (NULL when none); with `take` set the caller owns it from now on. */
QL_API view_clnt_handle_t *ws_get_view_handle(ws_handle_t *ws, int take);
QL_API uint32_t ws_get_load_preferences(ws_handle_t *ws);

/* Cached view properties: asked once per handle; a failed ask is not cached. */
QL_API tbs_status_t ws_get_text_mode(ws_handle_t *ws, tbs_text_mode_t *mode);
QL_API tbs_status_t ws_get_uses_slinks(ws_handle_t *ws, int *flag);
QL_API tbs_status_t ws_get_hijacked_mode(ws_handle_t *ws, int *mode);
QL_API tbs_status_t ws_get_is_web_view(ws_handle_t *ws, int *flag);
/* Never fails: without an answer *flag is left as it was and 0 returned. */
QL_API tbs_status_t ws_get_is_automatic_view(ws_handle_t *ws, int *flag);

/* flags 0 clears every preference; else add ORs them in, !add removes them.  0. */
QL_API tbs_status_t ws_set_load_preferences(ws_handle_t *ws, uint32_t flags, int add);
/* The previous observer. */
QL_API ws_load_observer_t *ws_set_load_observer(ws_handle_t *ws, ws_load_observer_t *observer);
/* NULL counts as empty; 1084 when it does not fit. */
QL_API tbs_status_t ws_set_load_logfile(ws_handle_t *ws, const char *pname);

/* 0 when the handle has (now) a view connection, else 1 with the failure in *status. */
QL_API int ws_ensure_view_handle(ws_handle_t *ws, tbs_status_t *status);
/* Opens the view by uuid through the registry. */
QL_API tbs_status_t ws_open_view(view_clnt_handle_t **view_out, const tbs_uuid_t *view_uuid);
QL_API void ws_free_view_handle(view_clnt_handle_t *view);
/* A web view outside the web interface: 1001 under the force-GUI switch, else warned once. */
QL_API tbs_status_t ws_check_web_view_constraint(ws_handle_t *ws);

/* --- Known workspaces of the process --- */

/* Records the handle's view, workspace id and root unless its view is listed already;
 * 0, or 1 when the entry cannot be made. */
QL_API int ws_save_view(ws_handle_t *ws);
/* The root and workspace id recorded for a view: 1002 when none, 1084 when the root does not
 * fit.  ws_oid may be NULL. */
QL_API tbs_status_t ws_get_pname_by_view_uuid(const tbs_uuid_t *view_uuid, size_t size,
                                              char *root, tbs_oid_t *ws_oid);

/* Whether the load engine calls observers at all (QLASE_WS_SQUELCH_OBSERVER, read at the
 * first handle of the process). */
QL_API int ws_observer_squelched(void);

QL_END_DECLS

#endif
