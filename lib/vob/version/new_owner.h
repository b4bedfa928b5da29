// The owner and group of a new element or symbolic link made by the caller (not replayed).
#ifndef VOB_VERSION_NEW_OWNER_H
#define VOB_VERSION_NEW_OWNER_H

#include <functional>

#include "ks/credutl.h"
#include "obj_logw_priv.h"

namespace vob::verw {

// The caller's user, its groups and the group a new object takes: the one `parent_group`
// reads when given (a new object takes its parent directory element's group from the feature
// level the caller checks), else the one utl_pick_group_for_object picks for the caller
// against the VOB owner, the caller's primary group when it finds several or none.  A
// failure to read the caller's credentials, or of the pick, prints "Operation "%s" failed:
// %s." for `subsystem` and takes the frame's failure path: 1001, or for the pick its own
// status when `pick_status` is set.
tbs_status_t new_owner(logw::Frame &f, const char *subsystem,
                       const credutl_sid_credentials_t &vob_owner,
                       const std::function<tbs_status_t(credutl_sid_t *)> &parent_group,
                       bool pick_status, credutl_sid_credentials_t *creds);

}  // namespace vob::verw

#endif
