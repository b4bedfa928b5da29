// Private to the branch-type module (brtype.cpp, brtype_w.cpp): its facility, the indexes of
// its message table and the debug validation of a type argument.
#ifndef VOB_ACCESS_BRTYPE_PRIV_H
#define VOB_ACCESS_BRTYPE_PRIV_H

#include "obj_priv.h"
#include "vob/access/brtype.h"

namespace vob::brtype {

inline constexpr const char kSubsystem[] = "vob/brtype";
inline constexpr objr::Facility kReads{kSubsystem, "brtype"};
inline constexpr objr::Facility kWrites{kSubsystem, "brtype_w"};
inline constexpr vob_mtype_t kMtypeBrtype = 14;

// Indexes of "vob/brtype".
enum Msg {
  kMsgBranchesExist = 0,
  kMsgDestroyed = 1,
  kMsgMainComment = 2,
  kMsgChanged = 3,
  kMsgTriggerRefs = 4,
  kMsgStricter = 5,
  kMsgRmallReplicated = 6,
  kMsgSfmGuarded = 7,
};

inline const imsg_msg_table_t *table() { return _brtype_vob_msg_table_adr(); }

// While "vob/brtype" traces at level 1: the type given and a branch type, an element (when
// given) a file or directory element.  The internal error, then 1001; without tracing nothing
// is read.
inline tbs_status_t validate(vobh_t v, const objr::Facility &f, const char *routine,
                             tbs_dbid_t type, tbs_dbid_t element = 0) {
  if (!imsg_trace_wanted(kSubsystem, 1)) return 0;
  if (type == 0) return objr::invalid(f, routine, __LINE__, TBS_ST_ERROR);
  vob_mtype_t m = 0;
  if (tbs_status_t st = objr::mtype_of(v, type, &m); st != 0) return st;
  if (m != kMtypeBrtype) return objr::not_supported(f, routine, m, __LINE__);
  if (element == 0) return 0;
  if (tbs_status_t st = objr::mtype_of(v, element, &m); st != 0) return st;
  if (m != 5 && m != 2) return objr::not_supported(f, routine, m, __LINE__);
  return 0;
}

}  // namespace vob::brtype

#endif
