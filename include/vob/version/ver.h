/*
 * Elements, branches, versions and derived objects: the names and data of a version tree's
 * objects that the generic object reads hand on.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.
 * Texts are written into the caller's buffer of `size` bytes with their terminator; one that
 * does not fit is TBS_ST_ENAMETOOLONG (1084).
 */
#ifndef VOB_VERSION_VER_H
#define VOB_VERSION_VER_H

#include <stddef.h>

#include "ks/imsg.h"
#include "ks/stg.h"

#include "ql/export.h"
#include "tbs/tbs_cr.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"
#include "vob/version/branch.h"
#include "vob/version/cr.h"
#include "vob/version/do.h"
#include "vob/version/elem.h"

QL_BEGIN_DECLS

struct ob_cursor; /* vob/object/ob_d.h */

/* The id string of a version ("\main\3"). */
QL_API tbs_status_t ver_get_idstr(vobh_t vobh, tbs_dbid_t version, size_t size, char *buffer);
/* The data pathname of a version (its oid and element given or 0); `form` selects the host's
 * or the VOB host's form. */
QL_API tbs_status_t ver_get_data_pname(vobh_t vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                       tbs_dbid_t element, int form, size_t size, char *buffer);

/* *blocked 1 when a label type on the version forbids changing it here (mastership). */
QL_API tbs_status_t ver_check_modmaster(vobh_t vobh, tbs_dbid_t version, int *blocked);
/* The data pathname of a version (its oid and element given or 0) in the VOB host's form and
 * in the local form: the source container when the element type's manager keeps whole copies,
 * else the cleartext container; 1002 when there is none. */
QL_API tbs_status_t ver_get_data_pname_ext(vobh_t vobh, tbs_dbid_t version, const tbs_oid_t *oid,
                                           tbs_dbid_t element, size_t size, char *pname,
                                           size_t local_size, char *local_pname);
/* The predecessor of a version. */
QL_API tbs_status_t ver_get_pred_ver(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t *pred);

/* The version's checkout record; 1002 when it is not checked out. */
QL_API tbs_status_t ver_get_ckout_info(vobh_t vobh, tbs_dbid_t version, vob_ckout_info_t *ckout);
/* The checkout record of a checked-out version. */
QL_API tbs_status_t ver_ckout_get_info(vobh_t vobh, tbs_dbid_t checkout, vob_ckout_info_t *ckout);
/* The replica that masters a checkout: from VOB feature level 2 the record's own master
 * replica when it names one, otherwise the master of the record's branch.  No transaction of
 * its own. */
QL_API tbs_status_t ver_ckout_get_master(vobh_t vobh, const vob_ckout_info_t *ckout,
                                         tbs_dbid_t *replica);
/* The element and the branch of a version (versions, directory versions and derived-object
 * versions), through the handle's caches; cleared on failure. */
QL_API tbs_status_t ver_get_elem(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t *element);
QL_API tbs_status_t ver_get_branch(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t *branch);
/* *checked_out 1 when the version is a checked-out placeholder, else 0. */
QL_API tbs_status_t ver_is_checked_out(vobh_t vobh, tbs_dbid_t version, int *checked_out);
/* The next batch of the version's sub-branches (cursor protocol of ob_d.h). */
QL_API tbs_status_t ver_next_sub_branches(vobh_t vobh, tbs_dbid_t version,
                                          struct ob_cursor **cursor, int32_t batch,
                                          tbs_dbid_t *branches, int32_t *count);

/* --- Reads of the access checks --- */

/* The next batch of the label types on the version, at most `max` (cursor protocol of
 * ob_d.h). */
QL_API tbs_status_t ver_next_labels(vobh_t vobh, tbs_dbid_t version, struct ob_cursor **cursor,
                                    int32_t max, tbs_dbid_t *lbtypes, int32_t *count);

/* Deletes the branch with its versions and sub-branches (finding its element first), logged
 * when `log` is set. */
QL_API tbs_status_t branch_delete(vobh_t vobh, tbs_dbid_t branch, const vob_event_info_t *event,
                                  int log);

/* --- Labels that a label type's removal takes --- */

/* Removes the label of `lbtype` from the version, with its event; replays an entry of its
 * kind when one is given; with `loggable` the removal is logged in a replicated VOB. */
QL_API tbs_status_t ver_drop_label(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype,
                                   const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                   int loggable);

/* --- Version reads ("vob/ver") --- */

/* The version's number on its branch.  A checked-out version has none: *number is -1 (all
 * bits) and the answer 1002; a -1 without a checkout is answered as it is. */
QL_API tbs_status_t ver_get_ver_num(vobh_t vobh, tbs_dbid_t version, uint32_t *number);
/* The nearest version, the given one first, then back through predecessors, whose data is
 * stored, and its container; both 0 (status 0) when the chain ends without one. */
QL_API tbs_status_t ver_get_data_pred_ver(vobh_t vobh, tbs_dbid_t version,
                                          tbs_dbid_t *data_version, tbs_dbid_t *container);
/* The version's source container: its name alone (`name_only`), else its full pathname as
 * this host reaches the element's source pool.  1002 when the version has no data. */
QL_API tbs_status_t ver_get_container_pname(vobh_t vobh, tbs_dbid_t version, int name_only,
                                            size_t size, char *buffer);
/* The full pathname of the version's source container in the source pool of `element` (0:
 * the version's); `pool_relative` 1 gives the pool relative to the VOB storage directory, 0
 * as this host reaches it.  1002 when the version has no data. */
