// Private to lib/vob: the copy of a policy's database entries into the info handed out,
// shared by the policy reads and the fuzz target of the copy.
#ifndef VOB_ACCESS_POLICY_PRIV_H
#define VOB_ACCESS_POLICY_PRIV_H

#include "db_server/db_proto.h"
#include "vob/access/policy.h"

namespace vob {

// Whether a policy entry of `mtype` is one a policy info keeps (1, 5, 43, 44).
inline bool policy_kept_kind(vob_mtype_t mtype) {
  return mtype == 1 || mtype == 5 || mtype == 43 || mtype == 44;
}

// Copies the kept entries of `data` in their order, at most four, each with a copy of its ACL
// (or none).  `info` is written whole; on failure (the status of the ACL copy) it holds
// nothing and every copy made is released.
tbs_status_t policy_copy_entries(const db_policy_data_t &data, vob_policy_info_t *info);

// Warns for each owner entry (Owner-User, then Owner-Group) of an effective ACL meant for the
// VOB object: another replica that preserves identities may read those identities differently.
void warn_owner_entries_in_vob_acl(tbs_sid_acl_h_t effective);

}  // namespace vob

#endif
