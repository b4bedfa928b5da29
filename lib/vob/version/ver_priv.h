// Private to lib/vob/version: the read frame of the element and version modules, whose
// meta-type check of the object argument runs only while the facility traces at level 1, in
// their reads and in their writes.
#ifndef VOB_VERSION_VER_PRIV_H
#define VOB_VERSION_VER_PRIV_H

#include "obj_logw_priv.h"
#include "obj_priv.h"

namespace vob::verr {

inline constexpr objr::Facility kVer{"vob/ver", "ver"};
inline constexpr objr::Facility kElem{"vob/elem", "elem"};

inline bool is_version_kind(vob_mtype_t m) { return m == 8 || m == 3 || m == 6; }
inline bool is_element_kind(vob_mtype_t m) { return m == 5 || m == 2; }

// The traced check of `obj` inside the read `r`: a null object or one whose meta-type `ok`
// refuses is an internal error, TBS_ST_ERROR after the failure path.
template <class Ok>
tbs_status_t check_kind(objr::Read &r, const objr::Facility &f, const char *routine,
                        tbs_dbid_t obj, Ok ok) {
  if (!imsg_trace_wanted(f.subsystem, 1)) return 0;
  if (obj == 0) return r.failed(objr::invalid(f, routine, __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  if (const tbs_status_t st = r.check(objr::mtype_of(r.vob(), obj, &m), __LINE__); st != 0)
    return st;
  return ok(m) ? 0 : r.failed(objr::not_supported(f, routine, m, __LINE__), __LINE__);
}

// The same check inside the write transaction `t` of a write of facility `f`.
template <class Ok>
tbs_status_t check_kind(logw::Trans &t, const objr::Facility &f, tbs_dbid_t obj, Ok ok) {
  if (!imsg_trace_wanted(f.subsystem, 1)) return 0;
  if (obj == 0) return t.failed(objr::invalid(f, t.routine(), __LINE__, TBS_ST_ERROR), __LINE__);
  vob_mtype_t m = 0;
  if (const tbs_status_t st = t.check(objr::mtype_of(t.vobh(), obj, &m), __LINE__); st != 0)
    return st;
  return ok(m) ? 0 : t.failed(objr::not_supported(f, t.routine(), m, __LINE__), __LINE__);
}

}  // namespace vob::verr

#endif
