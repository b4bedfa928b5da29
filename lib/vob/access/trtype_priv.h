// Private to lib/vob: the trigger-type record's conversion from the legacy server form and its
// copy into a caller's storage.
#ifndef VOB_ACCESS_TRTYPE_PRIV_H
#define VOB_ACCESS_TRTYPE_PRIV_H

#include "ks/stg.h"
#include "tbs/vob_xdr_event.h"

namespace vob::type {

// The current form of a legacy record: words 5 to 8 of the operation vector 0, the verbose
// flag as given (the object's flag 0x20); the arrays are the legacy record's own.
vob_trtype_info_t trtype_from_legacy(const vob_trtype_legacy_info_t &legacy, bool verbose);
// Copies `from` into `area` (STG_AREA_HEAP: single blocks for trtype_free_info): the arrays and
// every text.  false when memory ran out; what was copied is in *out, its counts saying how
// far, for the caller to release.
bool trtype_copy(stg_area_t area, const vob_trtype_info_t &from, vob_trtype_info_t *out);

}  // namespace vob::type

#endif
