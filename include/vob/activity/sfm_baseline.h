/*
 * Baselines of the project model: the info record (parent component or timeline, its
 * meta-type, the dependency list and the description) and the change-set list (activities
 * with their modification counts).
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each read
 * runs in a read transaction of its own ("vob/baseline"); a missing pointer argument, VOB
 * handle or object is 1072.  With STG_AREA_HEAP a result is the database client's own,
 * released with the matching free routine; another area gets copies.
 */
#ifndef VOB_ACTIVITY_SFM_BASELINE_H
#define VOB_ACTIVITY_SFM_BASELINE_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The record (dbid the parent, mtype 35 or 40, text1 the dependencies, text2 the
 * description); another area gets copies of both texts.  `info` may be NULL.  A baseline
 * the database does not know: 1002. */
QL_API tbs_status_t sfm_baseline_get_info(vobh_t vobh, tbs_dbid_t baseline, stg_area_t area,
                                          vob_sfm_baseline_info_t *info);
QL_API tbs_status_t sfm_baseline_free_info(vobh_t vobh, vob_sfm_baseline_info_t *info);
/* The change-set list; the count is 0 on failure. */
QL_API tbs_status_t sfm_baseline_get_cset_list(vobh_t vobh, tbs_dbid_t baseline,
                                               stg_area_t area,
                                               vob_sfm_activity_modcount_t **entries,
                                               int32_t *count);
QL_API tbs_status_t sfm_baseline_free_cset_list(vobh_t vobh, vob_sfm_activity_modcount_t *entries,
                                                int32_t count);

/* The module's message table ("vob/baseline", set 77). */
QL_API const imsg_msg_table_t *_sfm_baseline_vob_msg_table_adr(void);

QL_END_DECLS

#endif
