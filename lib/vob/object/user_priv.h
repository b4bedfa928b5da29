// Private to lib/vob/object: what the user module's reads and writes share (its facility,
// its message table and the indexes code picks texts by).
#ifndef VOB_OBJECT_USER_PRIV_H
#define VOB_OBJECT_USER_PRIV_H

#include "ks/imsg.h"
#include "obj_priv.h"

namespace vob::user {

inline constexpr objr::Facility kUser{"vob/user", "user"};
inline constexpr vob_mtype_t kMtypeUser = 32;
inline constexpr vob_mtype_t kMtypeDomain = 34;

// Positions in the module's table.
enum Msg : int {
  kAnyUserComment = 0,
  kNoUserComment = 1,
  kUpdated = 2,
  kAddedDomain = 3,
  kRemovedDomain = 4,
  kChangedMail = 5,
  kChangedFullName = 6,
  kLoginHeld = 7,
  kIdentityHeld = 8,
  kIdentityNotFound = 9,
  kLoginNotFound = 10,
  kNoCurrentUser = 11,
  kAlsoMail = 12,
  kAlsoFullName = 13,
  kNoDomainEntry = 14,
  kNotAvailable = 15,
  kDestroyed = 16,
  kEveryUserComment = 17,
  kSvMapComment = 18,
};

const imsg_msg_table_t *table();

// A printable name of the VOB for messages: its mount-directory pathname, else its tag.
const char *vob_name(vobh_t v);

// With the facility traced at level 1: `obj` must be of meta-type `want` (1001 after the
// internal error otherwise); untraced nothing is asked.
tbs_status_t check_kind(objr::Read &r, const char *routine, tbs_dbid_t obj, vob_mtype_t want,
                        int line);

}  // namespace vob::user

#endif
