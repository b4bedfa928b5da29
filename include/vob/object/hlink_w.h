/*
 * Hyperlink writes: the rules each end and each predefined hyperlink type impose, creation
 * (one hyperlink, a batch of "UseBaseline" hyperlinks, a hyperlink of a predefined type for
 * another operation), deletion, the rewriting of an arrow's end oid, and the counts of an
 * object's predefined hyperlinks.
 *
 * Defaults for this header: calls return a tbs status; the VOB handle is checked first.  A
 * write that spans two VOBs runs one write transaction per VOB, one after the other: moving to
 * the second VOB commits the first, and a failure there leaves the first VOB's part in place.
 * Well-known numbers are those of the VOB's predefined objects (map_get_wk_obj).  Traces in
 * "vob/hlink".  Threads: the bound thread.
 */
#ifndef VOB_OBJECT_HLINK_W_H
#define VOB_OBJECT_HLINK_W_H

#include <stddef.h>
#include <stdint.h>

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_fstat.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/object/hlink.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* Room of the buffer of hlink_obj_selector_for_msg. */
#define HLINK_MSG_SELECTOR_SIZE 1024

/* --- Rules --- */

/* One end of a new hyperlink (`from_end` set for the hyperlink's from end): its meta-type,
 * feature level, access check (skipped for the to end of a cross-VOB unidirectional
 * hyperlink, whose checked-out version is refused), oid and the type's well-known number.
 * `*identity` is the flag the access check hands to its identity test (NULL: 1); a non-zero
 * `*wk` on entry is taken as the type's number without lookup. */
QL_API tbs_status_t hlink_check_obj(int32_t *mtype, tbs_dbid_t obj, vobh_t vobh,
                                    tbs_dbid_t hltype, int from_end, int cross_vob, int unidir,
                                    int internal, int *identity, tbs_oid_t *oid,
                                    vob_wkobj_t *wk);
/* *found 1 when following hyperlinks of well-known type `number` onward from `obj` (in
 * `vobh`) reaches `from_obj` of `from_vobh`, through every VOB reached; an object on the way
 * that cannot be reached stops the search with 1001. */
QL_API tbs_status_t hlink_check_circular(vob_wkobj_t number, vobh_t from_vobh,
                                         tbs_dbid_t from_obj, vobh_t vobh, tbs_dbid_t obj,
                                         int *found);
/* 0 for a type that is not internal, an internal caller or a privileged one (after its
 * warning); else the refusal message and 1001.  `strict` clear also refuses a caller who is
 * privileged only from another host. */
QL_API tbs_status_t hlink_check_internal_type(tbs_dbid_t hltype, vobh_t vobh, vob_wkobj_t number,
                                              int internal, int strict);
/* The type's selector in `buffer` (HLINK_MSG_SELECTOR_SIZE bytes), or the placeholder text
 * when it cannot be built; answers `buffer`. */
QL_API char *hlink_obj_selector_for_msg(tbs_dbid_t hltype, vobh_t vobh, char *buffer);
/* The time of the creation event of the VOB's VOB object. */
QL_API tbs_status_t hlink_get_vob_event_time(tbs_timeval_t *time, vobh_t vobh, stg_area_t area);

/* --- Creation --- */

/* The request, in order: the home VOB with the first end and its type and text; the second
 * VOB (NULL for a hyperlink with one end), end, type as known there and text; `reversed`
 * (the first end is the to end), `unidir` (a cross-VOB hyperlink recorded in the home VOB
 * only), `acquire` (AdminVOB only: the types the link would eclipse acquire local copies),
 * `no_comment`, `warn_only` (rule violations of predefined types are warnings), `internal`;
 * the event record; a replayed entry or NULL; `loggable`.  *hlink is the new hyperlink in the
 * home VOB, 0 after any failure. */
QL_API tbs_status_t hlink_create_loggable(vobh_t home, tbs_dbid_t first_obj,
                                          tbs_dbid_t first_type, const char *first_text,
                                          vobh_t second, tbs_dbid_t second_obj,
                                          tbs_dbid_t second_type, const char *second_text,
                                          int reversed, int unidir, int acquire, int no_comment,
                                          int warn_only, int internal,
                                          const vob_event_info_t *event,
                                          const vob_oplog_ent_t *entry, int loggable,
                                          tbs_dbid_t *hlink);
/* hlink_create_loggable with `loggable` set. */
QL_API tbs_status_t hlink_create(vobh_t home, tbs_dbid_t first_obj, tbs_dbid_t first_type,
                                 const char *first_text, vobh_t second, tbs_dbid_t second_obj,
                                 tbs_dbid_t second_type, const char *second_text, int reversed,
                                 int unidir, int acquire, int no_comment, int warn_only,
                                 int internal, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry, tbs_dbid_t *hlink);
