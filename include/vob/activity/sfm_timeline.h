/*
 * Timelines of the project model: the owning stream and the list (time, kind, object).
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each read
 * runs in a read transaction of its own ("vob/timeline"); a missing pointer argument, VOB
 * handle or object is 1072.  With STG_AREA_HEAP the list is the database client's own,
 * released with sfm_timeline_free_timeline; another area gets a copy.
 */
#ifndef VOB_ACTIVITY_SFM_TIMELINE_H
#define VOB_ACTIVITY_SFM_TIMELINE_H

#include <stdint.h>

#include "ks/imsg.h"
#include "ks/stg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The stream owning the timeline; a timeline without its record: 1002. */
QL_API tbs_status_t sfm_timeline_get_stream(vobh_t vobh, tbs_dbid_t timeline, tbs_dbid_t *stream);
/* The whole list; the count is 0 on failure. */
QL_API tbs_status_t sfm_timeline_get_timelines(vobh_t vobh, tbs_dbid_t timeline, stg_area_t area,
                                               vob_timeline_t **entries, int32_t *count);
QL_API tbs_status_t sfm_timeline_free_timeline(vobh_t vobh, vob_timeline_t *entries,
                                               int32_t count);

/* The timeline modules' message table ("vob/timeline", set 80). */
QL_API const imsg_msg_table_t *_sfm_timeline_vob_msg_table_adr(void);

QL_END_DECLS

#endif
