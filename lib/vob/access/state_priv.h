// Private to lib/vob: what the state and state-type modules share: the removal of a state that
// writes no operation-log entry of its own, and the frame of their predefined objects.
#ifndef VOB_ACCESS_STATE_PRIV_H
#define VOB_ACCESS_STATE_PRIV_H

#include <cstddef>
#include <functional>

#include "obj_priv.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "vob/session/map.h"

namespace vob::state {

// As state_delete without a received entry, but unlogged: a replayed state-type deletion
// removes the states still left here, whose removal is part of the entry being replayed (a
// handle in replay may store no new entry).
tbs_status_t remove_unlogged(vobh_t vobh, tbs_dbid_t state, const vob_event_info_t *event);

// One write transaction in which, only while the VOB is being made (`current` -1) and its
// level reaches 1, `make` runs for each of `count` objects in order with a copy of the
// caller's event whose comment is `comment`, a buffer of `size` bytes that `make` fills
// first.  The first failure aborts the transaction.
using MakeOne = std::function<tbs_status_t(size_t index, const vob_event_info_t &event,
                                           char *comment, size_t size)>;
tbs_status_t define_predefined(vobh_t vobh, const objr::Facility &facility, const char *routine,
                               int32_t current, int32_t level, const vob_event_info_t *event,
                               size_t count, const MakeOne &make);

}  // namespace vob::state

#endif
