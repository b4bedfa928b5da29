/*
 * Components of the project model: the baseline list.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  The read
 * runs in a read transaction of its own ("vob/component"); a missing pointer argument, VOB
 * handle or object is 1072.  With STG_AREA_HEAP the list is the database client's own,
 * released with sfm_component_free_baseline; another area gets a copy.
 */
#ifndef VOB_ACTIVITY_SFM_COMPONENT_H
#define VOB_ACTIVITY_SFM_COMPONENT_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The component's baselines (time, baseline); the count is 0 on failure. */
QL_API tbs_status_t sfm_component_get_baseline(vobh_t vobh, tbs_dbid_t component,
                                               stg_area_t area, vob_baseline_t **entries,
                                               int32_t *count);
QL_API tbs_status_t sfm_component_free_baseline(vobh_t vobh, vob_baseline_t *entries,
                                                int32_t count);

/* The module's message table ("vob/component", set 76). */
QL_API const imsg_msg_table_t *_sfm_component_vob_msg_table_adr(void);

QL_END_DECLS

#endif
