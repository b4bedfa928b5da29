// Least form until the type operations' sessions exist: building the session of a type
// creation is an internal error naming the call, then TBS_ST_ERROR.
#include "map_priv.h"
#include "vob/trigger/trig.h"

extern "C" {

tbs_status_t trig_mktype(vobh_t, const char *, vob_mtype_t, const char *, vob_event_info_t *,
                         trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  return vob::least("trig_mktype", "trig_mktype_least", __LINE__);
}

}  // extern "C"
