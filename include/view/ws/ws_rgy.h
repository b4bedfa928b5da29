/*
 * The user's list of workspace roots, kept in the current user's registry under the product's
 * key and "\Workspaces": one string value per root, named by the root's canonical form and
 * holding the root as given without trailing separators.
 *
 * Defaults for this header: results are Windows error codes (0 success, 2 missing, 14 no
 * memory, 87 bad argument, 111 buffer too small, 259 no more items) unless a call says
 * otherwise; a missing key is no failure; names and data of up to 1023 characters are handled.
 */
#ifndef VIEW_WS_WS_RGY_H
#define VIEW_WS_WS_RGY_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_uuid.h"
#include "view/ws/ws.h"

QL_BEGIN_DECLS

/* The registered roots with their views, one element per value in enumeration order. */
typedef struct ws_registered_list {
  int count;
  char **tags;             /* NULL where the view could not be determined */
  tbs_uuid_t *view_uuids;  /* the null uuid there */
  char **pnames;           /* the pathname to show for the root */
} ws_registered_list_t;

/* The UNC or underlying form of a pathname on a mapped or substituted drive (the pathname
 * itself otherwise), as fileutl_expand_mapped_pn gives it. */
QL_API int32_t ws_make_canonical(const char *pname, size_t size, char *out);
QL_API int32_t ws_register(const char *root);
/* 0 without writing for a web view. */
QL_API int32_t ws_register2(const char *root, int is_web_view);
/* With no_global_path 1 the value's name is root itself. */
QL_API int32_t ws_register_ngpath(const char *root, int no_global_path);
/* Deletes every value whose name is root or its canonical form, or whose data is root. */
QL_API int32_t ws_unregister(const char *root);
/* *is_root: whether pname holds view.dat. */
QL_API int32_t ws_is_ws_root(const char *pname, int *is_root);
/*
 * Whether pname lies in a workspace: modes 1 and 2 from the registry (mode 2 also wants the
 * root's view.dat), then upwards on a local drive; mode 3 by opening the handle.  ws_out (the
 * handle, the caller's) and root_out may be NULL.
 */
QL_API int32_t ws_is_in_ws(const char *pname, int mode, int *in_ws, ws_handle_t **ws_out,
                           size_t root_size, char *root_out);
/* 1 with the view's uuid and tag when root holds a view.dat whose view has a tag. */
QL_API int ws_get_view_by_ws_root(const char *root, tbs_uuid_t *view_uuid_out, size_t tag_size,
                                  char *tag_out);
QL_API int32_t ws_get_ws_list(int *count, char ***list_out);
QL_API void ws_free_ws_list(int count, char **list);
QL_API int32_t ws_get_registered_list(ws_registered_list_t **list_out);
QL_API void ws_free_registered_list(ws_registered_list_t *list);
/* 1 when a registered root belongs to the view: its pathname (and tag when tag_out is given)
 * copied. */
QL_API int ws_get_view_by_uuid(const tbs_uuid_t *view_uuid, size_t pname_size, char *pname_out,
                               size_t tag_size, char *tag_out);

QL_END_DECLS

#endif
