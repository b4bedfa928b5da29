/*
 * Component writes of the project model: creation and deletion, each one logged write that
 * takes its arguments from a received entry in replay (op kinds 194 and 197), and the two
 * operations on a component's ordered baseline list, which are neither logged nor recorded as
 * events (the baseline's own entry carries them).
 *
 * The module traces under "vob/component".
 *
 * Defaults for this header: calls return a tbs status.  Threads: the bound thread.  Each call
 * runs in one write transaction; every failure aborts it.
 */
#ifndef VOB_ACTIVITY_SFM_COMPONENT_W_H
#define VOB_ACTIVITY_SFM_COMPONENT_W_H

#include <stdint.h>
#include <time.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_repl.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A component named `name` (NULL or empty: from the "component" type's naming rule), with an
 * empty baseline list; at feature level 7 or higher.  `*component` is 0 after a failure. */
QL_API tbs_status_t sfm_component_create(vobh_t vobh, const char *name,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry, tbs_dbid_t *component);
/* Deletes the component; a fresh call deletes its baselines first, each logged on its own.
 * The event goes on the VOB object. */
QL_API tbs_status_t sfm_component_delete(vobh_t vobh, tbs_dbid_t component,
                                         const vob_event_info_t *event,
                                         const vob_oplog_ent_t *entry);
/* Puts {time, baseline} into the component's list of n entries at `position` (-1: the end; at
 * most n), the entries at the `move_count` indexes (distinct, each below the position) right
 * behind it in the order given; other places and indexes are refused (1072) unwritten.  A
 * baseline already listed: "Duplicate hlink in component timeline.\n" and 1001. */
QL_API tbs_status_t sfm_component_baseline_add_obj(vobh_t vobh, tbs_dbid_t component,
                                                   tbs_dbid_t baseline, int32_t position,
                                                   time_t time, int32_t move_count,
                                                   const int32_t *moves);
/* Takes the baseline's entry out of the list; one not listed is an internal error and 1001. */
QL_API tbs_status_t sfm_component_baseline_delete_obj(vobh_t vobh, tbs_dbid_t component,
                                                      tbs_dbid_t baseline);

QL_END_DECLS

#endif
