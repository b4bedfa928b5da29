/*
 * Element reads: an element's branches by pathname, its versions by version identifier (with
 * an optional point in time), its checkouts and the views holding them, its labelled versions,
 * pools, events, component root directory element and versions with task links; the checks
 * before a branch is created or a label changed under mastership.  Element deletion.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 * Each read runs in a read transaction of its own, nested into the caller's.  Elements are of
 * meta-type 5 (file) or 2 (directory); their meta-type is checked only while "vob/elem" traces
 * at level 1, unless a call says otherwise.  A single result is cleared on failure and the
 * count of a batch set to 0.  Batch reads named *_next_* follow the cursor protocol of ob_d.h.
 * Threads: the bound thread.
 */
#ifndef VOB_VERSION_ELEM_H
#define VOB_VERSION_ELEM_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

struct ob_cursor; /* vob/object/ob_d.h */

/* The element's main branch, its branch by branch pathname, its version by identifier, its
 * checkout in a view, the next batch of its checkouts and the branches that sprout from a
 * version: in ver.h, where their landed callers find them. */

/* The branch of the element checked out to the view of `view_uuid` (mastered here); with
 * `quiet` 1002 without a message when there is none, else an error naming the view by
 * `view_host`:`view_host_pname` and TBS_ST_ERROR. */
QL_API tbs_status_t elem_get_ckout_branch(vobh_t vobh, tbs_dbid_t element, const char *view_host,
                                          const char *view_host_pname,
                                          const tbs_uuid_t *view_uuid, int quiet,
                                          tbs_dbid_t *branch);
/* The element's version labelled with `lbtype` (meta-type 20); 1002 when none is. */
QL_API tbs_status_t elem_get_label_ver(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t lbtype,
                                       tbs_dbid_t *version);
/* The labelled version of each of `count` elements (0 where none), in chunks of 100 a read
 * transaction; against a server without the batch request, one request per element. */
QL_API tbs_status_t elem_get_label_vers(vobh_t vobh, int32_t count, const tbs_dbid_t *elements,
                                        tbs_dbid_t lbtype, tbs_dbid_t *versions);
/* The meta-type of the element's versions: 3 for a directory element, 8 for a file element.
 * No transaction. */
QL_API tbs_status_t elem_get_ver_mtype(vobh_t vobh, tbs_dbid_t element, vob_mtype_t *mtype);
/* The version of the element named by a version identifier: branch pathname and number or
 * label type name (LATEST for the latest), a bare label type name (version maps first), or a
 * query in braces.  `as_of` bounds label lookups in time (zero or NULL: no bound); *flag (may
 * be NULL) is cleared first and set only by a LATEST lookup (branch_get_time_label_ver).  1002 with
 * *version 0 when the identifier names nothing; *version is left as it was on other failures. */
QL_API tbs_status_t elem_idstr_time_to_version(vobh_t vobh, tbs_dbid_t element,
                                               const char *idstr, const tbs_timeval_t *as_of,
                                               tbs_dbid_t *version, int *flag);
/* The next batch of the element's events, newest first (at most `max`). */
QL_API tbs_status_t elem_next_long_events(vobh_t vobh, tbs_dbid_t element,
                                          struct ob_cursor **cursor, int32_t max,
                                          vob_event_long_info_t *events, int32_t *count);
/* The next batch of the element's labels: versions[i] carries a label of lbtypes[i]. */
QL_API tbs_status_t elem_next_label_vers(vobh_t vobh, tbs_dbid_t element,
                                         struct ob_cursor **cursor, int32_t max,
                                         tbs_dbid_t *versions, tbs_dbid_t *lbtypes,
                                         int32_t *count);
/* *is_text 1 when the element's type is "text_file" or below it, else 0. */
QL_API tbs_status_t elem_is_text_file(vobh_t vobh, tbs_dbid_t element, int *is_text);
/* Whether a branch of `brtype` may be created on the element at `sprout_ver` (0: none given):
 * refuses the "lost+found" directory, with `check_access` the caller's rights
 * (acc_check_mkbranch with `access_flag`), a second branch of a one-per-element type and a
 * second sub-branch of the type at the version.  *existing (may be NULL) gets the branch that
 * is in the way; with `existing_ok` that answers 1002 without a message. */
