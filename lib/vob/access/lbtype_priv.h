// Private to the label-type module (lib/vob/access/lbtype*.cpp): its facility, its message
// table and the debug validation of a label-type argument.
#ifndef VOB_ACCESS_LBTYPE_PRIV_H
#define VOB_ACCESS_LBTYPE_PRIV_H

#include "obj_priv.h"
#include "vob/access/lbtype.h"

namespace vob::lbtype {

using objr::Facility;
using objr::Read;

inline constexpr Facility kLbtype{"vob/lbtype", "lbtype"};
inline constexpr Facility kLbtypeW{"vob/lbtype", "lbtype_w"};
inline constexpr vob_mtype_t kMtypeLbtype = 20;

// Indexes of the module's table.
inline constexpr int kLabelsExist = 0;
inline constexpr int kDestroyed = 1;
inline constexpr int kLatestComment = 2;
inline constexpr int kCheckedoutComment = 3;
inline constexpr int kChangedDefinition = 4;
inline constexpr int kTrtypeRefs = 5;
inline constexpr int kStricter = 6;
inline constexpr int kSharedConstraint = 7;
inline constexpr int kNeedRmall = 8;
inline constexpr int kBackstopComment = 9;
inline constexpr int kModmasterRemote = 10;

const imsg_msg_table_t *table();

// While "vob/lbtype" traces at level 1, that `lbtype` is given and is a label type: a 0 dbid is
// "Invalid input arguments", another kind "not supported", each 1001.  Without tracing nothing
// is read.
inline tbs_status_t debug_validate(vobh_t v, Read &r, const char *routine, tbs_dbid_t lbtype,
                                   const Facility &f = kLbtype) {
  if (!imsg_trace_wanted(f.subsystem, 1)) return 0;
  if (lbtype == 0) return r.failed(objr::invalid(f, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  const tbs_status_t st = r.check(objr::mtype_of(v, lbtype, &m), __LINE__);
  if (st != 0 || m == kMtypeLbtype) return st;
  return r.failed(objr::not_supported(f, routine, m, __LINE__), __LINE__);
}

}  // namespace vob::lbtype

#endif
