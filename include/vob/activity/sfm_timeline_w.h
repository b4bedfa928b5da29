/*
 * Timeline writes of the project model: creation and deletion, each one logged write that
 * takes its arguments from a received entry in replay (op kinds 180 and 181), and the list
 * operations, which are neither logged nor recorded as events (the logged operation that calls
 * them carries them in its own entry).  The list operations that hyperlinks call are declared
 * in vob/activity/act.h.
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each call
 * runs in one write transaction ("vob/timeline"); every failure aborts it.
 */
#ifndef VOB_ACTIVITY_SFM_TIMELINE_W_H
#define VOB_ACTIVITY_SFM_TIMELINE_W_H

#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_act.h"
#include "vob/activity/act.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A timeline of `stream` (0: none) named `name` (NULL or empty: generated); at feature level 7
 * or higher.  `*timeline` is 0 after a failure. */
QL_API tbs_status_t sfm_timeline_create(vobh_t vobh, const char *name, tbs_dbid_t stream,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry, tbs_dbid_t *timeline);
/* Deletes the timeline; the event goes on the VOB object.  At feature level 7 or higher. */
QL_API tbs_status_t sfm_timeline_delete(vobh_t vobh, tbs_dbid_t timeline,
                                        const vob_event_info_t *event,
                                        const vob_oplog_ent_t *entry);
/* Replaces the whole list by `count` (above 0) checked entries. */
QL_API tbs_status_t sfm_timeline_set_objs(vobh_t vobh, tbs_dbid_t timeline, int32_t count,
                                          const vob_timeline_t *entries);

QL_END_DECLS

#endif
