// Uncheckout through a view: the VOB's checkout is cancelled with its triggers, then the view
// is brought up to date.
#include "vob/viewutl/utl_ckin_v.h"

#include "ks/pfm.h"
#include "utl_pop_v.h"
#include "utl_viewutl_priv.h"
#include "vob/access/acc.h"
#include "vob/api/vob_utl.h"
#include "vob/session/map_cache_obj.h"
#include "vob/session/obj_v.h"
#include "vob/trigger/trig.h"
#include "vob/version/branch.h"
#include "vob/version/branch_w.h"
#include "vob/version/ver.h"
#include "vob/viewutl/utl_pname_v.h"
#include "vob_frame.h"

namespace {
namespace utl_ckin_v {

constexpr char kFacility[] = "vob/utl_ckin_v";
constexpr vob_op_t kOpUncheckout = 27;

// The one activity whose change set holds the version (none: a null handle); several are
// refused with 1001.
tbs_status_t activity_of(vobh_t vobh, tbs_dbid_t version, vob_ob_vobh_t *act_vobh,
                         tbs_dbid_t *act) {
  *act_vobh = nullptr;
  *act = 0;
  vob_ob_vobh_t *vobhs = nullptr;
  tbs_dbid_t *acts = nullptr;
  int32_t count = 0, unavailable = 0;
  tbs_status_t st = vob_utl_get_activities(vobh, version, 0, &vobhs, &acts, &count, &unavailable);
  if (st == 0 && count > 1) st = TBS_ST_ERROR;
  if (st == 0 && count == 1) {
    *act_vobh = vobhs[0];
    *act = acts[0];
  }
  vob_utl_free_array(vobhs);
  vob_utl_free_array(acts);
  return st;
}

// The trigger session of one operation, ended on every path.
struct Session {
  trig_session_t *s = nullptr;
  ~Session() {
    if (s != nullptr) (void)trig_end_session(&s);
  }
};

// The inhibit bracket, left on every path once entered.
struct Inhibited {
  bool on = false;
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

tbs_status_t uncheckout(vobh_t vobh, const char *pname, tbs_dbid_t elem, tbs_dbid_t branch,
                        int clear_pending, const char *tag, const char *host, const char *stg,
                        const tbs_uuid_t *uuid, int keep, vob_event_info_t *event,
                        vob_op_t parent_op) {
  using vob::viewutl::say;
  if (vobh == nullptr || pname == nullptr || elem == 0 || branch == 0 || tag == nullptr ||
      uuid == nullptr || tbs_uuid_eq(uuid, &TBS_UUID_NULL)) {
    tbs_log_int_error(kFacility, _tbs_cmsg_tbs_msg_table_adr(), vob::viewutl::kCmsgUnexpected,
                      __FILE__, __LINE__, nullptr);
    return TBS_ST_EINVAL;
  }
  int32_t mtype = 0;
  tbs_dbid_t version = 0;
  tbs_status_t st = map_obj_get_mtype(vobh, elem, &mtype);
  if (st == 0) st = branch_get_ckout_ver(vobh, branch, uuid, &version);
  if (st != 0) return st;
  vob_ob_vobh_t act_vobh = nullptr;
  tbs_dbid_t act = 0;
  if ((st = activity_of(vobh, version, &act_vobh, &act)) != 0) return st;
  tbs_dbid_t brtype = 0;
  if ((st = map_obj_get_type(vobh, branch, &brtype)) != 0) return st;
  if ((st = vob_utl_sfm_elem_op_check(vobh, brtype, act, kOpUncheckout)) != 0) return st;
  if (act != 0 && (st = acc_check_modactivity(act_vobh, act)) != 0) return st;

  Session session;
  st = trig_uncheckout(vobh, pname, elem, branch, act_vobh, act, tag, event, parent_op,
                       &session.s);
  if (st == 0) st = trig_fire_pre_triggers(vobh, &session.s);
  if (st != 0) return st;
  // The predecessor is what the post-operation triggers are told of.
  tbs_dbid_t pred = 0;
  if (branch_get_ckout_ver(vobh, branch, uuid, &version) != 0 ||
      ver_get_pred_ver(vobh, version, &pred) != 0)
    pred = 0;

  Inhibited inhibited;
  inhibited.enter();
  if ((st = branch_uncheckout(vobh, branch, clear_pending, uuid, tag, event, nullptr)) != 0)
    return st;
  (void)obj_inval_obj(vobh, elem, tag, kOpUncheckout, 1);
  vob::viewutl::PopIn in;
  in.vobh = vobh;
  in.pname = pname;
  in.mtype = mtype;
  in.tag = tag;
  in.host = host;
  in.stg = stg;
  in.uuid = uuid;
  in.keep = keep != 0;
  in.uncheckout = true;
  vob::viewutl::PopOut out;
  const tbs_status_t popped = vob::viewutl::pop_view(in, &out);
  if (popped != 0)
    say(IMSG_KIND_WARNING, kFacility,
        out.snapshot ? vob::VIEWUTL_ROW_SNAPSHOT_UNCHECKOUT_FAILED
                     : vob::VIEWUTL_ROW_VIEW_UNCHECKOUT_FAILED,
        pname, tbs_strerror(popped));
  inhibited.leave();
  (void)trig_fire_post_triggers(vobh, &session.s, pred);
  return 0;
}

}  // namespace utl_ckin_v
}  // namespace

extern "C" {

tbs_status_t vob_utl_uncheckout_with_pop(vob_ob_vobh_t vobh, const char *pname, tbs_dbid_t elem,
                                         tbs_dbid_t branch, int clear_pending,
                                         const char *view_tag, const char *view_host,
                                         const char *view_stg, const tbs_uuid_t *view_uuid,
                                         int keep, vob_event_info_t *event, vob_op_t parent_op) {
  static const vob::api::Site site{"vob_utl_uncheckout_with_pop", "lib/vob/viewutl/utl_ckin_v",
                                   __LINE__, utl_ckin_v::kFacility};
  vobh_t h = vobh;
  return vob::api::framed(site, h, [&] {
    return utl_ckin_v::uncheckout(h, pname, elem, branch, clear_pending, view_tag, view_host,
                                  view_stg, view_uuid, keep, event, parent_op);
  });
}

tbs_status_t vob_utl_uncheckout(vob_ob_vobh_t vobh, const char *pname, tbs_dbid_t elem,
                                tbs_dbid_t branch, const char *view_tag, const char *view_host,
                                const char *view_stg, const tbs_uuid_t *view_uuid, int keep,
                                vob_event_info_t *event) {
  return vob_utl_uncheckout_with_pop(vobh, pname, elem, branch, 0, view_tag, view_host, view_stg,
                                     view_uuid, keep, event, 0);
}

tbs_status_t vob_utl_uncheckout_srfm(vob_ob_vobh_t vobh, const char *pname, tbs_dbid_t elem,
                                     tbs_dbid_t branch, int clear_pending, const char *view_tag,
                                     const char *view_host, const char *view_stg,
                                     const tbs_uuid_t *view_uuid, int keep,
                                     vob_event_info_t *event) {
  return vob_utl_uncheckout_with_pop(vobh, pname, elem, branch, clear_pending, view_tag,
                                     view_host, view_stg, view_uuid, keep, event, 0);
}

}  // extern "C"
