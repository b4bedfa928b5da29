/*
 * Derived-object services of a build tool ("cm/cm_do"): the process's current view, a derived
 * object's facts and reuse candidates, winkin into a view, and the directories a winkin
 * destination needs.
 *
 * Defaults for this header: calls return 0 or 1001 after printing why.  Pathnames up to 1024
 * bytes, leaves up to 256.  Single-threaded.
 */
#ifndef CM_CM_DO_H
#define CM_CM_DO_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

struct view_clnt_handle; /* view/clnt/view_clnt_oc.h */
struct ob_cursor;        /* vob/object/ob_d.h */

/* Called after each directory made, with the caller's values. */
typedef void (*cm_do_junk_dir_hook_t)(const char *directory, const char *view_tag,
                                      const tbs_oid_t *vob_oid, void *user);

/* A handle on the current view (else the working directory's) and its tag (256 bytes). */
QL_API tbs_status_t cm_do_currview_connect(struct view_clnt_handle **handle_out, char *tag_out);
/* The derived object's facts (the VOB's do_get_info without its object-id output). */
QL_API tbs_status_t cm_do_get_info(vobh_t vob, tbs_dbid_t dobj, stg_area_t area,
                                   tbs_dbid_t **elements, char ***names, int32_t *count,
                                   tbs_oid_t *oid, int *has_data, int *in_use, tbs_dbid_t *pool);
/* The next reuse candidate named `name` in the directory with these hashes. */
QL_API tbs_status_t cm_do_next_named_hash_do(vobh_t vob, tbs_dbid_t dir_elem, const char *name,
                                             uint32_t value1, uint32_t value2,
                                             const tbs_cr_dep_hash_t *hashes, int32_t hash_count,
                                             struct ob_cursor **cursor, tbs_dbid_t *dobj);
/* Winks the derived object into the view of pathname's directory under its leaf. */
QL_API tbs_status_t cm_do_winkin(const tbs_oid_t *do_oid, const char *pathname);
/* Makes every missing directory of `path`. */
QL_API tbs_status_t cm_do_create_junk_dirs_without_hook(const char *path);
QL_API tbs_status_t cm_do_create_junk_dirs_with_hook(const char *path, cm_do_junk_dir_hook_t hook,
                                                     const char *view_tag,
                                                     const tbs_oid_t *vob_oid, void *user);
QL_API const imsg_msg_table_t *_cm_do_cm_msg_table_adr(void);

QL_END_DECLS

#endif
