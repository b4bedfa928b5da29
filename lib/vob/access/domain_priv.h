// Private to lib/vob: what the domain reads and writes share, their facility, the indexes of
// their message table and the traced kind check.
#ifndef VOB_ACCESS_DOMAIN_PRIV_H
#define VOB_ACCESS_DOMAIN_PRIV_H

#include "obj_priv.h"

namespace vob::domain {

inline constexpr objr::Facility kDomain{"vob/domain", "domain"};
inline constexpr vob_mtype_t kMtypeDomain = 34;

// Indexes of the domain message table.
inline constexpr int kMsgChanged = 0;
inline constexpr int kMsgIdHeld = 1;
inline constexpr int kMsgNotFound = 2;
inline constexpr int kMsgNoCurrent = 3;
inline constexpr int kMsgNotAvailable = 4;
inline constexpr int kMsgDestroyed = 5;

// While "vob/domain" traces at level 1: `obj` must be a domain ("not supported", 1001).
// Without tracing nothing is read.
tbs_status_t check_is_domain(vobh_t vobh, tbs_dbid_t obj, const char *routine, int line);

}  // namespace vob::domain

#endif
