/*
 * Activity types as the object layer reads them: the record of naming rule, name template,
 * sequence number and process definition.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_ACTYPE_H
#define VOB_ACTIVITY_ACTYPE_H

#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_ckout.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The record of activity type `type`.  With a storage area its two texts are copies in the
 * area; with STG_AREA_HEAP they are the database client's, released by actype_free_info.
 * Every argument is required (1072). */
QL_API tbs_status_t actype_get_info(vobh_t vobh, tbs_dbid_t type, stg_area_t area,
                                    vob_actype_info_t *info);
/* Releases a record read with STG_AREA_HEAP. */
QL_API tbs_status_t actype_free_info(vobh_t vobh, vob_actype_info_t *info);

/* The predefined objects of the process layer, from `current` (-1 while the VOB is created) to
 * `level`: the root activity of a process VOB, the root activity and component folder of the
 * lightweight and of the older project model, the predefined activity types and the root
 * folder. */
QL_API tbs_status_t act_define_default(vobh_t vobh, int32_t current, int32_t level,
                                       const vob_event_info_t *event);
QL_API tbs_status_t act_qsm_define_default(vobh_t vobh, int32_t current, int32_t level,
                                           const vob_event_info_t *event);
QL_API tbs_status_t act_legacy_define_default(vobh_t vobh, int32_t current, int32_t level,
                                              const vob_event_info_t *event);
QL_API tbs_status_t actype_define_default(vobh_t vobh, int32_t current, int32_t level,
                                          const vob_event_info_t *event);
QL_API tbs_status_t sfm_folder_define_default(vobh_t vobh, int32_t current, int32_t level,
                                              const vob_event_info_t *event);
/* Locks the predefined qsm-root activity type (well-known object 58). */
QL_API tbs_status_t actype_lock_default(vobh_t vobh, const vob_event_info_t *event);

QL_END_DECLS

#endif
