// The least form of the element checker session, which the source pool kind's operations
// reach through fix_cobj, until that checker is built: it writes no out argument and answers
// TBS_ST_ERROR after an internal error naming it.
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

}  // extern "C"
