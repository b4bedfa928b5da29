/*
 * Objects seen through views: the pathname under which a view shows an object, a printable
 * name for any object, selectors that name an object for messages, for other replicas and
 * across VOBs, and keeping views in step after a VOB change (cache invalidation and snapshot
 * loads).  Texts come from the object module's table ("vob/obj").
 *
 * Defaults for this header: calls return a tbs status; output buffers are `size` bytes with
 * the terminator (TBS_ST_ENAMETOOLONG, 1084, when the result does not fit).  The invalidation
 * and snapshot-load calls only warn: their callers do not act on the status.
 */
#ifndef VOB_SESSION_OBJ_V_H
#define VOB_SESSION_OBJ_V_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "view/clnt/view_clnt_oc.h"
#include "view/ws/ws_vob_op.h"
#include "vob/session/map.h"
#include "vob/session/utl.h"

QL_BEGIN_DECLS

/* Flags of obj_to_pname_flags. */
#define VOB_OBJ_TO_PNAME_QUIET 0x001u           /* no messages */
#define VOB_OBJ_TO_PNAME_EXTENDED 0x002u        /* the version-extended form */
#define VOB_OBJ_TO_PNAME_TAG_FALLBACK 0x004u    /* the tag for an unmounted VOB */
#define VOB_OBJ_TO_PNAME_VIEW_PREFIX 0x008u     /* the view root and tag even in the own view */
#define VOB_OBJ_TO_PNAME_WS_KNOWN 0x010u        /* bit 0x020 says whether a snapshot view */
#define VOB_OBJ_TO_PNAME_WS_VIEW 0x020u         /* the view is a snapshot view */
#define VOB_OBJ_TO_PNAME_VERSION_KNOWN 0x040u   /* bit 0x080 says whether a version */
#define VOB_OBJ_TO_PNAME_IS_VERSION 0x080u      /* the object is a version */
#define VOB_OBJ_TO_PNAME_WS_FORM 0x100u         /* a snapshot view names its loaded pathname */
#define VOB_OBJ_TO_PNAME_WS_FALLBACK 0x200u     /* else the view-server form */
#define VOB_OBJ_TO_PNAME_WS_SLINK 0x400u        /* a link scope may name a non-link object */
#define VOB_OBJ_TO_PNAME_NO_PREFIX 0x800u       /* start at the mount directory or scope */

/* --- Pathnames and names --- */

/* The pathname of `dbid` in the view `tag` (`view` may be NULL: opened here for the tag). */
QL_API tbs_status_t obj_to_pname_flags(vobh_t vobh, tbs_dbid_t dbid, const char *tag,
                                       view_clnt_handle_t *view, uint32_t flags, size_t size,
                                       char *pname);
QL_API tbs_status_t obj_to_pname(vobh_t vobh, tbs_dbid_t dbid, const char *tag, int quiet,
                                 int extended, int tag_fallback, int view_prefix, size_t size,
                                 char *pname);
/* The view-server form and the snapshot form (flags with VOB_OBJ_TO_PNAME_WS_KNOWN set). */
QL_API tbs_status_t obj_to_pname_gpath(char *pname, const char *tag, vobh_t vobh,
                                       tbs_dbid_t dbid, view_clnt_handle_t *view, uint32_t flags,
                                       size_t size);
QL_API tbs_status_t obj_to_pname_ws(char *pname, const char *tag, vobh_t vobh, tbs_dbid_t dbid,
                                    view_clnt_handle_t *view, uint32_t flags, size_t size);
/* A printable name: a named object's name, a file-system object's pathname in the view `tag`
 * (NULL: "?"), the VOB's printable name, a hyperlink's id text, otherwise "?". */
QL_API tbs_status_t obj_get_any_name(vobh_t vobh, tbs_dbid_t dbid, const char *tag, int quiet,
                                     size_t size, char *name);

/* --- Selectors --- */

/* "kind:name@vob". */
QL_API tbs_status_t obj_get_selector(vobh_t vobh, tbs_dbid_t dbid, size_t size, char *selector);
/* "oid:<oid>@vobuuid:<uuid>". */
QL_API tbs_status_t obj_get_uselector(vobh_t vobh, tbs_dbid_t dbid, size_t size,
                                      char *selector);
/* A selector other replicas understand: the universal one for a VOB not known here, "name@vob"
 * for an object found by oid, else the oid selector. */
QL_API tbs_status_t obj_get_replica_selector(const tbs_oid_t *vob_oid, const tbs_oid_t *obj_oid,
                                             size_t size, char *selector);
QL_API tbs_status_t obj_build_genl_selector(char *selector, const char *name, vobh_t vobh,
                                            int with_vob, vob_objsel_kind_t kind, size_t size);
QL_API tbs_status_t obj_get_genl_selector_from_dbid(tbs_dbid_t dbid, vobh_t vobh, int with_kind,
                                                    size_t size, char *selector);
QL_API tbs_status_t obj_get_genl_selector_from_oid(vobh_t vobh, const tbs_oid_t *oid,
                                                   size_t size, char *selector);
QL_API tbs_status_t obj_build_uselector(const tbs_oid_t *obj_oid, const tbs_oid_t *vob_oid,
                                        size_t size, char *selector);

/* --- Invalidation after a VOB change (an empty or NULL tag does nothing) --- */

QL_API tbs_status_t obj_inval_obj(vobh_t vobh, tbs_dbid_t dbid, const char *tag, vob_op_t op,
                                  int no_ws_update);
QL_API tbs_status_t obj_inval_elem_oid(vobh_t vobh, const tbs_oid_t *elem_oid, const char *tag,
                                       vob_op_t op, int no_ws_update);
QL_API tbs_status_t obj_inval_name(vobh_t vobh, tbs_dbid_t dir, const tbs_oid_t *obj_oid,
                                   const char *name, int lost_found, const char *tag,
                                   vob_op_t op, int no_ws_update);
QL_API tbs_status_t obj_inval_name_oid(vobh_t vobh, const tbs_oid_t *dir_oid_view,
                                       const tbs_oid_t *dir_oid_ws, const char *name,
                                       const char *tag, vob_op_t op, int no_ws_update);
QL_API tbs_status_t obj_inval_oid_name_oid(const tbs_uuid_t *replica, const tbs_oid_t *dir_oid,
                                           const char *name, const char *tag, vob_op_t op,
                                           int no_ws_update);

/* --- Snapshot views --- */

/* 1 when an update of the workspace is in progress (with warnings when `warn`), else 0. */
QL_API int obj_check_for_ws_update(ws_handle_t *ws, const char *name, int warn);
QL_API tbs_status_t obj_load_ws_elem(vobh_t vobh, tbs_dbid_t dbid, const char *tag,
                                     vob_op_t op);
QL_API tbs_status_t obj_load_ws_elem_oid(vobh_t vobh, const tbs_oid_t *oid, const char *tag,
                                         vob_op_t op);
QL_API tbs_status_t obj_load_ws_name_oid(vobh_t vobh, const tbs_oid_t *dir_oid,
                                         const tbs_oid_t *obj_oid, const char *name,
                                         const char *tag, vob_op_t op);
QL_API tbs_status_t obj_set_ws_version(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t version,
                                       const char *pname, int sw, const char *tag, vob_op_t op,
                                       int *modified);
QL_API tbs_status_t obj_move_ws_obj(const char *src_dir, const char *name, const char *dst_dir,
                                    const char *new_name);

QL_END_DECLS

#endif
