/*
 * Lookups of snapshot workspaces without the file-system driver: the view of the workspace
 * holding a pathname, the object a pathname names in it (walked one component at a time
 * through the view server's name cache, following VOB symbolic links and leaving a VOB through
 * ".."), readable copies of versions (cleartext handles) and whether a view is a snapshot view.
 *
 * Defaults for this header: returns are tbs_status_t; sizes are the capacities of the buffers
 * beside them (a NULL buffer with size 0 is not filled); out pointers may be NULL.  A walk
 * takes at most 100 components and link steps in one VOB and 20 passes from VOB to VOB (1083
 * beyond); link texts are at most 1024 bytes (1084 beyond, never cut).
 */
#ifndef VIEW_WS_WS_LOOKUP_H
#define VIEW_WS_WS_LOOKUP_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"
#include "view/ws/ws.h"

QL_BEGIN_DECLS

/* The second object id of a workspace file reported as a view-private object:
 * 8612bfd0.423d11d0.b75e.ff:ff:ff:ff:ff:ff. */
QL_API extern const tbs_oid_t WS_OID_WS_PVT;

#define WS_LOOKUP_MAX_STEPS 100
#define WS_LOOKUP_MAX_VOB_PASSES 20

/* A readable copy of a version (view_cltxt_get_handle). */
typedef struct view_cltxt_handle {
  char pname[WS_PNAME_SIZE];
  int from_view; /* 0: the pathname asked for was readable itself */
  int is_temp;   /* freeing the handle removes the copy */
} view_cltxt_handle_t;

/* The workspace holding `pname` (made absolute first; 1001 when that fails) with its view
 * connection unless `no_view`: `pname` relative to the root (empty for the root), the local
 * storage pathname of the view's view_object entry, and the global pathname, host and tag of
 * its view_tag entry in the default region.  1002 when the registry has no entry; two
 * view_tag entries for one view are an internal error (1001).  The handle is freed on every
 * failure; on success *ws_out is the caller's. */
QL_API tbs_status_t ws_get_view_ext(const char *pname, int no_view, ws_handle_t **ws_out,
                                    size_t tag_size, char *tag_out, size_t host_size,
                                    char *host_out, size_t gpath_size, char *gpath_out,
                                    size_t lpath_size, char *lpath_out, size_t rel_size,
                                    char *rel_out);
/* ws_get_view_ext without a view connection, answering the view uuid. */
QL_API tbs_status_t ws_get_view(const char *pname, tbs_uuid_t *view_uuid_out, size_t tag_size,
                                char *tag_out, size_t host_size, char *host_out,
                                size_t gpath_size, char *gpath_out, size_t lpath_size,
                                char *lpath_out, size_t rel_size, char *rel_out);

/*
 * The object `rel` (its first component a VOB tag) names in the workspace's view: `follow`
 * follows a final symbolic link, `vob_only` answers VOB objects alone.  A workspace file the
 * VOB does not hold (with the letter case of the disk), and a loaded file modified since its
 * load (unless `follow`), are view-private objects: meta-type 19, second id WS_OID_WS_PVT.
 * 1003 outside the VOBs, 1052 for a missing name (the element's id first in the status when
 * the VOB directory holds the name but the view selects nothing).
 */
QL_API tbs_status_t ws_lookup_pn(ws_handle_t *ws, const char *rel, int follow, int vob_only,
                                 view_fhandle_t *object_out, view_vstat_t *status_out,
                                 tbs_oid_t *vob_id_out, int *handle_flag_out,
                                 int *is_vob_root_out, tbs_uuid_t *replica_out,
                                 view_fhandle_t *vob_root_out, view_fhandle_t *dir_out,
                                 size_t leaf_size, char *leaf_out);
/* The lookup's real pathname of rel: every symbolic link replaced by its text and every ".."
 * applied. */
QL_API tbs_status_t ws_lookup_realpath(ws_handle_t *ws, const char *rel, int follow,
                                       size_t size, char *realpath_out);
QL_API tbs_status_t ws_lookup_pn_realpath(ws_handle_t *ws, const char *rel, int follow,
                                          int vob_only, view_fhandle_t *object_out,
                                          view_vstat_t *status_out, tbs_oid_t *vob_id_out,
                                          int *handle_flag_out, int *is_vob_root_out,
                                          tbs_uuid_t *replica_out, view_fhandle_t *vob_root_out,
                                          view_fhandle_t *dir_out, size_t leaf_size,
                                          char *leaf_out, size_t size, char *realpath_out);
