/*
 * State types (meta-type 29) as the process model reads them: the batches of a state type's
 * states (meta-type 30) and whether it has any.
 *
 * Defaults for this header: calls return a tbs status; a missing argument is an internal
 * error and 1072.  Each batch is a read transaction of its own, nested into the caller's.
 * Threads: the bound thread.
 */
#ifndef VOB_ACCESS_STTYPE_H
#define VOB_ACCESS_STTYPE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/object/ob_d.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* A batch of at most `batch` states of `sttype`.  The handle is marked done as soon as the
 * database cursor ends, also after an empty batch; the next call frees it (setting it to
 * NULL) and leaves the array and count alone. */
QL_API tbs_status_t sttype_next_objs(vobh_t vobh, tbs_dbid_t sttype, ob_cursor_t **cursor,
                                     int32_t batch, tbs_dbid_t *states, int32_t *count);
/* *exist 1 when `sttype` has a state. */
QL_API tbs_status_t sttype_states_exist(vobh_t vobh, tbs_dbid_t sttype, int *exist);

/* Deletes every state of `sttype`, each with state_delete in a logged write of its own (no
 * transaction of its own around them); the first failure ends it. */
QL_API tbs_status_t sttype_delete_states(vobh_t vobh, tbs_dbid_t sttype,
                                         const vob_event_info_t *event);

QL_END_DECLS

#endif