QL_API tbs_status_t ver_get_source_pname(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t element,
                                         int pool_relative, size_t size, char *buffer);
/* Prints the version's annotated text through its type manager (`all` and `text` passed on);
 * a version without data is "Version has no data." and TBS_ST_ERROR.  Refused inside a
 * transaction the caller holds. */
QL_API tbs_status_t ver_get_annotated_data(vobh_t vobh, tbs_dbid_t version, int all,
                                           const char *text);
/* What a container update needs: the version's oid, number, its branch's oid and the
 * container's name (into `size` bytes). */
QL_API tbs_status_t ver_get_cont_upd_info(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t container,
                                          tbs_oid_t *ver_oid, uint32_t *ver_num,
                                          tbs_oid_t *branch_oid, size_t size, char *name);
/* The merge arrow (well-known hyperlink type "Merge") from one version to another; 1002 when
 * there is none. */
QL_API tbs_status_t ver_find_merge(vobh_t vobh, tbs_dbid_t from, tbs_dbid_t to,
                                   tbs_dbid_t *hlink);
/* *has 1 when the version carries a label of the type. */
QL_API tbs_status_t ver_has_label(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t lbtype, int *has);

/* Bits of ver_is_interesting's masks. */
#define VER_INTERESTING_HLINKS 0x1u
#define VER_INTERESTING_LABELS 0x2u
#define VER_INTERESTING_SUB_BRANCHES 0x4u
#define VER_INTERESTING_ATTRS 0x8u
#define VER_INTERESTING_TASKS 0x10u /* from VOB feature level 7 */
/* Of the tests `wanted` names, those that found something on the version (*found). */
QL_API tbs_status_t ver_is_interesting(vobh_t vobh, tbs_dbid_t version, uint32_t wanted,
                                       uint32_t *found);

/* One hyperlink a version inherits from its predecessors: the version carrying it, a second
 * word and an ordering number as the database gives them, and the hyperlink. */
typedef struct ver_inh_hlink_s {
  tbs_dbid_t version;
  uint32_t second;
  tbs_dbid_t hlink;
  int32_t order;
} ver_inh_hlink_t;
/* The next batch of the hyperlinks (of `hltype`, 0 any) that the version inherits from its
 * predecessors up to `ancestor` (0 none); `flag` goes to the database as it is (cursor
 * protocol of ob_d.h). */
QL_API tbs_status_t ver_next_inh_hlinks(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t ancestor,
                                        tbs_dbid_t hltype, int flag, struct ob_cursor **cursor,
                                        int32_t max, ver_inh_hlink_t *entries, int32_t *count);
/* All of them in one array in `area` (neither STG_AREA_NULL nor STG_AREA_HEAP: 1072), sorted
 * by ordering number when `sort` is set; the array carries its capacity in front of it and
 * goes with the area. */
QL_API tbs_status_t ver_get_inh_hlinks(vobh_t vobh, tbs_dbid_t version, tbs_dbid_t ancestor,
                                       tbs_dbid_t hltype, int flag, int sort, stg_area_t area,
                                       ver_inh_hlink_t **entries, int32_t *count);

/* The next batch of the versions linked to a task, named by its name or its dbid (`task_dbid`
 * NULL allowed; one of the two required, else 1072); below feature level 7 none. */
QL_API tbs_status_t ver_task_get_vers(vobh_t vobh, const char *task_name,
                                      const tbs_dbid_t *task_dbid, struct ob_cursor **cursor,
                                      int32_t max, tbs_dbid_t *versions, int32_t *count);
/* The next batch of the version's tasks (obj_get_tasks); ver_free_tasks releases what the
 * records hold. */
QL_API tbs_status_t ver_get_tasks(vobh_t vobh, tbs_dbid_t version, struct ob_cursor **cursor,
                                  int32_t max, vob_task_info_t *tasks, int32_t *count);
QL_API tbs_status_t ver_free_tasks(vobh_t vobh, int32_t count, vob_task_info_t *tasks);

/* Facts of many versions at once, `count` of them, into arrays of `count` entries: the
 * elements; the elements and their component root directory elements (0 for none); the
 * branch types; the elements, branches and numbers (-1 for a checkout).  A failure leaves the
 * entries of the chunks already read written. */
QL_API tbs_status_t ver_get_elems(vobh_t vobh, int32_t count, const tbs_dbid_t *versions,
                                  tbs_dbid_t *elements);
QL_API tbs_status_t ver_get_elems_crdes(vobh_t vobh, int32_t count, const tbs_dbid_t *versions,
                                        tbs_dbid_t *elements, tbs_dbid_t *crdes);
QL_API tbs_status_t ver_get_branch_types(vobh_t vobh, int32_t count, const tbs_dbid_t *versions,
                                         tbs_dbid_t *branch_types);
QL_API tbs_status_t ver_get_details(vobh_t vobh, int32_t count, const tbs_dbid_t *versions,
                                    tbs_dbid_t *elements, tbs_dbid_t *branches,
                                    uint32_t *numbers);

/* The version modules' message table: catalogue "vob_lib", subsystem "vob/ver", set 28, 22
 * texts selected by 0-based index; the stored id of each is its catalogue message number.
 * The record lives for the life of the process. */
QL_API const imsg_msg_table_t *_ver_vob_msg_table_adr(void);

QL_END_DECLS

#endif
