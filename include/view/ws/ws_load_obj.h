/*
 * Loading single objects into a snapshot workspace: the view server's decision for an object,
 * finished on the client (hijacked files, checksums, a branch's version zero), the placement of
 * the file, directory or link on disk, the attributes recorded back on the view server, and the
 * walk of a directory's entries.
 *
 * Defaults for this header: returns are tbs_status_t; `ws` is a workspace handle inside a load
 * session; pathnames are relative to the workspace root unless called absolute and fit 1024
 * bytes (1084 otherwise); every object is reported to the handle's load observer.
 */
#ifndef VIEW_WS_WS_LOAD_OBJ_H
#define VIEW_WS_WS_LOAD_OBJ_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "view/clnt/view_xdr.h"
#include "view/clnt/view_xdr_ws.h"
#include "view/ws/ws.h"
#include "view/ws/ws_name.h"

QL_BEGIN_DECLS

/* Load request flags sent with each object. */
#define WS_LOAD_REQ_ALWAYS 0x2u
#define WS_LOAD_REQ_EVAL_ONLY 0x10u
#define WS_LOAD_REQ_NVER_UPD 0x20u
#define WS_LOAD_REQ_UPD_MOD_RENAME 0x40u
#define WS_LOAD_REQ_UPD_MOD_OVERWRITE 0x80u
#define WS_LOAD_REQ_CLTXT_WANTED 0x200u
#define WS_LOAD_REQ_RULE_ONLY_CHANGES 0x400u
#define WS_LOAD_REQ_CLTXT_PNAME_ONLY 0x800u
#define WS_LOAD_REQ_CLTXT_IF_CHANGED 0x1000u
#define WS_LOAD_REQ_AUTOMATIC 0x4000u

/* The request flags of one object under the handle's preferences (`absent`: no file exists at
 * its place yet; `automatic`: an automatic view). */
QL_API uint32_t ws_load_request_flags(ws_handle_t *ws, int absent, int automatic);
/* Whether the process follows symbolic links to their targets (QUILLON_UPDATE_FOLLOW_SLINK not
 * exactly "FALSE", read once). */
QL_API int ws_follow_slinks(void);

/*
 * Loads one object: asks the view server, finishes the decision, places the object, records its
 * attributes and walks a directory (or records it in *recurse_list when `defer` is set and a
 * list is given).  caller_version and caller_cltxt name a version the caller has just made and a
 * local readable copy of it (both may be NULL).  *is_dir_out is set for a directory loaded with
 * status 0; fh_out gets the best handle (a loaded link target, the link's target, else the
 * object) with *fh_valid_out telling whether there was one.
 */
QL_API tbs_status_t ws_load_one_object(ws_handle_t *ws, int defer, const view_fhandle_t *dir_fh,
                                       const char *dir_pname, const char *leaf,
                                       const tbs_oid_t *caller_version, const char *caller_cltxt,
                                       int *is_dir_out, ws_dir_recurse_info_t **recurse_list,
                                       view_fhandle_t *fh_out, int *fh_valid_out,
                                       ws_xfer_cache_t **cache);
/* Loads every entry of the directory `leaf` of dir_pname (parent_fh its parent's handle, leaf
 * empty for a VOB root); ws_leaf names it in the workspace when that differs, slink_context is
 * pushed on the active-link stack for the walk (both may be NULL); `frozen` reads the view's
 * loaded listing instead of the directory. */
QL_API tbs_status_t ws_load_dir_ents(ws_handle_t *ws, const view_fhandle_t *parent_fh,
                                     const char *dir_pname, const char *leaf,
                                     const char *ws_leaf, const char *slink_context, int frozen,
                                     ws_xfer_cache_t **cache);
/* Finishes the view server's decision for rel: hijacked files, checksums, a branch's version
 * zero, the invalidation a kept hijacked file needs and the name it is moved aside to.  info is
 * the file's state (NULL when there is no file). */
QL_API tbs_status_t ws_finish_wso_upd_eval(ws_handle_t *ws, const view_ws_wso_info_t *info,
                                           view_ws_wso_upd_info_t *upd, const char *rel);
/* Places one decided object dir_pname\leaf (obj_fh may be NULL) and records its attributes;
 * existing_type is the file type now on disk (0 when none); caller_cltxt may be NULL. */
QL_API tbs_status_t ws_add_wso(ws_handle_t *ws, const char *dir_pname, const char *leaf,
                               const view_fhandle_t *obj_fh, view_ws_wso_upd_info_t *upd,
                               const char *caller_cltxt, int existing_type,
                               ws_xfer_cache_t **cache);
/* Places one file at the absolute pathname `pname` from its source (the caller's local copy,
 * the record's cleartext, else the fetched one); a computed checksum lands in *cksum_out with
 * *cksum_valid set. */
QL_API tbs_status_t ws_add_wso_file(ws_handle_t *ws, const char *pname,
                                    view_ws_wso_upd_info_t *upd, const char *caller_cltxt,
                                    const char *fetched_cltxt, uint32_t *cksum_out,
                                    int *cksum_valid, ws_xfer_cache_t **cache);

QL_END_DECLS

#endif