QL_API tbs_status_t elem_ok_to_create_branch(vobh_t vobh, tbs_dbid_t element,
                                             tbs_dbid_t sprout_ver, tbs_dbid_t brtype,
                                             int check_access, int existing_ok, int access_flag,
                                             tbs_dbid_t *existing);
/* The objects of kind `kind` (1 element, 2 branches, 3 versions, 4 the one selected version)
 * of the element that the query selects within `obj` (0, a branch or a version), at most
 * `max` (-1: all), the array allocated in `area`. */
QL_API tbs_status_t elem_eval_query(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t obj,
                                    const char *query, vob_query_kind_t kind, int32_t max,
                                    stg_area_t area, tbs_dbid_t **results, int32_t *count);
/* The element's component root directory element: the one recorded for it when its record is
 * confirmed, else the VOB root directory when that carries a "ComponentRootDir" hyperlink,
 * else 0. */
QL_API tbs_status_t elem_get_crde(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t *crde);
/* *large 1 when a version of the element holds 2^31 bytes or more. */
QL_API tbs_status_t elem_has_large_versions(vobh_t vobh, tbs_dbid_t element, int *large);
/* *blocked 1 when, in a replicated VOB checking mastership of metadata, a label on one of the
 * element's versions is of a label type another replica masters. */
QL_API tbs_status_t elem_check_modmaster(vobh_t vobh, tbs_dbid_t element, int *blocked);
/* The next batch of the element's versions that have task links; none below VOB feature
 * level 7.  A NULL handle, element or array is TBS_ST_EINVAL (1072). */
QL_API tbs_status_t elem_get_vers_with_tasks(vobh_t vobh, tbs_dbid_t element,
                                             struct ob_cursor **cursor, int32_t max,
                                             tbs_dbid_t *versions, int32_t *count);
/* The element modules' message table: catalogue "vob_lib", subsystem "vob/elem", set 22, 55
 * texts by 0-based index, each stored with its catalogue message number.  The record lives for
 * the life of the process. */
QL_API const imsg_msg_table_t *_elem_vob_msg_table_adr(void);

/* The element's pool of `kind` (1 source, 2 derived, 3 cleartext): 0 when its pool list is
 * shorter than the kind.  Cleared on failure. */
QL_API tbs_status_t elem_get_pool(vobh_t vobh, tbs_dbid_t element, vob_poolkind_t kind,
                                  tbs_dbid_t *pool);

/* Deletes the element with all its branches and versions, in transactions of its own (none may
 * be open), naming it through `view` (NULL allowed); logged with `log` in a replicated VOB. */
QL_API tbs_status_t elem_delete(vobh_t vobh, tbs_dbid_t element, view_clnt_handle_t *view,
                                const vob_event_info_t *event, int log);

/* --- Reads that the object layer's generic operations call --- */

/* The element's checkout in the view of `view_uuid`; 1002 when it has none there. */
QL_API tbs_status_t elem_get_ckout(vobh_t vobh, tbs_dbid_t element, const tbs_uuid_t *view_uuid,
                                   vob_ckout_info_t *ckout);

/* The next batch of the element's checkouts (cursor protocol of ob_d.h). */
QL_API tbs_status_t elem_next_ckouts(vobh_t vobh, tbs_dbid_t element, struct ob_cursor **cursor,
                                     int32_t batch, vob_ckout_info_t *ckouts, int32_t *count);

/* The element's main branch (file and directory elements). */
QL_API tbs_status_t elem_get_main_branch(vobh_t vobh, tbs_dbid_t element, tbs_dbid_t *branch);

/* The branch of an element by branch pathname; 1002 when missing. */
QL_API tbs_status_t elem_get_branch(vobh_t vobh, tbs_dbid_t element, const char *branch_pname,
                                    tbs_dbid_t *branch);

/* The version of an element by version identifier. */
QL_API tbs_status_t elem_idstr_to_version(vobh_t vobh, tbs_dbid_t element, const char *idstr,
                                          tbs_dbid_t *version);

QL_END_DECLS

#endif
