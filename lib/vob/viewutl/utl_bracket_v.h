// Private to lib/vob/viewutl: what the view-aware checkout, checkin and import share around the
// VOB change: the trigger session and the inhibit bracket (both left on every path), a view
// handle freed with its scope, the view's activity and the change-set entry of a version.
#ifndef QL_LIB_VOB_VIEWUTL_UTL_BRACKET_V_H
#define QL_LIB_VOB_VIEWUTL_UTL_BRACKET_V_H

#include "ks/pfm.h"
#include "tbs/tbs_status.h"
#include "tbs/vob_xdr_event.h"
#include "view/clnt/view_clnt_oc.h"
#include "vob/access/acc.h"
#include "vob/api/vob_act.h"
#include "vob/api/vob_sfm_activity.h"
#include "vob/session/map.h"
#include "vob/session/map_cache_vob.h"
#include "vob/session/utl_v.h"
#include "vob/trigger/trig.h"

namespace vob::viewutl {

// The trigger session of one operation, ended on every path.
struct TrigSession {
  trig_session_t *s = nullptr;
  TrigSession() = default;
  TrigSession(const TrigSession &) = delete;
  TrigSession &operator=(const TrigSession &) = delete;
  ~TrigSession() {
    if (s != nullptr) (void)trig_end_session(&s);
  }
};

// The inhibit bracket, left on every path once entered.
struct Inhibited {
  bool on = false;
  Inhibited() = default;
  Inhibited(const Inhibited &) = delete;
  Inhibited &operator=(const Inhibited &) = delete;
  void enter() {
    pfm_inhibit();
    on = true;
  }
  void leave() {
    if (on) pfm_enable();
    on = false;
  }
  ~Inhibited() { leave(); }
};

struct ViewClient {
  view_clnt_handle_t *h = nullptr;
  ViewClient() = default;
  ViewClient(const ViewClient &) = delete;
  ViewClient &operator=(const ViewClient &) = delete;
  ~ViewClient() {
    if (h != nullptr) view_free_handle(h);
  }
};

// The view's current activity (none: a null handle and 0) whose VOB must allow modifying it.
inline tbs_status_t view_activity(view_clnt_handle_t *view, vobh_t *act_vobh, tbs_dbid_t *act) {
  tbs_status_t st = utl_view_get_activity(view, STG_AREA_HEAP, act_vobh, act);
  if (st == TBS_ST_NOT_FOUND) {
    *act_vobh = nullptr;
    *act = 0;
    return 0;
  }
  if (st != 0) return st;
  return *act != 0 ? acc_check_modactivity(*act_vobh, *act) : 0;
}

// Adds the version to the activity's change set in the form of the activity VOB's feature
// level (`checkout` 1 for a checked-out version).
inline tbs_status_t cset_add(vobh_t act_vobh, tbs_dbid_t act, vobh_t vobh, tbs_dbid_t version,
                             int checkout, const char *tag, const vob_event_info_t *event) {
  int32_t level = 0;
  (void)map_get_feature_level(act_vobh, &level);
  return level < 7 ? vob_act_cset_add_ver(act_vobh, act, vobh, version, checkout, tag, event)
                   : vob_sfm_activity_cset_add_ver(act_vobh, act, vobh, version, checkout, tag,
                                                   event);
}

}  // namespace vob::viewutl

#endif
