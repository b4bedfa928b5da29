/*
 * Branch reads: a branch's pathname within its element, its element (and component root
 * directory element), the version and branch it sprouts from, its sub-branch of a branch type,
 * its versions by number, time or label, its next version number, the checkout a view holds on
 * it, and whether label mastership forbids removing it.  The module traces under "vob/branch";
 * its message table is _branch_vob_msg_table_adr (branch_msgs.h, included here).
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first; each
 * read runs in a read transaction of its own that nests into the caller's.  The object
 * argument's meta-type (11, branch) is checked only while "vob/branch" traces at level 1.
 * Where a result is "not found as an answer" the call returns 1002 with a null result and no
 * failure trace.  Threads: the bound thread.
 *
 * The writes (end of this header) run in a write transaction of their own that nests into the
 * caller's; their argument checks too run only while "vob/branch" traces at level 1.
 *
 * Declared in ver.h for its landed callers: branch_get_pname, branch_get_elem,
 * branch_next_vers, branch_get_latest_ver.
 */
#ifndef VOB_VERSION_BRANCH_H
#define VOB_VERSION_BRANCH_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"
#include "vob/version/branch_msgs.h"

QL_BEGIN_DECLS

struct ob_cursor; /* vob/object/ob_d.h */

/* For each of the `count` branches its element and, with `crde_flag`, its component root
 * directory element (crdes may be NULL without the flag); 50 branches per read transaction
 * with the flag, 100 without.  A null first crde in a VOB whose root directory carries a
 * "ComponentRootDir" hyperlink gives the root directory element to every branch. */
QL_API tbs_status_t branch_get_elems_crdes(vobh_t vobh, int crde_flag, int32_t count,
                                           const tbs_dbid_t *branches, tbs_dbid_t *elements,
                                           tbs_dbid_t *crdes);
/* The version the branch sprouts from; 0 with success for a main branch. */
QL_API tbs_status_t branch_get_pred_ver(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t *version);
/* The branch of that version; 0 with success for a main branch. */
QL_API tbs_status_t branch_get_parent_branch(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t *parent);
/* The branch of type `brtype` sprouting from a version of the branch; 1002 when none. */
QL_API tbs_status_t branch_get_sub_branch(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                          tbs_dbid_t *sub_branch);
/* The version numbered `ver_num` on the branch; 1002 when none. */
QL_API tbs_status_t branch_get_ver(vobh_t vobh, tbs_dbid_t branch, uint32_t ver_num,
                                   tbs_dbid_t *version);
/* The latest version on the branch as of `time` (NULL or the zero time: no bound); 1002 with
 * *flag 1 when none.  *flag (may be NULL) is the database's boolean inverted. */
QL_API tbs_status_t branch_get_time_latest_ver(vobh_t vobh, tbs_dbid_t branch,
                                               const tbs_timeval_t *time, tbs_dbid_t *version,
                                               int *flag);
/* The version on the branch that carries a label of `lbtype` ("LATEST": the latest version as
 * of `time`, with its flag; any other label type ignores the time and leaves *flag 0); 1002
 * when none. */
QL_API tbs_status_t branch_get_time_label_ver(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                              const tbs_timeval_t *time, tbs_dbid_t *version,
                                              int *flag);
/* branch_get_time_label_ver without a time bound. */
QL_API tbs_status_t branch_get_label_ver(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t lbtype,
                                         tbs_dbid_t *version);
/* The checkout the view of `view_uuid` holds on the branch: its id (the checked-out version)
 * into *ckout_id and its record into *ckout (either may be NULL).  None: 1002 with `quiet`,
 * else "Branch "%s" of element is not checked out to view "%s"." and 1001.  The tag, host and
 * storage pathname (each may be NULL) serve only that message. */
QL_API tbs_status_t branch_get_ckout(vobh_t vobh, tbs_dbid_t branch, const char *view_tag,
                                     const char *view_host, const char *view_pname,
                                     const tbs_uuid_t *view_uuid, int quiet,
                                     tbs_dbid_t *ckout_id, vob_ckout_info_t *ckout);
/* The checked-out version of that checkout; 1002 silently when none. */
QL_API tbs_status_t branch_get_ckout_ver(vobh_t vobh, tbs_dbid_t branch,
                                         const tbs_uuid_t *view_uuid, tbs_dbid_t *version);
