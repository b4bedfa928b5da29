// Private to lib/vob/access: the part of the metadata check that other checks repeat.
#ifndef VOB_ACCESS_ACC_MD_H
#define VOB_ACCESS_ACC_MD_H

#include <cstdint>

#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "vob/session/map.h"

namespace vob {

// The lock test of `type` and `obj` and the identity or ACL test of a metadata change `op`
// (no mastership test), with credentials and a lock-check list of its own.
tbs_status_t acc_md_lock_and_grant(vobh_t vobh, int32_t op, tbs_dbid_t obj, tbs_dbid_t type);

}  // namespace vob

#endif