/* The lookup with the extended name-cache answers of the last component (its flags, word,
 * object id and name); with `own_session` a build session of flags 6 is open on the handle's
 * view connection for the lookup. */
QL_API tbs_status_t ws_lookup_ext(ws_handle_t *ws, const char *rel, int follow, int vob_only,
                                  int own_session, view_fhandle_t *object_out,
                                  view_vstat_t *status_out, view_name_state_t *name_flags_out,
                                  uint32_t *word_out, tbs_uuid_t *oid_out, size_t name_size,
                                  char *name_out);
/* Looks an absolute pathname up in its workspace: the object's handle and status, its VOB and
 * replica, the VOB root's and the directory's handles and the leaf; on success *view_out (when
 * asked) is the caller's view handle, released with view_free_handle.  1003 for the
 * workspace root itself, 1052 for a missing name. */
QL_API tbs_status_t view_ws_lookup_pn(const char *pname, int follow, int vob_only,
                                      view_clnt_handle_t **view_out, view_fhandle_t *object_out,
                                      view_vstat_t *status_out, tbs_oid_t *vob_id_out,
                                      tbs_uuid_t *view_uuid_out, int *handle_flag_out,
                                      int *is_vob_root_out, tbs_uuid_t *replica_out,
                                      view_fhandle_t *vob_root_out, view_fhandle_t *dir_out,
                                      size_t leaf_size, char *leaf_out);
/* Walks `pname` (relative) from the object `start` inside one VOB of any view: the object, its
 * status, its directory and leaf.  ".." at the VOB root is 1003 here. */
QL_API tbs_status_t view_lookup_pn(view_clnt_handle_t *view, const view_fhandle_t *start,
                                   const char *pname, int follow, view_fhandle_t *object_out,
                                   view_vstat_t *status_out, view_fhandle_t *dir_out,
                                   size_t leaf_size, char *leaf_out);
/* The VOB whose tag begins `pname` (a tag first, with or without a leading separator): its id,
 * replica, the root's handle and status in the view, the root's name-cache flags and the
 * pathname inside the VOB ("." when empty). */
QL_API tbs_status_t view_lookup_vob_root(view_clnt_handle_t *view, const char *pname,
                                         tbs_oid_t *vob_id_out, tbs_uuid_t *replica_out,
                                         view_fhandle_t *root_out, view_vstat_t *status_out,
                                         view_name_state_t *name_flags_out, size_t rest_size,
                                         char *rest_out);

/* --- Cleartext handles --- */

/* A readable copy of `pname`: the file itself when it exists (a directory: 1071), else the
 * version its workspace names, copied from the view's host in a snapshot view. */
QL_API tbs_status_t view_cltxt_get_handle(const char *pname, view_cltxt_handle_t **handle_out);
QL_API tbs_status_t view_cltxt_get_handle_from_fh(view_clnt_handle_t *view,
                                                  const view_fhandle_t *object,
                                                  view_cltxt_handle_t **handle_out);
/* The copy's pathname (the handle's own text); 1001 for a NULL handle. */
QL_API tbs_status_t view_cltxt_get_pname(const view_cltxt_handle_t *handle, int *from_view,
                                         const char **pname_out);
/* Removes a temporary copy, frees the handle and clears *handle; NULL is accepted. */
QL_API tbs_status_t view_cltxt_free_handle(view_cltxt_handle_t **handle);
/* Keeps the copy after the handle is freed. */
QL_API tbs_status_t view_cltxt_retain_cltxt(view_cltxt_handle_t **handle);
/* The local pathname of a VOB cleartext the server names (cltxt_rel, relative to the VOB's
 * storage).  A pathname with a ".." component, or one whose result lies outside the VOB's
 * storage, is refused (internal error, 1001); so are view-private cleartexts. */
QL_API tbs_status_t ws_xlate_cltxt_pname(int is_vob_object, const tbs_uuid_t *replica_uuid,
                                         const char *cltxt_rel, size_t size, char *out);

/* Whether the view of `tag` (its view_tag entry in the default region, 1002 when none) is a
 * snapshot view by its view_object entry's attributes. */
QL_API tbs_status_t view_ws_is_ws_tag(const char *tag, int *is_ws);

QL_END_DECLS

#endif