/* Success with the checkout in *ckout when the view holds a checkout of the branch that the
 * caller may cancel; `unused` is ignored. */
QL_API tbs_status_t branch_ok_to_uncheckout(vobh_t vobh, tbs_dbid_t branch,
                                            const tbs_uuid_t *view_uuid, const char *view_tag,
                                            int32_t unused, vob_ckout_info_t *ckout);
/* The next batch of the branches sprouting from versions of the branch (cursor protocol of
 * ob_d.h). */
QL_API tbs_status_t branch_next_sub_branches(vobh_t vobh, tbs_dbid_t branch,
                                             struct ob_cursor **cursor, int32_t maximum,
                                             tbs_dbid_t *branches, int32_t *count);
/* The number the next version on the branch will get. */
QL_API tbs_status_t branch_get_next_ver_num(vobh_t vobh, tbs_dbid_t branch, uint32_t *ver_num);
/* *blocked 1 when a label on a version of the branch is of a label type that only its master
 * may change and another replica masters (only in a replicated VOB with mastership checks). */
QL_API tbs_status_t branch_check_modmaster(vobh_t vobh, tbs_dbid_t branch, int *blocked);
/* The next branch name of a branch pathname from *position: separators ("\" or "/") are
 * skipped, the name up to the next one (or the end) goes into `name` and *position to the
 * character that stopped it.  An empty name: the pathname is exhausted.  A name that does not
 * fit `size` bytes: "String buffer too small." and 1084.  No VOB handle, no transaction. */
QL_API tbs_status_t branch_pname_next_brname(const char *pname, size_t *position, size_t size,
                                             char *name);

/* --- Reads that the object layer's generic operations call --- */

/* The pathname of a branch within its element ("\main\dev"). */
QL_API tbs_status_t branch_get_pname(vobh_t vobh, tbs_dbid_t branch, size_t size, char *buffer);

/* The element of a branch. */
QL_API tbs_status_t branch_get_elem(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t *element);

/* The next batch of the branch's versions (cursor protocol of ob_d.h). */
QL_API tbs_status_t branch_next_vers(vobh_t vobh, tbs_dbid_t branch, struct ob_cursor **cursor,
                                     int32_t batch, tbs_dbid_t *versions, int32_t *count);

/* The latest version on the branch. */
QL_API tbs_status_t branch_get_latest_ver(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t *version);

/* --- Writes --- */

/* A branch object of `brtype` on `element` with `oid` (may be NULL) and the own master replica
 * `master` (0 for none).  Without `fstat` its file status is a fresh one of the nobody
 * identity with link count 2 and, when the event carries a time, that time as its xtime,
 * mtime and ctime.  Entered in the caches; its creation event (kind 1, the event's operation
 * and its dbid as the related object) is recorded on the element.  *branch 0 on failure. */
QL_API tbs_status_t branch_create(vobh_t vobh, const tbs_oid_t *oid, tbs_dbid_t brtype,
                                  tbs_dbid_t element, tbs_dbid_t master,
                                  const tbs_fstat_db_t *fstat, const vob_event_info_t *event,
                                  tbs_dbid_t *branch, tbs_dbid_t *event_dbid);
/* Attaches the version to the end of the branch with the event's time (the zero time without
 * an event); the database numbers it.  Not found is a fault (1002). */
QL_API tbs_status_t branch_add_ver(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t version,
                                   const vob_event_info_t *event);
/* Gives the branch the branch type `brtype` after the element's and the caller's checks;
 * its own type: "New branch type is the same as the old.\n" and 1001.  Records a modify event
 * (chtype) whose comment names both types (empty in replay); a replicated VOB logs it.
 * With `entry` the branch and type come from a replayed "chtype_branch" entry. */
QL_API tbs_status_t branch_change_type(vobh_t vobh, tbs_dbid_t branch, tbs_dbid_t brtype,
                                       const vob_event_info_t *event,
                                       const vob_oplog_ent_t *entry);
/* Has the database set the number the next version of the branch gets. */
QL_API tbs_status_t branch_reset_next_gen_num(vobh_t vobh, tbs_dbid_t branch);

QL_END_DECLS

#endif
