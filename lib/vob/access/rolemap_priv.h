// Private to lib/vob: what the role-map reads and writes share.
#ifndef VOB_ACCESS_ROLEMAP_PRIV_H
#define VOB_ACCESS_ROLEMAP_PRIV_H

#include "db_server/db_proto.h"
#include "obj_priv.h"
#include "vob/access/rolemap.h"

namespace vob::rolemap {

inline constexpr vob::objr::Facility kFacility{"vob/rolemap", "rolemap"};
inline constexpr vob_mtype_t kMtypePolicy = 43;
inline constexpr vob_mtype_t kMtypeRolemap = 44;
// Role maps exist from this feature level on.
inline constexpr int32_t kAclLevel = 8;

// The database's record of `rolemap` with at most `limit` bindings (-1 all) inside the caller's
// read; a database that lacks data the list needs prints the missing-data error.  `data` is the
// caller's to release (db_rolemap_free_data) whenever 0 comes back.
tbs_status_t read_record(vob::objr::Read &r, tbs_dbid_t rolemap, int32_t limit,
                         db_rolemap_data_t *data);

}  // namespace vob::rolemap

#endif
