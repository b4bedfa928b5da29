/*
 * State reads of the process model: which predefined state type (the well-known objects 37
 * waiting, 45 ready, 38 active, 39 complete, 40 abandoned) a state belongs to.  The states'
 * creation and deletion are in vob/access/state.h.  The module traces under "vob/state".
 *
 * Defaults for this header: calls return a tbs status; pointer arguments are checked on every
 * call (a missing one is an internal error and 1072); the read runs in a read transaction of
 * its own that nests into the caller's and checks the state's meta-type (30) only while
 * "vob/state" traces at level 1.  Threads: the bound thread.
 */
#ifndef VOB_ACTIVITY_STATE_H
#define VOB_ACTIVITY_STATE_H

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

QL_BEGIN_DECLS

/* The well-known number of the predefined type at the root of the state's type chain (a
 * subtype counts as its root); 0 when the root is no well-known object. */
QL_API tbs_status_t state_get_sttype_wkobj(vobh_t vobh, tbs_dbid_t state, vob_wkobj_t *wkobj);

QL_END_DECLS

#endif
