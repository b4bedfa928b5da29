/*
 * Lookups of snapshot workspaces without the file-system driver: the view of the workspace
 * holding a pathname, and the object a pathname names in it.
 *
 * Defaults for this header: returns are tbs_status_t; sizes are the capacities of the buffers
 * beside them (a NULL buffer with size 0 is not filled); out pointers may be NULL.
 */
#ifndef VIEW_WS_WS_LOOKUP_H
#define VIEW_WS_WS_LOOKUP_H

#include <stddef.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/clnt/view_xdr.h"

QL_BEGIN_DECLS

/* The view uuid, tag, server host, global and local storage pathnames of the workspace holding
 * `pname`, and `pname` relative to the workspace root; 1002 when the registry has no entry. */
QL_API tbs_status_t ws_get_view(const char *pname, tbs_uuid_t *view_uuid_out, size_t tag_size,
                                char *tag_out, size_t host_size, char *host_out,
                                size_t gpath_size, char *gpath_out, size_t lpath_size,
                                char *lpath_out, size_t rel_size, char *rel_out);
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

/* The lookup of `rel` in workspace `ws` with the extended outputs of the name cache for its
 * last component (the flags, then ext1 to ext3); with `own_session` the lookup runs in a build
 * session of its own on the handle's view connection. */
struct ws_handle;
QL_API tbs_status_t ws_lookup_ext(struct ws_handle *ws, const char *rel, int follow, int vob_only,
                                  int own_session, view_fhandle_t *object_out,
                                  view_vstat_t *status_out, uint32_t *name_flags_out,
                                  tbs_uuid_t *ext1, uint32_t *ext2, size_t ext_size,
                                  char *ext3);

QL_END_DECLS

#endif
