/*
 * States (meta-type 30): objects whose type is a state type.
 *
 * Defaults for this header: calls return a tbs status; a missing argument is an internal
 * error and 1072.  Writes run in a write transaction nested into the caller's, take a replay
 * entry (NULL for a new operation) and log to a replicated VOB's operation log.  Threads: the
 * bound thread.
 */
#ifndef VOB_ACCESS_STATE_H
#define VOB_ACCESS_STATE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"
#include "vob/session/oplog_xdr.h"

QL_BEGIN_DECLS

/* A new state `name` of `sttype`; in replay every value comes from `entry`.  *state 0 after any
 * failure. */
QL_API tbs_status_t state_create(vobh_t vobh, const char *name, tbs_dbid_t sttype,
                                 const vob_event_info_t *event, const vob_oplog_ent_t *entry,
                                 tbs_dbid_t *state);
/* Removes `state`; the destroy event goes on the VOB object.  The handle's name cache is left
 * as it is. */
QL_API tbs_status_t state_delete(vobh_t vobh, tbs_dbid_t state, const vob_event_info_t *event,
                                 const vob_oplog_ent_t *entry);

/* The predefined state of each predefined state type (well-known objects 46 to 50), made only
 * while the VOB is being created (`current` -1) and its level reaches 1; otherwise nothing,
 * 0.  The state types must exist. */
QL_API tbs_status_t state_define_default(vobh_t vobh, int32_t current, int32_t level,
                                         const vob_event_info_t *event);

QL_END_DECLS

#endif