/* A hyperlink of well-known type `number` (13, 23 to 32, 35, 36, 66 to 69, 76; else 1072) for
 * an internal operation.  A transaction open on one of the handles is ended at every level
 * and, after a success, restarted at its level; with both open the answer is 1001. */
QL_API tbs_status_t hlink_create_wk(vobh_t first, tbs_dbid_t first_obj, vobh_t second,
                                    tbs_dbid_t second_obj, vob_wkobj_t number,
                                    const vob_event_info_t *event, tbs_dbid_t *hlink);

/* What the calls of one "UseBaseline" batch share: the first end's facts, read on the first
 * call. */
typedef struct hlink_usebl_ctx {
  int32_t first_mtype;
  tbs_oid_t first_oid;
  tbs_oid_t home_oid;
  tbs_oid_t first_type_oid;
} hlink_usebl_ctx_t;

/* One "UseBaseline" hyperlink of a batch; `first_call` reads the first end's facts into `ctx`,
 * later calls take them from it. */
QL_API tbs_status_t hlink_create_loggable_usebl(
    vobh_t home, tbs_dbid_t first_obj, tbs_dbid_t first_type, const char *first_text,
    vobh_t second, tbs_dbid_t second_obj, tbs_dbid_t second_type, const char *second_text,
    int reversed, int unidir, int acquire, int no_comment, int warn_only, int internal,
    const vob_event_info_t *event, const vob_oplog_ent_t *entry, int loggable,
    tbs_dbid_t *hlink, int first_call, hlink_usebl_ctx_t *ctx);
/* One "UseBaseline" hyperlink from the first end to each of seconds[0 .. count-1]; stops at
 * the first failure with its message naming both objects and 1001.  hlinks[i] gets each new
 * hyperlink (0 for those not made). */
QL_API tbs_status_t hlink_create_usebls(vobh_t home, tbs_dbid_t first_obj, tbs_dbid_t first_type,
                                        const char *first_text, const vobh_t *second_vobhs,
                                        const tbs_dbid_t *second_objs,
                                        const tbs_dbid_t *second_types, int32_t count,
                                        const char *second_text, int reversed, int unidir,
                                        int acquire, int no_comment, int warn_only, int internal,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, tbs_dbid_t *hlinks);
/* Stores `text` (NULL: nothing) as the hyperlink's from text (`from_end` set) or to text,
 * quoted unless it already is. */
QL_API tbs_status_t hlink_set_text_attr(vobh_t vobh, tbs_dbid_t hlink, const char *text,
                                        int from_end, const vob_event_info_t *event);

/* --- Deletion --- */

/* Deletes a hyperlink given by dbid (`hlink`) or by arrow handle (`hlinkh`), exactly one,
 * or neither with a replayed `entry`: the arrow at the far end, the hyperlink's own arrow,
 * the hyperlink object, their events (none without `event`) and log entries (with `loggable`
 * in a replicated VOB).  `access` is handed to the access checks; `eclipse_warn` warns when a
 * "GlobalDefinition" link goes from under an administrative link; `internal` skips the
 * internal-type refusal and the AdminVOB warning; `local_only` touches the hyperlink's own VOB
 * only and writes no comment texts. */
QL_API tbs_status_t hlink_delete(vobh_t vobh, tbs_dbid_t hlink, tbs_dbid_t hlinkh, int access,
                                 int eclipse_warn, int internal, int local_only,
                                 const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                 int loggable);
/* Rewrites the arrow with `oid` for its to object (`end` 0) or its from object; the arrow
 * gets a new handle, which is not returned.  No event, no log entry. */
QL_API tbs_status_t hlink_hlinkh_update_oid(vobh_t vobh, tbs_dbid_t hlinkh, int end,
                                            const tbs_oid_t *oid);

/* --- Counts --- */

/* The object's hyperlinks of well-known type `number` leaving it (`from` 1) or arriving (0). */
QL_API tbs_status_t hlink_count_wk_hlinks(vob_wkobj_t number, int from, int32_t *count,
                                          vobh_t vobh, tbs_dbid_t obj);
/* Guard hyperlinks (well-known 26 and 27) arriving at the object. */
QL_API tbs_status_t hlink_count_guard_hlinks(vobh_t vobh, tbs_dbid_t obj, int32_t *count);
/* Dependency hyperlinks (well-known 28 to 31) in both directions. */
QL_API tbs_status_t hlink_count_dep_hlinks(vobh_t vobh, tbs_dbid_t obj, int32_t *count);

QL_END_DECLS

#endif
