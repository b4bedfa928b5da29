// Least forms until the trigger engine's sessions exist: building the session of a type
// creation is an internal error naming the call, then TBS_ST_ERROR.  Firing and ending no
// session succeed at once, as they always do; a session they are given is an internal error.
#include "map_priv.h"
#include "vob/trigger/trig.h"

extern "C" {

tbs_status_t trig_mktype(vobh_t, const char *, vob_mtype_t, const char *, vob_event_info_t *,
                         trig_session_t **session) {
  if (session != nullptr) *session = nullptr;
  return vob::least("trig_mktype", "trig_mktype_least", __LINE__);
}

tbs_status_t trig_fire_pre_triggers(vobh_t, trig_session_t **session) {
  if (session == nullptr || *session == nullptr) return 0;
  return vob::least("trig_fire_pre_triggers", "trig_mktype_least", __LINE__);
}

tbs_status_t trig_fire_post_triggers(vobh_t, trig_session_t **session, tbs_dbid_t) {
  if (session == nullptr || *session == nullptr) return 0;
  return vob::least("trig_fire_post_triggers", "trig_mktype_least", __LINE__);
}

tbs_status_t trig_end_session(trig_session_t **session) {
  if (session == nullptr || *session == nullptr) return 0;
  return vob::least("trig_end_session", "trig_mktype_least", __LINE__);
}

}  // extern "C"
