/*
 * Cancelling or checking in a checkout made in a view, with the view brought up to date
 * afterwards.
 *
 * Defaults for this header: calls return a tbs status; `pname` is the element's pathname in
 * the view, `view_host` and `view_stg` the view server's host and the view's storage pathname.
 */
#ifndef VOB_VIEWUTL_UTL_CKIN_V_H
#define VOB_VIEWUTL_UTL_CKIN_V_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_uuid.h"
#include "tbs/vob_xdr_event.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/*
 * Cancels the view's checkout of `branch` of `elem` (`clear_pending` passes to the branch
 * uncheckout) with its triggers, then drops the view's data of the element and keeps the
 * checked-out file under its ".keep" name (`keep`) or removes it.  1001 when the version is in
 * the change sets of several activities; once the VOB's checkout is gone a failing view
 * update only warns and the result is 0.
 */
QL_API tbs_status_t vob_utl_uncheckout_with_pop(vob_ob_vobh_t vobh, const char *pname,
                                                tbs_dbid_t elem, tbs_dbid_t branch,
                                                int clear_pending, const char *view_tag,
                                                const char *view_host, const char *view_stg,
                                                const tbs_uuid_t *view_uuid, int keep,
                                                vob_event_info_t *event, vob_op_t parent_op);
/* The same with neither a mastership request nor a parent operation. */
QL_API tbs_status_t vob_utl_uncheckout(vob_ob_vobh_t vobh, const char *pname, tbs_dbid_t elem,
                                       tbs_dbid_t branch, const char *view_tag,
                                       const char *view_host, const char *view_stg,
                                       const tbs_uuid_t *view_uuid, int keep,
                                       vob_event_info_t *event);
/* The same with the mastership request and no parent operation. */
QL_API tbs_status_t vob_utl_uncheckout_srfm(vob_ob_vobh_t vobh, const char *pname,
                                            tbs_dbid_t elem, tbs_dbid_t branch,
                                            int clear_pending, const char *view_tag,
                                            const char *view_host, const char *view_stg,
                                            const tbs_uuid_t *view_uuid, int keep,
                                            vob_event_info_t *event);

/*
 * Checks in the view's checkout of `branch` of `elem` from `src_pname` (NULL: the element's
 * own file) with its triggers and adds the new version to the activity's change set; the view
 * server is told the name now stands for the new version and the view-private file is removed
 * (kept under its ".keep" name with `keep`).  `cr_only`, `preserve_time`, `identical_ok` and
 * `ver_num` pass to the branch checkin; `sel_check` warns when the view does not then select
 * the new version.  Once the VOB holds the version, failures of the change set or the view
 * update only warn.  *version is the new version.
 */
QL_API tbs_status_t vob_utl_checkin_with_pop(vob_ob_vobh_t vobh, const char *pname,
                                             const char *src_pname, tbs_dbid_t elem,
                                             tbs_dbid_t branch, const char *view_tag,
                                             const char *view_host, const char *view_stg,
                                             const tbs_uuid_t *view_uuid, int sel_check,
                                             int cr_only, int preserve_time, int keep,
                                             int identical_ok, uint32_t ver_num,
                                             vob_event_info_t *event, vob_op_t parent_op,
                                             tbs_dbid_t *version);
/* The same with no parent operation. */
QL_API tbs_status_t vob_utl_checkin(vob_ob_vobh_t vobh, const char *pname, const char *src_pname,
                                    tbs_dbid_t elem, tbs_dbid_t branch, const char *view_tag,
                                    const char *view_host, const char *view_stg,
                                    const tbs_uuid_t *view_uuid, int sel_check, int cr_only,
                                    int preserve_time, int keep, int identical_ok,
                                    uint32_t ver_num, vob_event_info_t *event,
                                    tbs_dbid_t *version);

/*
 * Makes a new version of `branch` of `elem` from `src_pname` in one step: a reserved checkout
 * of the latest version to the view, then its checkin, each with its triggers; the activity's
 * change set takes both when it can.  `src_outside` says the source lies in no VOB;
 * `identical_ok` and `ver_num` pass to the branch checkin; `ws_load` lets a snapshot view that
 * holds the element load it.  1072 without the VOB, element, view tag or a non-null uuid.
 */
QL_API tbs_status_t vob_utl_import_version(vob_ob_vobh_t vobh, const char *pname,
                                           const char *src_pname, int src_outside,
                                           tbs_dbid_t elem, tbs_dbid_t branch,
                                           const char *view_tag, const char *view_host,
                                           const char *view_stg, const tbs_uuid_t *view_uuid,
                                           int identical_ok, uint32_t ver_num,
                                           vob_event_info_t *event, int ws_load,
                                           tbs_dbid_t *version);

QL_END_DECLS

#endif
