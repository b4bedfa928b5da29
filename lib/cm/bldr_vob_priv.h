// Private to lib/cm: what the recording of build steps and the making of derived objects
// shareable share with each other and with the record walks.
#ifndef CM_BLDR_VOB_PRIV_H
#define CM_BLDR_VOB_PRIV_H

#include <stddef.h>

#include "cm/cr_utl.h"
#include "ks/imsg.h"

namespace cm {

// Messages of the module are formatted into buffers of this size.
inline constexpr size_t kBldrMsgSize = 5115;

// Message `index` of the "cm/bldr_vob" table as a trace of "bldr_vob" at `level`.
void bldr_trace(int level, int index, ...);
// The entry trace "%s called" at level 3 of "bldr_vob".
void bldr_trace_called(const char *routine);
const imsg_msg_table_t *bldr_table();

// The callback that advertises one record in the advertising mode of a walk; `user` points to
// the strictness (an int), NULL for strict.
tbs_status_t advertise_record(vobh_t vob, tbs_cr_t *cr, const tbs_oid_t *do_oid,
                              cr_utl_shared_table_t *table, void *user);
// Called when an advertising walk starts: its header line is printed once per walk.
void advertising_walk_started();

}  // namespace cm

#endif
