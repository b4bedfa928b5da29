// Private to the hyperlink-type module (hltype.cpp, hltype_w.cpp): its facility, the message
// indexes of its table and the debug validation of a hyperlink type.
#ifndef VOB_ACCESS_HLTYPE_PRIV_H
#define VOB_ACCESS_HLTYPE_PRIV_H

#include "type_priv.h"
#include "vob/access/hltype.h"

namespace vob::hltype {

inline constexpr objr::Facility kHltype{"vob/hltype", "hltype"};
inline constexpr vob_mtype_t kMtypeHltype = 16;

// Indexes of the module's table.
inline constexpr int kMsgHlinksExist = 0;
inline constexpr int kMsgDestroyed = 1;
inline constexpr int kMsgChanged = 3;
inline constexpr int kMsgTrtypeRefs = 4;
inline constexpr int kMsgNeedRmall = 8;

// While "vob/hltype" traces at level 1, that `hltype` is given and is a hyperlink type (each
// refusal an internal error and 1001); without tracing nothing is read.
// `R` is a read or a logged write: anything with `check` and `failed`.
template <class R>
tbs_status_t debug_validate(vobh_t v, R &r, const char *routine, tbs_dbid_t hltype) {
  if (!imsg_trace_wanted(kHltype.subsystem, 1)) return 0;
  if (hltype == 0)
    return r.failed(objr::invalid(kHltype, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  const tbs_status_t st = r.check(objr::mtype_of(v, hltype, &m), __LINE__);
  if (st != 0 || m == kMtypeHltype) return st;
  return r.failed(objr::not_supported(kHltype, routine, m, __LINE__), __LINE__);
}

}  // namespace vob::hltype

#endif
