// Private to lib/vob/version: the read frame of the element and version modules, whose
// meta-type check of the object argument runs only while the facility traces at level 1, in
// their reads and in their writes.
#ifndef VOB_VERSION_VER_PRIV_H
#define VOB_VERSION_VER_PRIV_H

#include <cctype>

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

// Index of "String buffer too small." in the common table.
inline constexpr int kCommonBufferTooSmall = 45;

// A text that does not fit the caller's buffer: an internal error, TBS_ST_ENAMETOOLONG.
inline tbs_status_t too_small(int line) {
  tbs_log_int_error(kVer.subsystem, _tbs_cmsg_tbs_msg_table_adr(), kCommonBufferTooSmall,
                    kVer.module, line, nullptr);
  return TBS_ST_ENAMETOOLONG;
}

// A container name as the database records it is relative to its pool: an absolute name, or
// one that climbs with "..", would point outside the pool and is never joined to its pathname.
inline bool contained_name(const char *name) {
  if (name[0] == '/' || name[0] == '\\') return false;
  if (isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  const char *p = name;
  while (*p != '\0') {
    const char *end = p;
    while (*end != '\0' && *end != '/' && *end != '\\') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = *end != '\0' ? end + 1 : end;
  }
  return true;
}

}  // namespace vob::verr

#endif
