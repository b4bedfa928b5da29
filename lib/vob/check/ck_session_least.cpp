// Least forms of the element checker session and its display name, which the source pool
// kind's operations reach through fix_cobj and cobj_to_pname, until that checker is built:
// each writes no out argument and answers TBS_ST_ERROR after an internal error naming it.
#include "map_priv.h"
#include "vob/check/ck_psop.h"

namespace {
constexpr const char kModule[] = "ck_session_least";
}  // namespace

extern "C" {

tbs_status_t ck_elem_session(vobh_t, const char *, tbs_dbid_t, uint32_t, int, int, int, uint32_t,
                             uint32_t, int, FILE *, uint32_t *, uint32_t *, int32_t *, int32_t *) {
  return vob::least("ck_elem_session", kModule, __LINE__);
}

tbs_status_t ck_elem_get_elem_pname(vobh_t, tbs_dbid_t, const char *, size_t, char *) {
  return vob::least("ck_elem_get_elem_pname", kModule, __LINE__);
}

}  // extern "C"
