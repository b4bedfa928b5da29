// Private to lib/cm: what the walks and flat tables need of the shared table beyond its public
// operations.
#ifndef CM_CR_UTL_PRIV_H
#define CM_CR_UTL_PRIV_H

#include <vector>

#include "cm/cr_utl.h"

namespace cm {

// The handles of the VOBs the shared table lists (null ones left out), in listing order.
std::vector<vobh_t> shared_vob_handles(cr_utl_shared_table_t *table);

// The handle of the VOB at position `index` of the record, from the shared table; NULL when the
// position is not valid or the VOB is not mounted here.
vobh_t shared_vob_of(cr_utl_shared_table_t *table, const tbs_cr_t *cr, unsigned index);

}  // namespace cm

#endif
