/*
 * The public change-set entries of activities that the view-aware utilities call.
 *
 * Defaults for this header: calls return a tbs status; the activity's VOB handle comes first.
 */
#ifndef VOB_API_VOB_ACT_LEAST_H
#define VOB_API_VOB_ACT_LEAST_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "vob/api/vob_base.h"

QL_BEGIN_DECLS

/* Adds `version` of `vobh` to the change set of `activity` (`checkout` 1 for a checked-out
 * version), below feature level 7 and from 7 on. */
QL_API tbs_status_t vob_act_cset_add_ver(vob_ob_vobh_t act_vobh, tbs_dbid_t activity,
                                         vob_ob_vobh_t vobh, tbs_dbid_t version, int checkout,
                                         const char *view_tag, const vob_event_info_t *event);
QL_API tbs_status_t vob_sfm_activity_cset_add_ver(vob_ob_vobh_t act_vobh, tbs_dbid_t activity,
                                                  vob_ob_vobh_t vobh, tbs_dbid_t version,
                                                  int checkout, const char *view_tag,
                                                  const vob_event_info_t *event);

/* 1 in *in when `version` of `vobh` is in the change set of `activity`, below feature level 7
 * and from 7 on. */
QL_API tbs_status_t vob_act_ver_in_cset(vob_ob_vobh_t act_vobh, tbs_dbid_t activity,
                                        vob_ob_vobh_t vobh, tbs_dbid_t version, int *in);
QL_API tbs_status_t vob_sfm_activity_ver_in_cset(vob_ob_vobh_t act_vobh, tbs_dbid_t activity,
                                                 vob_ob_vobh_t vobh, tbs_dbid_t version,
                                                 int *in);

/* The versions of the change set of `activity` (as vob_utl_get_change_set answers them), below
 * feature level 7 and from 7 on. */
QL_API tbs_status_t vob_act_cset_get_vers(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                          int checked_out_only, const tbs_uuid_t *view_uuid,
                                          int quiet, vob_ob_vobh_t **vobhs, tbs_dbid_t **versions,
                                          int32_t *count, int32_t *unavailable);
QL_API tbs_status_t vob_sfm_activity_cset_get_vers(vob_ob_vobh_t vobh, tbs_dbid_t activity,
                                                   int checked_out_only,
                                                   const tbs_uuid_t *view_uuid, int quiet,
                                                   vob_ob_vobh_t **vobhs, tbs_dbid_t **versions,
                                                   int32_t *count, int32_t *unavailable);

QL_END_DECLS

#endif
